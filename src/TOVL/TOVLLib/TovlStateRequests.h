#pragma once

// The printer-wide settings that a password guards: the state of the job queue and the lock. Each
// runs its SOAP request on the TOVL2 proxy (the caller holds the connection lock) and turns the
// answer into the channel's result codes. Passwords are never traced or logged.
#include <cstdint>
#include <string>

class Tovl2Proxy;

// The password text that stands for "not given": its element is left out of the request.
inline constexpr char kTovlPasswordNotGiven[] = "<!>";

// Result codes: 0 success, 28 no proxy, 500 failed or refused; the lock request's refusals:
inline constexpr std::uint32_t kTovlStateRequestFailed = 500;
inline constexpr std::uint32_t kTovlLockNotInstalled = 511;
inline constexpr std::uint32_t kTovlLockPasswordProblem = 512;
inline constexpr std::uint32_t kTovlLockPrinterIsBusy = 513;
inline constexpr std::uint32_t kTovlLockCoverStillOpen = 514;
inline constexpr std::uint32_t kTovlLockHardwareFailure = 515;

// state: 0 Online, 1 Suspended, 2 Offline (another number is sent as given).
// soapError, when given, receives the SOAP engine's error number of the request (0 when it was
// answered or not sent), so that the caller can tell a transport failure from a refusal.
std::uint32_t SetJobQueueStateRequest(Tovl2Proxy* proxy, int state, const std::string& currentPassword,
                                      const std::string& nextPassword, int* soapError = nullptr);

std::uint32_t SetLockStateRequest(Tovl2Proxy* proxy, bool locked, const std::string& currentPassword,
                                  const std::string& nextPassword, int* soapError = nullptr);
