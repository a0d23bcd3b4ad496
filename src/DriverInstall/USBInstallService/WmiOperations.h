// The installers' WMI connection (privileges, locator, namespace) and the operations that create
// something through it: Standard TCP/IP printer ports, print queues and printer drivers of
// "root\cimv2", and registry strings through "root\default"'s "StdRegProv". Results only; every
// step and failure goes to the trace.
#pragma once

#include <string>

#include "system/Wbemidl.h"
#include "win32/WinTypes.h"

// Enables every privilege of the process token; the Win32 error of the adjustment (0 when all
// were enabled, ERROR_NOT_ALL_ASSIGNED when the token lacks some).
DWORD EnableAllTokenPrivileges();

// Sets the process's COM security (already set is fine) and creates the administrative locator;
// on success the locator belongs to the caller.
HRESULT CreateWmiLocator(IWbemLocator** locator);

// Connects to the namespace ("root\cimv2", "root\default") as the current user; on success the
// services belong to the caller.
HRESULT ConnectWmiNamespace(std::u16string namespacePath, IWbemLocator* locator, IWbemServices** services);

// Puts a text (VT_BSTR) or a 32-bit number (VT_I4) into the object's property.
HRESULT PutWmiStringProperty(std::u16string name, std::u16string text, IWbemClassObject* object);
HRESULT PutWmiIntProperty(std::u16string name, LONG value, IWbemClassObject* object);

// Creates a Standard TCP/IP port (raw printing to port 9100 of the host). A creation WMI refuses
// or has not finished within 1000 ms still gives S_OK; its status is only traced.
HRESULT CreateTcpIpPrinterPort(IWbemServices* services, std::u16string portName, std::u16string hostAddress);

// Creates a print queue of the driver on the port; as above, WMI's own status is only traced.
HRESULT CreateWmiPrinter(IWbemServices* services, std::u16string driverName, std::u16string printerName,
                         std::u16string portName);

// Installs the printer driver from the INF; true when "AddPrinterDriver" ran and its
// "ReturnValue" is 0 (VT_I4, VT_UI4 or VT_BOOL).
bool AddPrinterDriverByWmi(IWbemServices* services, std::u16string driverName, std::u16string infPath);

// Runs the registry method (StdRegProv.SetStringValue) with HKEY_LOCAL_MACHINE, the sub-key, the
// value name and the text in the input parameters; S_OK once the method ran, whatever its
// "ReturnValue" (traced).
HRESULT SetWmiRegistryString(IWbemServices* services, IWbemClassObject* inParams, std::u16string subKeyPath,
                             std::u16string valueName, std::u16string valueText, std::u16string className,
                             std::u16string methodName);
