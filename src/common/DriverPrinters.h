// The print queues of this driver, their ports, and the physical printer behind each port.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win32/WinTypes.h"

// Fills the map (queue name to its port list) with the local queues and connections whose driver
// is "Orvanta" (letter case ignored); an existing name keeps its first entry. True when at
// least one was found.
bool EnumDriverPrinters(std::map<std::u16string, std::u16string>& printers);

struct DriverQueue {
  std::u16string printerName;
  std::u16string portName;
};
// The local queues and connections whose driver is "Orvanta" (letter case ignored), in the
// order the spooler lists them; empty (traced) when they cannot be listed.
std::vector<DriverQueue> EnumDriverQueues();

// The "PrinterInstanceName" of a Standard TCP/IP port, read with KEY_READ into 200 bytes; empty
// when the port has no such key or value, or the value does not fit with its terminator.
std::u16string ReadPortInstanceName(const std::u16string& portName);

// The instance text of the printer behind the queue's port: the Standard TCP/IP port's
// "PrinterInstanceName" (kind 1), or, for a port of the USB port monitor, the device identifier
// from its first backslash on (kind from the identifier). Also the port's "ZadoraroIPAddress".
// Empty results and kind 2 when nothing is known.
std::u16string GetPrinterPortAddress(std::u16string printerName, std::u16string& ipAddress, int& portKind);
