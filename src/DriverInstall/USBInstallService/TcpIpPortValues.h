// The package's three values under a Standard TCP/IP port's key ("PrinterInstanceName",
// "ZadoraroIPAddress", "gSoapPortNumber"): written through WMI's registry provider once the port
// is made, and read to recognise an installed USB-LAN printer.
#pragma once

#include <string>

#include "system/Wbemidl.h"

// The key of a Standard TCP/IP port, under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kTcpIpPortsKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

// Writes the three values, in that order, stopping at the first failure (what was written stays);
// `services` is the namespace holding "StdRegProv". The last HRESULT.
HRESULT SetStandardTcpIpPortValues(IWbemServices* services, std::u16string portName, std::u16string instanceName,
                                   std::u16string ipAddress, std::u16string protocolPort);

// True when the port's "PrinterInstanceName" is exactly the expected text (letter case counting).
bool ReadPortPrinterInstanceName(std::u16string portName, std::u16string expected);

// True when a print queue of the driver has a port whose "PrinterInstanceName" is the text.
bool HasDriverPrinterWithInstanceName(std::u16string instanceName);
