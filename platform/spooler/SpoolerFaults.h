// Faults of the client calls that tests of a spooler client switch on: WritePrinter can take
// at most a given number of bytes per call (a short write, which the caller must follow with
// the rest), or fail with a given error.
#pragma once

#include "win32/WinTypes.h"

namespace spooler {

struct WritePrinterFault {
  DWORD shortWriteLimit = 0;  // 0: every byte is taken
  DWORD failWith = 0;         // 0: no failure
};

// Process-wide; the default is no fault.
void SetWritePrinterFault(const WritePrinterFault& fault);
WritePrinterFault CurrentWritePrinterFault();

}  // namespace spooler
