// Faults of the client calls that tests of a spooler client switch on: WritePrinter can take
// at most a given number of bytes per call (a short write, which the caller must follow with
// the rest), or fail with a given error; the notification broker can refuse the registrations of
// one printer.
#pragma once

#include <string>

#include "win32/WinTypes.h"

namespace spooler {

struct WritePrinterFault {
  DWORD shortWriteLimit = 0;  // 0: every byte is taken
  DWORD failWith = 0;         // 0: no failure
};

// Process-wide; the default is no fault.
void SetWritePrinterFault(const WritePrinterFault& fault);
WritePrinterFault CurrentWritePrinterFault();

// The broker of this process (the spooler service's) refuses every registration for the
// printer (names compare without regard to case) with E_ACCESSDENIED; empty: none refused.
void SetRefusedNotificationPrinter(const std::u16string& printer);
std::u16string RefusedNotificationPrinter();

// DeletePrinter of this process on the queue (names compare without regard to case): kRefuse
// fails with ERROR_ACCESS_DENIED; kLinger reports success and the queue stays, as a queue whose
// deletion is pending does. kNone (the default) or an empty name: no fault.
enum class DeletePrinterFault { kNone, kRefuse, kLinger };
void SetDeletePrinterFault(const std::u16string& printer, DeletePrinterFault fault);
DeletePrinterFault CurrentDeletePrinterFault(const std::u16string& printer);

}  // namespace spooler
