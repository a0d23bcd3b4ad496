// The class driver's entry points beyond the devmode service: its property sheets, and the
// printer and driver events the print system hands the driver in the process making the change.
#pragma once

#include <vector>

#include "printdriver/DriverDescription.h"
#include "printdriver/PluginHost.h"
#include "win32/WinTypes.h"

namespace printdriver {

// The document sheet over `devmode` (one of ours): IDOK with the devmode changed as chosen,
// IDCANCEL with it unchanged, negative with the last error when the sheet cannot be shown.
LONG ShowDocumentSheet(HWND parent, PluginHost& plugin, const DriverDescription& description,
                       std::vector<BYTE>& devmode);

// The device sheet over the printer's devmode, the same way.
LONG ShowDeviceSheet(HWND parent, PluginHost& plugin, const DriverDescription& description, std::vector<BYTE>& devmode);

// The driver's events, passed to the plug-in of the queue's (or the driver's) description. TRUE
// also when the driver has no description or plug-in; FALSE with the last error when the
// description is missing or malformed.
BOOL DrvPrinterEvent(LPWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM lParam);
BOOL DrvDriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam);
BOOL DrvUpgradePrinter(DWORD dwLevel, LPBYTE pDriverUpgradeInfo);

}  // namespace printdriver
