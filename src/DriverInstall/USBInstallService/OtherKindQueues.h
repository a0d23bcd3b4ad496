// Removal of a printer's queues of the other connection kind: when a printer (its USB serial
// number) arrives as a USB-LAN function (class 1) its printing-class queues (class 0) go, and the
// other way round, with their spooler keys, the port keys and the software devices Windows made
// for them. Runs under the printer's install mutex.
#pragma once

#include <set>
#include <string>

#include "system/cfgmgr32.h"

// The driver's queues whose port leads to the printer (the text after the last backslash of the
// port's address equals the serial, letters compared without case) through a port of the other
// known kind; empty for an empty serial or class 2.
std::set<std::u16string> GetPrintersOfOtherKind(std::u16string serial, int deviceClass);

// Deletes those queues in up to `attempts` attempts, waits for them to vanish (30000 ms at most),
// cleans their keys and devices; true when none is left. `oldName` (emptied first) receives the
// smallest deleted queue name.
bool RemoveQueuesOfOtherKind(std::u16string serial, int deviceClass, int attempts, std::u16string& oldName);

// Uninstalls the software print devices of the queues and, for class 1, the printing-class
// devices of the printer (the USBPRINT node and, with pnputil, its USB device).
void RemoveDevicesOfDeletedQueues(std::u16string serial, const std::set<std::u16string>& names, int deviceClass);

// The subkey predicates of the clean-up, by subkey name.
bool IsPrinterKeyOfQueue(const std::set<std::u16string>& names, const std::u16string& subkey);
bool IsRecordedProductPort(const std::set<std::u16string>& ports, const std::u16string& subkey);
bool IsRecordedUsbPort(const std::set<std::u16string>& ports, const std::u16string& subkey);
