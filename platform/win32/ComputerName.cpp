/*
 * Answers the computer-name queries from one source: the registry value if it holds a name, else
 * the first label of the Linux host name. The NetBIOS form is derived from that same name. It is
 * looked up anew on each call, so a change of the value shows at once, and also between a size
 * query and the call that follows it.
 */
#include "win32/ComputerName.h"

#include <unistd.h>

#include <string>

#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// An empty result stands for no usable name, whether the key, the value or a fitting type is
// missing, and sends DnsHostName to its fallback.
std::u16string HostNameFromRegistry() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kComputerHostNameKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::u16string name;
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, kComputerHostNameValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(WCHAR)) {
    name.resize(bytes / sizeof(WCHAR));
    if (RegQueryValueExW(key, kComputerHostNameValue, nullptr, &type, reinterpret_cast<LPBYTE>(name.data()), &bytes) !=
        ERROR_SUCCESS)
      name.clear();
    // The stored size normally counts the terminator: "abc" takes 8 bytes, resizes name to 4 and
    // is cut back to 3 here.
    std::size_t end = name.find(u'\0');
    if (end != std::u16string::npos) name.resize(end);
  }
  RegCloseKey(key);
  return name;
}

std::u16string DnsHostName() {
  std::u16string name = HostNameFromRegistry();
  if (!name.empty()) return name;
  // Zero-filled and passed one byte short, so the text stays terminated even if gethostname cuts
  // it.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return u"localhost";
  std::string text(host);
  // gethostname may give a fully qualified name; the host name is its first label.
  if (std::size_t dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  return win32::Utf8ToUtf16(text);
}

std::u16string NetBiosName() {
  std::u16string name = DnsHostName();
  // The limit counts UTF-16 units. Upper-casing replaces one unit by one, so the length still
  // holds afterwards.
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  for (WCHAR& c : name) c = win32::UpperCase(c);
  return name;
}

}  // namespace

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize) {
  if (!nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name;
  switch (NameType) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS: name = NetBiosName(); break;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified: name = DnsHostName(); break;
    // The empty domain is a success, not an error: it needs room for the terminator alone.
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (!lpBuffer || *nSize < needed) {
    *nSize = needed;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  // copy writes no terminator, so the next line must.
  name.copy(lpBuffer, name.size());
  lpBuffer[name.size()] = u'\0';
  *nSize = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  return GetComputerNameExW(ComputerNameNetBIOS, lpBuffer, nSize);
}
