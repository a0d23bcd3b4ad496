// The arrival of a USB device interface at the USB install service: for a printer of the driver,
// under its install mutex, the removal of its queues of the other connection kind, the device
// opened for removal notifications, its configuration for the kind it has now, and the new queue
// given the name of the queue it replaces.
#pragma once

#include <functional>
#include <string>

#include "win32/WinTypes.h"

// The open-device table's step of the sequence: opens the device interface and registers for its
// handle's notifications (a Win32 error, not acted on).
using OpenDeviceStep = std::function<DWORD(const std::u16string& path)>;

// Runs the whole arrival sequence for the interface path on the calling thread; a path without a
// serial number, of another device, or whose install mutex is not obtained within 30000 ms is
// dropped (traced). A printing-class printer also holds the mutex the language monitor takes
// when it opens the printer's USB port ("VID_vvvv&PID_pppp\serial").
void HandleUsbPrinterArrival(std::u16string path, const OpenDeviceStep& openDevice);

// Renames the queue (level-2 write of its new name); true when the spooler took it.
bool RenamePrinter(std::u16string queueName, std::u16string newName);
