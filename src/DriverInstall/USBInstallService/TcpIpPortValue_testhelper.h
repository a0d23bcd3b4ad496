// What the install flow tests read back of a Standard TCP/IP port's key.
#pragma once

#include <string>

#include "TcpIpPortValues.h"
#include "win32/Registry.h"

namespace tcpipporttest {

// A text value of the port's key: "(no key)" without the key, "(none)" without the value.
inline std::u16string PortValue(const std::u16string& port, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kTcpIpPortsKey) + port).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return u"(no key)";
  WCHAR text[260] = {};
  DWORD size = sizeof text - sizeof(WCHAR), type = 0;
  const LSTATUS e = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  RegCloseKey(key);
  return e == ERROR_SUCCESS ? std::u16string(text) : u"(none)";
}

}  // namespace tcpipporttest
