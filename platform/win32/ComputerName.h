// The computer's names. The DNS host name is the value "Hostname" under the machine key
// "SYSTEM\CurrentControlSet\Services\Tcpip\Parameters" when that value is set (so a machine
// root can give itself any name, long or not ASCII), else the Linux host name. The NetBIOS forms
// are that name upper-cased and cut to 15 characters; the domain is empty.
#pragma once

#include "win32/WinTypes.h"

enum COMPUTER_NAME_FORMAT {
  ComputerNameNetBIOS,
  ComputerNameDnsHostname,
  ComputerNameDnsDomain,
  ComputerNameDnsFullyQualified,
  ComputerNamePhysicalNetBIOS,
  ComputerNamePhysicalDnsHostname,
  ComputerNamePhysicalDnsDomain,
  ComputerNamePhysicalDnsFullyQualified,
  ComputerNameMax
};

inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// The machine key and value that hold the DNS host name.
inline constexpr const WCHAR* kComputerHostNameKey = u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
inline constexpr const WCHAR* kComputerHostNameValue = u"Hostname";

// *nSize is the buffer's capacity in characters on entry. On success the name and its terminator
// are stored, *nSize is the name's length and the answer is TRUE. A buffer that is too small (or
// null) gives FALSE with ERROR_MORE_DATA and the needed capacity, terminator included, in *nSize;
// an unknown format gives ERROR_INVALID_PARAMETER.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize);
// The NetBIOS name, as GetComputerNameExW(ComputerNameNetBIOS).
BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
