// The Windows registry keys of the spooler's records, which installers read and delete:
//   HKLM "System\CurrentControlSet\Control\Print\Printers\<queue>": "Name", "Port",
//     "Printer Driver" (REG_SZ) and "Attributes" (REG_DWORD);
//   HKLM "...\Control\Print\Environments\<environment>\Drivers\Version-<n>\<driver>": "Driver",
//     "Data File", "Configuration File", "Help File" (REG_SZ, the file names), "Dependent Files"
//     (REG_MULTI_SZ) and "Monitor" (REG_SZ);
//   HKLM "...\Control\Print\Monitors\USB Monitor\UsbPortList": a value per USB port (REG_SZ, its
//     device).
// The store writes them on every change (SpoolerStore.cpp). When the spooler starts, a queue,
// driver or port (of the USB Monitor or the Standard TCP/IP port monitor) whose key was deleted
// leaves the store, as the Windows spooler forgets what its keys no longer hold. A store made
// before the keys were kept gets its keys written at that first start instead.
#pragma once

#include <string_view>

#include "spooler/SpoolerStore.h"

namespace spooler {

void WritePrinterKey(const PrinterRecord& printer);
void DeletePrinterKey(std::u16string_view name);
void WriteDriverKey(const DriverRecord& driver);
void DeleteDriverKey(const DriverRecord& driver);
void WritePortKey(const PortRecord& port);
void DeletePortKey(std::u16string_view name);

// Drops the records whose keys are gone (see above); run when the spooler starts.
void ReconcileStoreWithKeys();

}  // namespace spooler
