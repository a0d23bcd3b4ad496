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

}  // namespace printdriver
