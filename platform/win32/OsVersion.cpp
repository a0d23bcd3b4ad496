#include "win32/OsVersion.h"

#include <cstring>
#include <string>

#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

constexpr DWORD kBasicRecordSize = 276;

// A REG_DWORD, or a REG_SZ of decimal digits; `fallback` when the value is absent or not a number.
DWORD ReadNumber(HKEY key, const char16_t* name, DWORD fallback) {
  BYTE data[64] = {};
  DWORD type = 0;
  DWORD size = sizeof data - sizeof(WCHAR);
  if (RegQueryValueExW(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) return fallback;
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
  }
  if (type != REG_SZ) return fallback;
  std::u16string text(reinterpret_cast<const char16_t*>(data), size / sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  if (text.empty() || text.size() > 9) return fallback;
  DWORD value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return fallback;
    value = value * 10 + static_cast<DWORD>(c - u'0');
  }
  return value;
}

}  // namespace

extern "C" NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW info) {
  if (!info ||
      (info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOEXW) && info->dwOSVersionInfoSize != kBasicRecordSize))
    return STATUS_INVALID_PARAMETER;
  DWORD major = 10, minor = 0, build = 19045;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    major = ReadNumber(key, u"CurrentMajorVersionNumber", major);
    minor = ReadNumber(key, u"CurrentMinorVersionNumber", minor);
    build = ReadNumber(key, u"CurrentBuildNumber", build);
    RegCloseKey(key);
  }
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  if (info->dwOSVersionInfoSize == sizeof(RTL_OSVERSIONINFOEXW)) {
    info->wServicePackMajor = 0;
    info->wServicePackMinor = 0;
    info->wSuiteMask = VER_SUITE_SINGLEUSERTS;
    info->wProductType = VER_NT_WORKSTATION;
    info->wReserved = 0;
  }
  return STATUS_SUCCESS;
}
