// Test support of the USB discovery and router tests: registry changes as lists of words, made in
// this process or, through the child role "registry_steps", in another one (as the spooler, the
// monitor and the install service write the port keys).
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/text/StringRoutines.h"
#include "testsupport/ChildProcess.h"
#include "win32/Registry.h"

namespace webproxytest {

// Registry changes, in this process or (as a child role) in another one. Each step is a list of
// words: "sz KEY NAME VALUE", "dword KEY NAME N", "raw KEY NAME TYPE HEXBYTES", "del KEY NAME",
// "key KEY", "tree KEY"; keys under HKLM.
inline std::vector<BYTE> Hex(const std::string& hex) {
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline LSTATUS Apply(const std::vector<std::string>& w, std::size_t& i) {
  const std::string& op = w[i];
  std::u16string key = Utf8ToWide(w[i + 1]);
  if (op == "key") {
    i += 2;
    HKEY h = nullptr;
    LSTATUS e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
    if (h) RegCloseKey(h);
    return e;
  }
  if (op == "tree") {
    i += 2;
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  }
  std::u16string name = Utf8ToWide(w[i + 2]);
  if (op == "del") {
    i += 3;
    HKEY h = nullptr;
    LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_WRITE, &h);
    if (e) return e;
    e = RegDeleteValueW(h, name.c_str());
    RegCloseKey(h);
    return e;
  }
  if (op == "sz") {
    std::u16string value = Utf8ToWide(w[i + 3]);
    i += 4;
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * 2));
  }
  if (op == "dword") {
    DWORD value = static_cast<DWORD>(std::stoul(w[i + 3]));
    i += 4;
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_DWORD, &value, 4);
  }
  if (op == "raw") {
    DWORD type = static_cast<DWORD>(std::stoul(w[i + 3]));
    std::vector<BYTE> bytes = Hex(w[i + 4]);
    i += 5;
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), type, bytes.data(),
                           static_cast<DWORD>(bytes.size()));
  }
  return ERROR_INVALID_PARAMETER;
}

inline LSTATUS ApplyAll(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size();)
    if (LSTATUS e = Apply(words, i)) return e;
  return ERROR_SUCCESS;
}

// The bytes of a wide text with its NUL, as hexadecimal.
inline std::string WideHex(const std::string& text, bool withNul = true) {
  std::u16string w = Utf8ToWide(text);
  std::string hex;
  char b[8];
  for (char16_t c : w) {
    std::snprintf(b, sizeof b, "%02x%02x", c & 0xFF, c >> 8);
    hex += b;
  }
  if (withNul) hex += "0000";
  return hex;
}

inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace webproxytest

VLQ07_CHILD_ROLE(registry_steps) { return webproxytest::ApplyAll(args) == ERROR_SUCCESS ? 0 : 1; }
