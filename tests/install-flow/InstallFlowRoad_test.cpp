// The installer library's flows on one road: the driver from the medium, the printer emulator
// attached as a USB-LAN device, and the print system. A USB-LAN printer's install makes its port
// and queue, opens its web page and prints the sample card through them; the bidirectional query
// reaches the printer through the spooler and the language monitor, and queues that cannot answer
// are not asked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriverPackages.h"
#include "EmulatorTestSupport.h"
#include "PostInstallSettings.h"
#include "PrintRoad.h"
#include "PrinterModel.h"
#include "PrinterWebQuery.h"
#include "SampleCard.h"
#include "TcpIpPortValue_testhelper.h"
#include "UsbLanInstall.h"
#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/MachineState.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace installflowroad {

namespace fs = std::filesystem;

const std::string kMedium = VLQ07_MEDIUM_DIR;
constexpr char kSerial[] = "C1A234";

using tcpipporttest::PortValue;

std::vector<std::u16string> Queues() {
  std::vector<std::u16string> names;
  std::vector<spooler::PrinterRecord> printers;
  EXPECT_EQ(spooler::SpoolerStore::ListPrinters(printers), 0u);
  for (const spooler::PrinterRecord& p : printers) names.push_back(p.name);
  return names;
}

// The install flow with a session of its own, as the USB install service runs it.
bool InstallUsbLanPrinter(const std::u16string& serial, const std::u16string& address) {
  auto* session = new CWmiSession;
  const bool installed = InstallUsbPrinter(session, u"", serial, address, true, false, false);
  delete session;
  return installed;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program started without a wait is looked for in real time (the test's clock moves on its
// own), bounded.
template <class Condition>
bool EventuallyInRealTime(Condition condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

int TraceAt(const std::vector<trace::TraceRecord>& records, const std::string& text) {
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].message.find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TEST(InstallFlowRoad, AUsbLanPrintersInstallItsCardPageAndQuery) {
  // The monitor's pauses run on this clock; installed first, it outlives every thread that waits
  // on it.
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock useClock(clock);
  const std::string address = emulatortest::TestAddress();
  // The driver as the installers put it there, from the medium's printer INF.
  {
    CWmiSession session;
    ASSERT_EQ(session.Connect(), S_OK);
    ASSERT_TRUE(EnsureNetworkDriverInstalled(session.services, u"Orvanta",
                                             win32::Utf8ToUtf16(kMedium) + u"\\network\\vlq07drv.inf"));
    session.Release();
  }
  ASSERT_TRUE(GetPrinterDriverFiles(u"Orvanta"));
  // The page opens with a program that notes the address, in the console user's session.
  const std::string opened = win32::MachineRoot() + "/opened.txt";
  sys::UpdateMachineState([&](sys::MachineState& s) { s.opener = {"/bin/sh", "-c", "echo \"$0\" >> " + opened}; });
  const std::u16string settings = GetPrinterSettingsFilePath();
  fs::create_directories(fs::path(win32::MapPath(settings)).parent_path());
  WriteIniInt(settings, u"Global", u"PrintSampleCard", 1);
  WriteIniInt(settings, u"Global", u"DisplayDashboard", 2);  // any value but 0

  std::mutex lock;
  std::string progress;
  printroad::RoadOptions options;
  options.address = address;
  options.root = win32::MachineRoot();
  options.binFolder = testsupport::BinaryFolder();
  options.sourceFolder = testsupport::SourceFolder();
  options.scenario.actionMilliseconds = 0;
  options.installedQueue = u"Orvanta";
  options.usbLanSerial = kSerial;
  options.progress = [&, start = std::chrono::steady_clock::now()](const std::string& line) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard guard(lock);
    progress += std::to_string(ms) + " ms " + line + "\n";
  };
  printroad::PrintRoad road;
  std::string error;
  ASSERT_TRUE(road.Start(options, error)) << error;
  // The monitor's status requests are held a second at most, so that closing its ports at the end
  // does not wait for a long-held one.
  road.Printer().Model().SetHoldCap(1);

  {
    SCOPED_TRACE("the printer's arrival: port, values, queue, page and card");
    trace::TraceCapture capture;
    const printroad::DocumentResult card = road.RunInstallStep("install", [](std::string& failure) {
      if (InstallUsbLanPrinter(win32::Utf8ToUtf16(kSerial), u"0.0.0.0")) return true;
      failure = "InstallUsbPrinter failed";
      return false;
    });
    EXPECT_TRUE(card.ok) << card.failedStage << ": " << card.message;
    EXPECT_EQ(card.document, "Orvanta Sample Card");
    EXPECT_EQ(card.cards.size(), 1u);
    EXPECT_EQ(PortValue(u"VLQ07 USB Port", u"HostName"), win32::Utf8ToUtf16(kSerial));
    EXPECT_EQ(PortValue(u"VLQ07 USB Port", u"PrinterInstanceName"), win32::Utf8ToUtf16(kSerial));
    EXPECT_EQ(PortValue(u"VLQ07 USB Port", u"ZadoraroIPAddress"), win32::Utf8ToUtf16(address)) << "looked up";
    EXPECT_EQ(PortValue(u"VLQ07 USB Port", u"gSoapPortNumber"), u"9100");
    spooler::PrinterRecord queue;
    ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Orvanta", queue), 0u);
    EXPECT_EQ(queue.ports, u"VLQ07 USB Port");
    EXPECT_EQ(queue.driver, u"Orvanta");
    EXPECT_NE(queue.attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI, 0u);
    spooler::JobOutcome outcome;
    ASSERT_EQ(spooler::SpoolerStore::GetJobOutcome(card.jobId, outcome), 0u);
    EXPECT_EQ(outcome.printer, u"Orvanta");
    // The page of the printer at its USB-LAN address, opened after the shortcut and before the card.
    EXPECT_TRUE(EventuallyInRealTime([&] { return ReadText(opened) == "https://" + address + "\n"; }))
        << ReadText(opened);
    const std::vector<trace::TraceRecord> records = capture.Records();
    const int shortcut = TraceAt(records, "CreateShellLink:"),
              page = TraceAt(records, "SetUpPrinterDashboard: opening");
    EXPECT_GE(shortcut, 0);
    EXPECT_GT(page, shortcut);
    EXPECT_GT(TraceAt(records, "RunPrintSampleCard:"), page);
  }
  {
    SCOPED_TRACE("installed already: nothing new");
    const std::vector<std::u16string> before = Queues();
    EXPECT_TRUE(InstallUsbLanPrinter(win32::Utf8ToUtf16(kSerial), u"0.0.0.0"));
    EXPECT_EQ(Queues(), before);
    EXPECT_EQ(PortValue(u"VLQ07 USB Port (Copy 1)", u"HostName"), u"(no key)");
  }
  {
    SCOPED_TRACE("the bidirectional query through the spooler and the monitor");
    CPrinterInfo record;
    EXPECT_EQ(GetPrinterInfoByBidi(u"Orvanta", u"\\Printer.PrinterOptionsUI:Read", record), S_OK);
    EXPECT_EQ(record.PrinterAddress, win32::Utf8ToUtf16(address));
    EXPECT_EQ(record.PortType, 1);
    EXPECT_FALSE(record.USBPCD);
    EXPECT_FALSE(record.PrinterSerialNumber.empty());
    // A web link without a record asks the printer the same way.
    EXPECT_EQ(MakePrinterWebLink(u"Orvanta", nullptr)->GetPrinterWebPageUrl(),
              u"https://" + win32::Utf8ToUtf16(address));

    // Queues that cannot answer are not asked: the record keeps its defaults.
    ASSERT_EQ(spooler::AddLocalPort(u"NUL:"), 0u);
    ASSERT_EQ(spooler::AddLocalPort(u"C:\\Cards\\Card.XPS"), 0u);
    struct Case {
      const char16_t* queue;
      const char16_t* port;
      DWORD attributes;
    };
    const Case cases[] = {
        {u"To Nul", u"NUL:", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI},
        {u"To File", u"C:\\Cards\\Card.XPS", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI},
        {u"No Bidi", u"VLQ07 USB Port", PRINTER_ATTRIBUTE_LOCAL},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(win32::Utf16ToUtf8(c.queue));
      spooler::PrinterRecord queue;
      queue.name = c.queue;
      queue.ports = c.port;
      queue.driver = u"Orvanta";
      queue.attributes = c.attributes;
      ASSERT_EQ(spooler::SpoolerStore::AddPrinter(queue), 0u);
      EXPECT_FALSE(IsBidiPrinterQueue(SysAllocString(c.queue)));
      CPrinterInfo untouched;
      untouched.PrinterModel = u"kept";
      EXPECT_EQ(GetPrinterInfoByBidi(c.queue, u"\\Printer.PrinterOptionsUI:Read", untouched), S_OK);
      EXPECT_EQ(untouched.PrinterModel, u"kept");
      EXPECT_EQ(untouched.PrinterAddress, u"0.0.0.0");
      EXPECT_EQ(untouched.PortType, 0);
      EXPECT_EQ(spooler::SpoolerStore::DeletePrinter(c.queue), 0u);
    }
    EXPECT_TRUE(IsBidiPrinterQueue(SysAllocString(u"Orvanta")));
    EXPECT_TRUE(IsBidiPrinterQueue(SysAllocString(u"No Such Queue"))) << "asked anyway";
  }
  {
    SCOPED_TRACE("the sample card of a second printer's queue");
    WriteIniInt(settings, u"Global", u"PrintSampleCard", 0);
    WriteIniInt(settings, u"Global", u"DisplayDashboard", 0);
    // Another USB-LAN printer with its address passed: the same printer here.
    ASSERT_TRUE(InstallUsbLanPrinter(u"D5E678", win32::Utf8ToUtf16(address)));
    spooler::PrinterRecord queue;
    ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Orvanta (Copy 1)", queue), 0u);
    EXPECT_EQ(queue.ports, u"VLQ07 USB Port (Copy 1)");
    const printroad::DocumentResult card =
        road.RunInstallStep("sample card", [](std::string&) { return RunPrintSampleCard(u"Orvanta (Copy 1)"); });
    EXPECT_TRUE(card.ok) << card.failedStage << ": " << card.message;
    EXPECT_EQ(card.cards.size(), 1u);
    spooler::JobOutcome outcome;
    ASSERT_EQ(spooler::SpoolerStore::GetJobOutcome(card.jobId, outcome), 0u);
    EXPECT_EQ(outcome.printer, u"Orvanta (Copy 1)") << "the queue name reached the plug-in whole";
    EXPECT_EQ(outcome.document, u"Orvanta Sample Card");
  }
  road.Stop();
  if (HasFailure()) std::cout << progress;
}

}  // namespace installflowroad
