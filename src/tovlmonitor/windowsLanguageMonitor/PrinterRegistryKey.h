// A registry key of one printer or one port, opened for the object's lifetime, with typed reads
// and writes. Without a key path it is the printer's driver data key
// "System\CurrentControlSet\control\Print\Printers\<printer>\PrinterDriverData".
#pragma once

#include <string>

#include "win32/Registry.h"
#include "win32/WinTypes.h"

class CPrinterRegistryKey {
 public:
  // Creates the key when it is absent (with `access`); when that fails, opens it for setting
  // values only.
  CPrinterRegistryKey(const std::u16string& printerName, const std::u16string& keyPath, REGSAM access,
                      HKEY root = HKEY_LOCAL_MACHINE);
  ~CPrinterRegistryKey();
  CPrinterRegistryKey(const CPrinterRegistryKey&) = delete;
  CPrinterRegistryKey& operator=(const CPrinterRegistryKey&) = delete;

  bool IsOpen() const { return m_key != nullptr; }
  const std::u16string& KeyPath() const { return m_keyPath; }

  // A string value of at most 259 characters (a 520-byte buffer), up to its first zero
  // character. False (traced) when the key is not open or the value cannot be read or is longer.
  bool QueryString(const std::u16string& valueName, std::u16string& value);
  // The value's bytes, of any type; `size` is the buffer's size on entry and the value's on return.
  bool QueryValue(const std::u16string& valueName, void* data, DWORD& size);
  // Writes REG_SZ; `size` in bytes including the terminating zero.
  bool SetStringValue(const std::u16string& valueName, const WCHAR* data, DWORD size);

 private:
  std::u16string m_printerName;
  std::u16string m_keyPath;
  HKEY m_key = nullptr;
};
