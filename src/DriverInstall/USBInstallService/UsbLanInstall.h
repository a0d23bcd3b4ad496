// The install flow of a printer attached by USB with a USB-LAN function: a Standard TCP/IP port
// whose host address is the printer's USB serial number, with the values that lead the language
// monitor and the status program to the printer's current USB-LAN address, and a queue of the
// driver on it.
#pragma once

#include <string>

#include "WmiSession.h"

// Installs the printer's port and queue through the session, which it always releases: true when
// installed, already installed (a port with the serial as host and a queue of the driver with that
// "PrinterInstanceName"), or with nothing to install (no serial and no INF), and on a thread where
// COM cannot be used (no WMI call then); false when a step failed (what was made before stays).
// `address` "0.0.0.0" or empty is looked up from the USB-LAN driver. The three flags are not read.
bool InstallUsbPrinter(CWmiSession* session, std::u16string infPath, std::u16string serialNumber,
                       std::u16string address, bool flag1, bool flag2, bool flag3);

// The USB-LAN driver's address of the adapter with exactly this serial number (letter case
// counting); the out text is emptied first and stays empty when none is known.
bool GetUsbLanAddressForDevice(std::u16string serialNumber, std::u16string& address);
