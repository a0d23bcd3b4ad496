// What an installed printer driver amounts to in the current machine root, for the tests that
// compare the driver an installation made with the one the print road installs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "com/ComBase.h"
#include "spooler/SpoolerStore.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "xps/PipelineConfig.h"

namespace installeddrivertest {

namespace fs = std::filesystem;

inline std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

inline std::string RegistryText(HKEY root, const std::u16string& key, const char16_t* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return "(no key)";
  BYTE data[2048] = {};
  DWORD size = sizeof data - 2, type = 0;
  const LSTATUS e = RegQueryValueExW(handle, name, nullptr, &type, data, &size);
  RegCloseKey(handle);
  return e == ERROR_SUCCESS ? win32::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data)) : "(no value)";
}

// What an installed driver amounts to in the current machine root, one row per fact, with
// module files by their Windows names ("libvlq07Topcoat.so" is "vlq07topcoat.dll", a program
// "vlq07ClientNotify" is "vlq07clientnotify.exe") and letter case ignored: the driver folder's
// files, the filters' classes and their modules, the language monitor's module, and the
// driver's record.
inline std::set<std::string> InstalledDriverTable() {
  std::set<std::string> rows;
  const std::string folder = win32::MapPath(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = win32::WindowsModuleName(entry.path().filename().string());
    if (name.find('.') == std::string::npos) name += ".exe";
    rows.insert("file " + Lower(name));
  }
  std::vector<xps::FilterConfig> filters;
  std::string message;
  EXPECT_EQ(xps::ReadPipelineConfig(win32::Utf8ToUtf16(folder + "/vlq07PipelineConfig.xml"), filters, message), S_OK)
      << message;
  for (const xps::FilterConfig& filter : filters) {
    WCHAR clsid[40] = {};
    StringFromGUID2(filter.clsid, clsid, 40);
    rows.insert("class " + win32::Utf16ToUtf8(clsid) + " " +
                Lower(RegistryText(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32", u"")));
  }
  rows.insert(
      "monitor " +
      Lower(RegistryText(HKEY_LOCAL_MACHINE,
                         u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\VLQ Language Monitor", u"Driver")));
  spooler::DriverRecord driver;
  EXPECT_EQ(spooler::SpoolerStore::GetDriver(u"Orvanta", spooler::kDefaultEnvironment, driver), 0u);
  rows.insert("driver monitor " + win32::Utf16ToUtf8(driver.monitor));
  rows.insert("driver data file " + Lower(win32::Utf16ToUtf8(driver.dataFile)));
  rows.insert("driver configuration file " + Lower(win32::Utf16ToUtf8(driver.configFile)));
  rows.insert("driver path " + Lower(win32::Utf16ToUtf8(driver.driverPath)));
  return rows;
}

inline std::string Rows(const std::set<std::string>& rows) {
  std::string text;
  for (const std::string& r : rows) text += r + "\n";
  return text;
}

}  // namespace installeddrivertest
