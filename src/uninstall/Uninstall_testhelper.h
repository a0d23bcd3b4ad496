// Helpers of the uninstaller's tests: registry values written as the spooler or another program
// would leave them (any type and size), and files made and read in the test's machine root.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "win32/Files.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace uninstall_test {

// A literal's UTF-16 units, its embedded zeros included (not the one the compiler adds).
template <std::size_t N>
std::u16string Units(const char16_t (&text)[N]) {
  return std::u16string(text, N - 1);
}

// Writes the value's bytes as they are (any type, any size), creating the key.
inline void SetRawValue(HKEY root, const std::u16string& path, const char16_t* name, DWORD type, const void* data,
                        DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS)
      << win32::Utf16ToUtf8(path);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A REG_SZ (or another text type) with its terminator.
inline void SetText(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text,
                    DWORD type = REG_SZ) {
  SetRawValue(root, path, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

inline bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Makes the folder (and those above it) and a file of a few bytes in it.
inline void MakeFile(const std::u16string& path, const std::string& content = "x") {
  if (path.size() > 2) CreateDirectoryW(path.substr(0, 3).c_str(), nullptr);
  for (std::size_t i = 3; i < path.size(); ++i)
    if (path[i] == u'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << win32::Utf16ToUtf8(path);
  DWORD written = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
}

inline bool FileExists(const std::u16string& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace uninstall_test
