// The print queues of this driver, their ports, and the physical printer behind each port.
#pragma once

#include <map>
#include <string>

#include "win32/WinTypes.h"

// Fills the map (queue name to its port list) with the local queues and connections whose driver
// is "Orvanta" (letter case ignored); an existing name keeps its first entry. True when at
// least one was found.
bool EnumDriverPrinters(std::map<std::u16string, std::u16string>& printers);

// The instance text of the printer behind the queue's port: the Standard TCP/IP port's
// "PrinterInstanceName" (kind 1), or, for a port of the USB port monitor, the device identifier
// from its first backslash on (kind from the identifier). Also the port's "ZadoraroIPAddress".
// Empty results and kind 2 when nothing is known.
std::u16string GetPrinterPortAddress(std::u16string printerName, std::u16string& ipAddress, int& portKind);
