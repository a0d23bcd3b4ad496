#pragma once

// The results that the printer channel, the print job object and the printer object return to
// their callers: unsigned 32-bit codes, 0 for success. The same numbers travel unchanged from the
// channel through the job and printer objects to the language monitor.
#include <cstdint>

inline constexpr std::uint32_t kTovlSuccess = 0;

// Nothing was sent or the query failed: an operation that does not negotiate found no usable
// protocol or proxy, a status query of the second generation failed, a smart-card message was not
// answered.
inline constexpr std::uint32_t kTovlNothingSent = 1;

// An argument out of range (a negative data size, a finishing value the operation does not know).
inline constexpr std::uint32_t kTovlArgumentOutOfRange = 10;

// The SOAP engine's transport failures. 27 to 29 make the channel negotiate the protocol anew.
inline constexpr std::uint32_t kTovlUdpError = 27;
inline constexpr std::uint32_t kTovlTcpError = 28;
inline constexpr std::uint32_t kTovlHttpError = 29;
inline constexpr std::uint32_t kTovlTlsError = 30;

// No protocol could be agreed with the printer, or none is set, or its proxy is gone. It is the
// engine's TCP error number, so that the channel treats it as a transport failure.
inline constexpr std::uint32_t kTovlNoConnection = kTovlTcpError;
// The printer answered and refused (its answer's success flag was false). The same number as
// kTovlNoConnection, but the printer was reached: the connection is kept.
inline constexpr std::uint32_t kTovlRefused = 28;

// IPrinter::SetClientId's answer, the same whether it took the id or ignored a null one.
inline constexpr std::uint32_t kTovlClientIdAnswer = 1;

// A local failure: a file that cannot be read or written, a log too large to save.
inline constexpr std::uint32_t kTovlLocalFailure = 99;

// The job queue state and lock state requests: failed or refused, and the lock's own refusals.
inline constexpr std::uint32_t kTovlStateRequestFailed = 500;
inline constexpr std::uint32_t kTovlLockNotInstalled = 511;
inline constexpr std::uint32_t kTovlLockPasswordProblem = 512;
inline constexpr std::uint32_t kTovlLockPrinterIsBusy = 513;
inline constexpr std::uint32_t kTovlLockCoverStillOpen = 514;
inline constexpr std::uint32_t kTovlLockHardwareFailure = 515;

// The start requests and the data retrievals.
inline constexpr std::uint32_t kStartJobIdInUse = 600;           // the fault "Job ID already in use"
inline constexpr std::uint32_t kStartBadJobId = 601;             // the fault "Bad Job ID"
inline constexpr std::uint32_t kTovlBufferTooSmall = 602;        // the data does not fit the caller's buffer
inline constexpr std::uint32_t kStartRefusedExceptionJob = 603;  // an exception job refused
inline constexpr std::uint32_t kStartRefusedUnlocked = 604;      // refused while the printer is unlocked
inline constexpr std::uint32_t kStartRefusedPower = 605;         // refused while not powered on or shut down
inline constexpr std::uint32_t kStartRefusedQueue = 606;         // refused while the queue is not online
inline constexpr std::uint32_t kStartBadHopper = 607;            // the fault "Invalid Hopper number"
inline constexpr std::uint32_t kStartRefusedBusy = 608;          // busy; the channel has waited as asked

// The printer job ids of cleaning jobs, which CleanPrinter and CleanLaminator return on success;
// their failures never fall in this range.
inline constexpr std::uint32_t kCleaningJobIdFirst = 101;
inline constexpr std::uint32_t kCleaningJobIdLast = 500;

// True for the engine's transport failures, 27 to 30.
constexpr bool IsTovlTransportFailure(std::uint32_t result) {
  return result >= kTovlUdpError && result <= kTovlTlsError;
}
