// The device pages' tests: the spooler of this process with the test language monitor, whose
// answers the tests set per schema path, queues of every kind the pages tell apart, and a sheet of
// the host's own to which a page is added as the OEM UI object adds it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/files/DriverFileFolder_testhelper.h"
#include "common/status/PrinterInfo.h"
#include "common/system/CoInitializeGuard.h"
#include "imaging/UserImages.h"
#include "printdriver/FakeOemDriverUI.h"
#include "spooler/FakeSpooler.h"
#include "spooler/MonitorHost.h"
#include "spooler/SpoolerService.h"
#include "spooler/winspool.h"
#include "system/MachineState.h"
#include "testsupport/TestRoot.h"
#include "ui/DocPropertyPage.h"
#include "ui/ModuleState.h"
#include "ui/PropertySheetHost.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace devicepages {

inline constexpr char16_t kMonitor[] = u"Test Language Monitor";
inline constexpr char16_t kCard[] = u"Card Printer";
inline constexpr char16_t kPooled[] = u"Pooled Printer";
inline constexpr char16_t kNul[] = u"Nul Printer";
inline constexpr char16_t kConnection[] = u"\\\\server\\Card Printer";

// The monitor's answer to a schema path, and the answer's result code.
inline void SetAnswer(const std::u16string& path, const std::u16string& text, DWORD result = 0) {
  const std::u16string key = spooler::MonitorKeyPath(kMonitor);
  std::u16string name = u"Answer" + path;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  name = u"AnswerResult" + path;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_DWORD, &result, sizeof result);
}

inline std::string MonitorLog() {
  std::ifstream in(win32::MachineFolder("testmonitor") + "/calls.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The document the monitor writes for the record.
template <class Record>
std::u16string DocumentOf(Record& record) {
  CoInitializeGuard com;
  CComBSTR text = record.WriteXml();
  return text.m_str ? std::u16string(text.m_str, text.Length()) : std::u16string();
}

// The status icon an item shows, among the candidates (-1 for none of them or no image). Icons
// of the same picture cannot be told apart, so a page's candidates are those it may show.
inline int ShownIcon(const std::optional<ui::ControlState>& state, std::initializer_list<int> candidates) {
  if (!state || !state->image) return -1;
  for (int id : candidates) {
    auto icon = static_cast<HICON>(LoadImageW(GetPluginModule(), MAKEINTRESOURCEW(id), IMAGE_ICON, 24, 24, 0));
    int width = 0, height = 0;
    std::vector<BYTE> pixels;
    const bool read = icon && imaging::IconPixels(icon, width, height, pixels);
    if (icon) DestroyIcon(icon);
    if (read && width == state->imageWidth && height == state->imageHeight && pixels == state->imagePixels) return id;
  }
  return -1;
}

// Shell "open" requests the journal recorded, as their last argument.
inline std::vector<std::string> OpenedAddresses() {
  std::vector<std::string> opened;
  for (const std::string& line : sys::ReadJournal())
    if (line.rfind("shell open", 0) == 0) opened.push_back(line.substr(line.rfind(' ') + 1));
  return opened;
}

// The pages run in a user's session, where the shell opens web pages; its opener is a program
// that opens nothing, and the journal records each request.
inline void RecordShellOpens() {
  setenv("VLQ07_SESSION_ID", "1", 1);
  ASSERT_TRUE(sys::UpdateMachineState([](sys::MachineState& m) { m.opener = {"/bin/true"}; }));
}

// A sheet of the host's own, to which the tests add pages for the queues they open, as the OEM
// UI object adds them.
class DeviceSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.emplace();
    part_.fill(0);
    model_ = std::make_unique<CUiProperties>(reinterpret_cast<POEM_DMEXTRAHEADER>(part_.data()), CPrinterInfo(), false);
    model_->SetDefaults();
  }
  void TearDown() override {
    host_.reset();
    for (HANDLE h : printers_) ClosePrinter(h);
  }

  HANDLE Open(const std::u16string& name) {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(name.c_str(), &h, nullptr)) << win32::Utf16ToUtf8(name);
    if (h) printers_.push_back(h);
    return h;
  }

  // Adds the page to the sheet as the OEM UI object does, for the queue (the sheet's printer name).
  HRESULT Add(CDocPropertyPage& page, const std::u16string& printer) {
    names_.push_back(printer);
    OEMCUIPPARAM* param = driver_.Param();
    param->pPrinterName = names_.back().data();
    page.SetDriverUI(&driver_);
    page.SetOemCuiParam(param);
    page.SetUiProperties(model_.get());
    return page.AddPage(&host_->Info());
  }

  ui::PropertySheetHost& Host() { return *host_; }

  printdriver::FakeOemDriverUI driver_;
  std::array<BYTE, 88> part_{};
  std::unique_ptr<CUiProperties> model_;
  std::vector<HANDLE> printers_;
  std::list<std::u16string> names_;
  std::optional<ui::PropertySheetHost> host_;
};

class DevicePageTest : public DeviceSheetTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(spooler::RegisterLanguageMonitor(kMonitor, u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
    const auto install = [](const char16_t* name, const char16_t* ports) {
      spooler::FakeQueue queue{name, ports, u"Orvanta Test"};
      queue.portMonitor = u"Local Port";
      queue.languageMonitor = kMonitor;
      // A suite run after another in the same process finds the queues installed.
      const DWORD installed = spooler::InstallFakeQueue(queue);
      ASSERT_TRUE(installed == ERROR_SUCCESS || installed == ERROR_PRINTER_ALREADY_EXISTS) << installed;
    };
    install(kCard, u"C:\\Output\\card.prn");
    install(kPooled, u"C:\\Output\\pool1.prn,C:\\Output\\pool2.prn");
    install(kNul, u"nul:");
    install(kConnection, u"C:\\Output\\remote.prn");
    ASSERT_NO_FATAL_FAILURE(RecordShellOpens());
    // The message library in the driver's file folder.
    std::filesystem::create_directories(DriverFileFolder());
    std::filesystem::copy_file(testsupport::BinaryFolder() + "/libvlq07enu.so", DriverFileFolder() + "/libvlq07enu.so",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(spooler::SpoolerService::Start(spooler::SpoolerOptions{}), ERROR_SUCCESS);
  }
  static void TearDownTestSuite() { spooler::SpoolerService::Stop(); }
};

}  // namespace devicepages
