// Removal of the driver's print queues that reach the same printer device through the other kind
// of port (a USB queue and a Standard TCP/IP queue of one USB-LAN printer).
#pragma once

#include <string>

// The printer's serial number in a port address: the text after its last backslash ("SN1" of
// "VID_2B4C&PID_0310\SN1"), the whole address when it has none.
std::u16string SerialOfAddress(const std::u16string& address);

// Deletes every queue of the driver whose port leads to the printer `instance` (a serial number
// or a USB port's "VID_vvvv&PID_pppp\serial"; serials compared without case) through a port of
// the other known kind than `portKind` (0 USB, 1 Standard TCP/IP); queues of unknown kind, of
// the same kind, and `keepName` (letter case ignored) stay. True when at least one was deleted.
bool DeleteDuplicatePrinters(const std::u16string& instance, int portKind, const std::u16string& keepName);
