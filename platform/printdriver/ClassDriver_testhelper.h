// Tests of the class driver: a queue whose driver names a description in the driver directory,
// the shipped description (src/filters/vlq07drv.gpd) or a text of the test's own.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "printdriver/DriverDescription.h"
#include "printdriver/TestOemPlugin.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerStore.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/WideText.h"

namespace printdriver::test {

inline std::string ShippedDescriptionPath() { return testsupport::SourceFolder() + "/src/filters/vlq07drv.gpd"; }

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Linux path of a file of the driver directory's version folder.
inline std::string DriverFile(const std::u16string& name) {
  std::u16string folder;
  spooler::SpoolerStore::GetDriverDirectory(spooler::kDefaultEnvironment, folder);
  return win32::MapPath(folder + u"\\3\\" + name);
}

// Writes the description text (the shipped one when empty) into the driver directory and
// installs the queue with a driver of that data file and configuration module.
inline DWORD InstallClassDriverQueue(const std::u16string& queue, const std::u16string& driver = u"Orvanta Class",
                                     const std::string& description = {},
                                     const std::u16string& configFile = u"vlq07UI.dll") {
  const std::string path = DriverFile(kDescriptionFileName);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << (description.empty() ? ReadText(ShippedDescriptionPath()) : description);
  }
  spooler::DriverRecord record;
  if (spooler::SpoolerStore::GetDriver(driver, spooler::kDefaultEnvironment, record) != ERROR_SUCCESS) {
    record.name = driver;
    record.dataFile = kDescriptionFileName;
    record.configFile = configFile;
    if (DWORD e = spooler::SpoolerStore::AddDriver(record)) return e;
  }
  spooler::FakeQueue fake;
  fake.name = queue;
  fake.driver = driver;
  return spooler::InstallFakeQueue(fake);
}

// The shipped description naming another plug-in module.
inline std::string DescriptionWithPlugin(const std::string& module) {
  std::string text = ReadText(ShippedDescriptionPath());
  const std::string shipped = "\"vlq07UI.dll\"";
  const std::size_t at = text.find(shipped);
  if (at != std::string::npos) text.replace(at, shipped.size(), "\"" + module + "\"");
  return text;
}

// A queue of the shipped description naming the test plug-in, and the description as the
// queue's calls read it. An empty text on success, else what failed.
inline std::string InstallTestPluginQueue(const std::u16string& queue,
                                          std::shared_ptr<const DriverDescription>& description) {
  if (DWORD e = InstallClassDriverQueue(queue, u"Orvanta Class", DescriptionWithPlugin("vlq07TestOemPlugin.dll")))
    return "the queue cannot be installed: error " + std::to_string(e);
  std::string error;
  if (QueueDescription(queue, description, error) != ERROR_SUCCESS || !description)
    return "the queue's description cannot be read: " + error;
  return {};
}

// The test plug-in, loaded for the whole test so that its journal and script persist between
// the class driver's loads.
class TestPlugin {
 public:
  TestPlugin() : _module(LoadLibraryW(u"vlq07TestOemPlugin.dll")) {
    if (!_module) return;
    _journal = reinterpret_cast<TestOemPluginJournalFn>(GetProcAddress(_module, "TestOemPluginJournal"));
    _reset = reinterpret_cast<TestOemPluginResetFn>(GetProcAddress(_module, "TestOemPluginReset"));
    Reset();
  }
  ~TestPlugin() {
    if (_module) FreeLibrary(_module);
  }
  bool Loaded() const { return _journal && _reset; }
  std::string Journal() const { return _journal ? _journal() : ""; }
  void Reset(const char* script = nullptr) const {
    if (_reset) _reset(script);
  }

 private:
  HMODULE _module;
  TestOemPluginJournalFn _journal = nullptr;
  TestOemPluginResetFn _reset = nullptr;
};

// The user's devmode of the opened queue (level 9), public part and driver part; empty when the
// user has none.
inline std::vector<BYTE> UserDevMode(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 9, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !GetPrinterW(printer, 9, buffer.data(), needed, &needed)) return {};
  const auto* info = reinterpret_cast<const PRINTER_INFO_9W*>(buffer.data());
  if (!info->pDevMode) return {};
  const auto* p = reinterpret_cast<const BYTE*>(info->pDevMode);
  return std::vector<BYTE>(p, p + info->pDevMode->dmSize + info->pDevMode->dmDriverExtra);
}

}  // namespace printdriver::test
