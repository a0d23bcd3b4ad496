// Test double of the operating-system version for other layers' and the product's tests: sets
// the machine's version values that RtlGetVersion and VerifyVersionInfoW read (OsVersion.h), in
// the test's own machine root.
#pragma once

#include "win32/Registry.h"
#include "win32/WinError.h"

namespace win32 {

// False when the values cannot be written.
inline bool SetFakeOsVersion(DWORD major, DWORD minor) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool written = RegSetValueExW(key, u"CurrentMajorVersionNumber", 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&major), 4) == ERROR_SUCCESS &&
                       RegSetValueExW(key, u"CurrentMinorVersionNumber", 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&minor), 4) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

}  // namespace win32
