// The install helper vlq07USBHelper: whether the machine has more printers of the driver than its
// caller expects. It reads the expected number from its command line, looks once at the device
// installation state, counts the distinct printers of the driver's queues and ends with 1 when
// there are more, else 0. It changes nothing on the machine.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/RestartNetworkAdapter.h"
#include "win32/WinTypes.h"

// The expected count of a command line: every double quote removed, then read as a decimal number
// with leading white space and one sign allowed, up to the first character that is not a digit;
// 0 without digits; a number beyond the 32-bit range reads as the range's end.
LONG ParseExpectedCount(std::string_view commandLine);

// The distinct printers of a printer map: its keys are the printers' address texts (a network
// queue's instance name, a USB queue's "VID_vvvv&PID_pppp\serial"); the text after a key's last
// backslash is the printer, so a printer's USB-LAN and USB queues count once.
DWORD CountDistinctPrinters(const std::map<std::u16string, PrinterPortEntry>& printers);

// 1 when the count is greater than the expected count, both taken as unsigned 32-bit numbers
// (an expected -1 is the largest), else 0.
int UsbHelperExitCode(DWORD count, LONG expected);

// The helper's run over its command line (the ANSI command line without the program name).
int RunUsbHelper(const char* commandLine);
