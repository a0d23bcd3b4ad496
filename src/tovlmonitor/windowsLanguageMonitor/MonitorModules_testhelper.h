// The modules that the print worker's version check looks at, as the tests install them: the
// monitor stand-in loaded into the test process as libvlq07mon.so, and the user-interface stand-in
// of the same build copied into the driver directory as libvlq07ui.so (or taken away, so that the
// versions differ).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/WideText.h"

namespace monitortest {

// The driver's file folder: the spooler's driver directory and its version folder "3".
inline std::string DriverDirectory() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  return win32::MapPath(std::u16string_view(folder)) + "/3";
}

// Loads the monitor stand-in once per process; it stays loaded.
inline void LoadMonitorModule() {
  static HMODULE module = [] {
    const std::string folder = testsupport::MakeTempFolder("monitor");
    const std::string path = folder + "/libvlq07mon.so";
    std::filesystem::copy_file(testsupport::BinaryFolder() + "/libvlq07MonitorStandIn.so", path);
    return LoadLibraryW(win32::Utf8ToUtf16(path).c_str());
  }();
  ASSERT_NE(module, nullptr);
}

// Installs the user-interface stand-in (matching) or removes it (not matching).
inline void InstallUiModule(bool matching = true) {
  std::filesystem::create_directories(DriverDirectory());
  const std::string target = DriverDirectory() + "/libvlq07ui.so";
  std::filesystem::remove(target);
  if (matching) std::filesystem::copy_file(testsupport::BinaryFolder() + "/libvlq07UiStandIn.so", target);
}

// Both, as a print test needs them.
inline void InstallMatchingModules() {
  LoadMonitorModule();
  InstallUiModule(true);
}

}  // namespace monitortest
