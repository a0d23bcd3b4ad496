// The modules that the print worker's version check looks at, as the tests install them: the
// monitor stand-in loaded into the test process as libvlq07mon.so, and the user-interface stand-in
// of the same build copied into the driver directory as libvlq07ui.so (or taken away, so that the
// versions differ).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// The notification library's stand-in, installed in the driver directory as the monitor loads it
// when a port opens, with its record of calls emptied. `script` tells it how to answer the
// messages the monitor raises (for example "answer 100\n"); empty, it answers none.
inline void InstallNotifyStub(const std::string& script = "") {
  std::filesystem::create_directories(DriverDirectory());
  const std::string target = DriverDirectory() + "/libvlq07AsyncNotify.so";
  std::filesystem::remove(target);
  std::filesystem::copy_file(testsupport::BinaryFolder() + "/libvlq07AsyncNotifyStub.so", target);
  std::filesystem::remove(win32::MachineRoot() + "/AsyncNotifyStub.txt");
  const std::string scriptFile = win32::MachineRoot() + "/AsyncNotifyStub.script";
  std::filesystem::remove(scriptFile);
  if (!script.empty()) std::ofstream(scriptFile) << script;
}

// Both, as a print test needs them.
inline void InstallMatchingModules() {
  LoadMonitorModule();
  InstallUiModule(true);
}

}  // namespace monitortest

namespace monitortest {

// The notification library itself, installed in the driver directory as the monitor loads it.
inline void InstallNotifyLibrary() {
  std::filesystem::create_directories(DriverDirectory());
  const std::string target = DriverDirectory() + "/libvlq07AsyncNotify.so";
  std::filesystem::remove(target);
  std::filesystem::copy_file(testsupport::BinaryFolder() + "/libvlq07AsyncNotify.so", target);
}

}  // namespace monitortest
