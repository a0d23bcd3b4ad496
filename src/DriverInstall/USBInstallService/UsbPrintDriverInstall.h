// The package's printer driver forced onto the printing-class node of a USB printer: the node
// Windows made under the USB device ("USBPRINT\..."), installed from the published INF of the
// package as the only driver source.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// S_OK installed (a restart that Windows asks for is only traced), S_FALSE the node already uses
// the published INF, E_INVALIDARG an empty id, E_FAIL no such device, no printing-class child, no
// published INF or a failed driver list or install, HRESULT_FROM_WIN32 of a failed
// device-information call. After a failure the node gets back the setup class it had.
HRESULT InstallDriverOnUsbPrintDevices(std::u16string deviceInstanceId);
