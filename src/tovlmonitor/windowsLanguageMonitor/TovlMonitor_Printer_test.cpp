// The print worker over the state tracker against the printer emulator: cards queued with their
// job pipes as WritePort queues them, over a network port and over a USB port, and the requests
// of the raw-command path and the bidirectional handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "CardStream.h"
#include "ClientId.h"
#include "FaultModes.h"
#include "Journal.h"
#include "MonitorModules_testhelper.h"
#include "MonitorTests_testhelper.h"
#include "PortAddressWatcher.h"
#include "PortHelpers_testhelper.h"
#include "PrinterModel.h"
#include "PrinterStateTracker.h"
#include "TestPrinter_testhelper.h"
#include "TovlMonitor.h"
#include "UsbPort_testhelper.h"
#include "common/FilterpipelineData.h"
#include "common/files/ConfigFile.h"
#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Pipe.h"
#include "win32/Registry.h"

namespace {

namespace fs = std::filesystem;

// One request as a line: the operation without its namespace and what matters of it.
std::string Describe(const emulator::JournalEntry& entry) {
  std::string op = entry.operation;
  if (const auto colon = op.find(':'); colon != std::string::npos) op = op.substr(colon + 1);
  std::string line = op;
  if (op.rfind("StartJob", 0) == 0 || op == "EndJob" || op == "CancelJob")
    line += " " + std::to_string(entry.members.value("jobId", 0u));
  else if (op == "SubmitAction")
    line += " " + entry.members.value("type", std::string());
  else if (op == "SubmitData")
    line += " " + (entry.attachments.empty() ? std::string("(none)") : entry.attachments.front().first);
  for (const auto& [name, value] : entry.parameters) line += " " + name + "=" + value;
  return line;
}

bool IsJobRequest(const std::string& line) {
  for (const char* op : {"StartJob", "EndJob", "CancelJob", "SubmitAction", "SubmitData", "SubmitSettings"})
    if (line.rfind(op, 0) == 0) return true;
  return false;
}

using monitortest::Eventually;

std::atomic<int> g_queueNumber{1};

// A printer port as the port context makes it: the emulator on the test's address, a queue with
// its Standard TCP/IP port (or a USB port), the address watcher, the print worker and the tracker.
class PrintWorkerPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    monitortest::InstallMatchingModules();
    fs::create_directories(win32::MachineRoot() + "/c/ProgramData/Mirelda/Orvanta");
  }
  void TearDown() override { Close(); }

  void StartAll(std::vector<std::string> options = {}, std::string appVersion = "K6.51.2-0", bool usb = false) {
    if (!usb) useClock = std::make_unique<win32::ScopedClock>(clock);
    emulator::EmulatorOptions o;
    o.httpsPort = -1;
    o.scenario.identity.options = {"TOVL2"};
    for (auto& option : options) o.scenario.identity.options.push_back(option);
    o.scenario.identity.versions.push_back({"AppVersion", appVersion});
    o.scenario.actionMilliseconds = 1;
    if (adjustScenario) adjustScenario(o.scenario);
    if (usb) {
      o.httpPort = -1;
      o.usbSocket = testsupport::MakeTempFolder("usbprinter") + "/usb.sock";
    }
    printer.Start(o);
    const int n = g_queueNumber++;
    queue = u"Card Printer " + std::u16string(1, static_cast<char16_t>(u'0' + n));
    if (usb) {
      usbPort = std::make_unique<monitortest::UsbPort>(o.usbSocket);
      ASSERT_TRUE(usbPort->opened);
      port = usbPort->name;
      spooler::FakeQueue q;
      q.name = queue;
      q.ports = port;
      spooler::InstallFakeQueue(q);
      executor = usbPort->executor;
    } else {
      port = u"IP_" + win32::Utf8ToUtf16(printer.Options().address) + u"_" + std::u16string(1, u'0' + n);
      porttest::AddTcpQueue(queue, port, u"");
      porttest::SetPortValue(port, u"IPAddress", win32::Utf8ToUtf16(printer.Options().address));
    }
    watcher = std::make_unique<CPortAddressWatcher>(port);
    worker.Start(queue, nullptr, watcher.get(), &tracker, executor);
    ASSERT_TRUE(worker.WaitUntilRunning());
    tracker.Start(queue, worker.PrinterAddress(), worker.ClientId(), watcher.get(), executor);
    ASSERT_TRUE(tracker.WaitUntilRunning());
    printer.Log().Clear();
  }

  void Close() {
    worker.Stop();
    tracker.Stop();
    if (watcher) watcher->StopWatching();
    if (usbPort) usbPort->Close();
    printer.Stop();
    useClock.reset();
  }

  // Queues one card side with its zip in a job pipe and wakes the worker.
  void Queue(const std::string& zip, FilterpipelineData record, std::uint32_t windowsJobId = 77) {
    record.zipFileSize = static_cast<std::uint32_t>(zip.size());
    QueuedJob job = QueuedJobFromRecord(record);
    job.windowsJobId = windowsJobId;
    ASSERT_TRUE(CreatePipe(&job.readHandle, &job.writeHandle, nullptr, 0));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(job.writeHandle, zip.data(), static_cast<DWORD>(zip.size()), &written, nullptr));
    ASSERT_TRUE(worker.QueueJob(job));
    ASSERT_TRUE(worker.SignalJobQueued());
  }

  std::vector<std::string> JobRequests() {
    std::vector<std::string> lines;
    for (const auto& entry : printer.Log().Entries())
      if (std::string line = Describe(entry); IsJobRequest(line)) lines.push_back(line);
    return lines;
  }
  std::size_t Count(const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& line : JobRequests()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  bool WaitForCount(const std::string& prefix, std::size_t n) {
    return Eventually([&] { return Count(prefix) >= n; });
  }
  std::vector<JobEntry> Entries() { return tracker.jobList ? tracker.jobList->Snapshot() : std::vector<JobEntry>{}; }
  bool Raised(std::uint32_t message, std::uint32_t windowsJobId) {
    return capture.Contains("QueueUserMessage: message " + std::to_string(message) + " for Windows job " +
                            std::to_string(windowsJobId) + ",");
  }

  void Clean(bool automatic) {
    StartAll(automatic ? std::vector<std::string>{"AutoCleaningCard"} : std::vector<std::string>{});
    EXPECT_EQ(worker.CleanPrinter(0, false, false, false), 0u);
    const std::uint32_t id = worker.PrinterJobId();
    EXPECT_GE(id, 101u);
    EXPECT_LE(id, 500u);
    EXPECT_EQ(Count(automatic ? "SubmitAction CleaningCardProcess" : "SubmitAction CleaningCard"), 1u);
    EXPECT_EQ(Count("EndJob " + std::to_string(id)), 1u);
    bool entry = false;
    for (const JobEntry& e : Entries()) entry = entry || e.printerJobId == id;
    EXPECT_TRUE(entry);
    // The laminator is cleaned only when the caller says the printer has one.
    EXPECT_EQ(worker.CleanPrinter(1, false, false, false), CTovlMonitor::kNoPrintJob);
  }

  void SubmitSettingsTo(const char* version, bool sent) {
    StartAll({}, version);
    ASSERT_TRUE(Eventually([&] { return !tracker.firmwareVersion.empty(); }));
    const std::string settings = "<Settings/>";
    const std::uint32_t result = worker.SubmitSettings(settings.data(), static_cast<std::int32_t>(settings.size()));
    if (sent) {
      EXPECT_NE(result, CTovlMonitor::kNoPrintJob);
      EXPECT_FALSE(JobRequests().empty());
    } else {
      EXPECT_EQ(result, CTovlMonitor::kNoPrintJob);
      EXPECT_TRUE(JobRequests().empty());
    }
  }

  // Minutes of waiting (the tracker's start, retries, answer waits) pass at once on a network
  // port; a USB port keeps the real clock, as its transactions time out on the clock.
  std::function<void(emulator::Scenario&)> adjustScenario;
  win32::ManualClock clock{win32::ManualClock::Mode::AutoAdvance};
  std::unique_ptr<win32::ScopedClock> useClock;
  trace::TraceCapture capture;
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  std::unique_ptr<monitortest::UsbPort> usbPort;
  std::shared_ptr<IUsbTransactionExecutor> executor;
  std::u16string queue, port;
  std::unique_ptr<CPortAddressWatcher> watcher;
  CPrinterStateTracker tracker;
  CTovlMonitor worker;
};

std::string TwoPanels() { return cardstream::SimplePackage({"Color.png", "K.png"}); }

}  // namespace

TEST_F(PrintWorkerPrinter, ASingleSidedCardStartsAndEndsItsOwnJob) {
  fs::create_directories(win32::MachineRoot() + "/c/XPSDriverLog");
  StartAll();
  const std::uint32_t before = worker.PrinterJobId();
  EXPECT_GE(before, 1000u);
  EXPECT_LE(before, 9998u);
  Queue(TwoPanels(), cardstream::CardRecord(0));
  ASSERT_TRUE(WaitForCount("EndJob", 1));
  const std::string id = std::to_string(before + 1);
  const std::vector<std::string> lines = JobRequests();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "StartJob3 " + id);
  EXPECT_EQ(lines.back(), "EndJob " + id);
  EXPECT_EQ(Count("SubmitAction CheckSupplies"), 0u);
  EXPECT_EQ(Count("SubmitAction Pick PageNumber=1 InputHopperNumber=1"), 1u);
  EXPECT_EQ(Count("SubmitData image/png"), 2u);
  EXPECT_EQ(Count("SubmitAction Eject"), 1u);

  const auto entries = Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().printerJobId, before + 1);
  EXPECT_EQ(entries.back().windowsJobId, 77u);

  std::ifstream log(win32::MachineRoot() + "/c/XPSDriverLog/log.txt");
  std::stringstream text;
  text << log.rdbuf();
  const std::string line = "        CTovlMonitor::Print Windows job id:77 ";
  const std::size_t at = text.str().find(line);
  ASSERT_NE(at, std::string::npos) << text.str();
  EXPECT_TRUE(text.str()[at + line.size()] == '\r' || text.str()[at + line.size()] == '\n');
}

TEST_F(PrintWorkerPrinter, ATwoSidedCardMakesOneJobAndTheLastCopyEndsTheWindowsJob) {
  StartAll();
  // Copy 1 and 2 of a two-sided card, front first.
  for (std::uint32_t copy = 1; copy <= 2; ++copy) {
    Queue(TwoPanels(), cardstream::CardRecord(0, 0, true, false, 2, copy), 81);
    Queue(cardstream::SimplePackage({"K.png"}), cardstream::CardRecord(0, 1, true, true, 2, copy), 81);
  }
  ASSERT_TRUE(WaitForCount("EndJob", 2));
  EXPECT_EQ(Count("StartJob"), 2u);
  EXPECT_EQ(Count("SubmitData image/png"), 6u);
  const std::vector<std::string> lines = JobRequests();
  // Between a start and its end no other start.
  int open = 0;
  for (const std::string& line : lines) {
    if (line.rfind("StartJob", 0) == 0) {
      EXPECT_EQ(open++, 0) << line;
    }
    if (line.rfind("EndJob", 0) == 0) {
      EXPECT_EQ(--open, 0) << line;
    }
  }
  ASSERT_TRUE(Eventually([&] { return !Entries().empty() && Entries().back().windowsJobEnded == 1; }));
  // Only the second copy is the last copy: the Windows job is flagged ended once, after the second
  // copy's printer job has started.
  std::vector<std::string> steps;
  for (const auto& record : capture.Records())
    if (record.message.find("StartPrinterJob: Windows job 81,") != std::string::npos)
      steps.push_back("start");
    else if (record.message.find("FlagPrinterJob") != std::string::npos &&
             record.message.find("Windows job 81") != std::string::npos)
      steps.push_back("flag");
  EXPECT_EQ(steps, (std::vector<std::string>{"start", "start", "flag"}));
}

TEST_F(PrintWorkerPrinter, BackFirstCardsAndAFailedFront) {
  StartAll();
  // The renderer sends a card whose front is black only with its back first.
  Queue(cardstream::SimplePackage({"K.png"}, 4), cardstream::CardRecord(0, 1, true, false), 90);
  Queue(cardstream::SimplePackage({"K.png"}, 4), cardstream::CardRecord(0, 0, true, true), 90);
  ASSERT_TRUE(WaitForCount("EndJob", 1));
  EXPECT_EQ(Count("StartJob"), 1u);
  EXPECT_EQ(Count("SubmitData image/png"), 2u);

  // A front that cannot be read: its back is not sent, and the next card prints.
  printer.Log().Clear();
  std::string corrupt = TwoPanels();
  corrupt.resize(corrupt.size() / 2);
  Queue(corrupt, cardstream::CardRecord(0, 0, true, false), 91);
  Queue(TwoPanels(), cardstream::CardRecord(0, 1, true, true), 91);
  Queue(TwoPanels(), cardstream::CardRecord(0), 92);
  ASSERT_TRUE(WaitForCount("EndJob", 1));
  EXPECT_EQ(Count("StartJob"), 1u);
  EXPECT_EQ(Count("SubmitData image/png"), 2u);
  EXPECT_TRUE(capture.Contains("mz_zip_reader_init_mem() failed!"));
  EXPECT_TRUE(Raised(504, 91));
}

TEST_F(PrintWorkerPrinter, UnreadablePackagesSendNothing) {
  StartAll();
  const std::string png = cardstream::PanelPng(4, 4);
  const std::string manifest = cardstream::ManifestXml({}, false, 0);
  // A package whose panel entry claims 4 GiB (0xFFFFFFF0; all ones would announce a zip64 record)
  // in its local and central headers, as a hostile package would.
  std::string huge = cardstream::BuildCardPackage({{"K.png", std::string(64, 'k')}, {"manifest.xml", manifest}});
  const std::size_t local = huge.find("PK\x03\x04"), central = huge.find("PK\x01\x02");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  for (int i = 0; i < 4; ++i) huge[local + 22 + i] = huge[central + 24 + i] = static_cast<char>(i == 0 ? 0xF0 : 0xFF);
  FilterpipelineData filterError = cardstream::CardRecord(0);
  filterError.filterError = 502;
  Queue(TwoPanels(), filterError, 60);
  Queue(cardstream::BuildCardPackage({{"K.png", png}}), cardstream::CardRecord(0), 61);
  Queue("not a zip at all", cardstream::CardRecord(0), 62);
  Queue(huge, cardstream::CardRecord(0), 65);
  Queue(cardstream::BuildCardPackage({{"K.png", png}, {"manifest.xml", manifest}, {"Manifest.XML", manifest}}),
        cardstream::CardRecord(0), 66);
  // A card record whose pipe holds less than its zip.
  FilterpipelineData shortRecord = cardstream::CardRecord(0);
  QueuedJob shortJob = QueuedJobFromRecord(shortRecord);
  shortJob.zipSize = 100;
  shortJob.windowsJobId = 63;
  ASSERT_TRUE(CreatePipe(&shortJob.readHandle, &shortJob.writeHandle, nullptr, 0));
  CloseHandle(shortJob.writeHandle);
  shortJob.writeHandle = nullptr;
  worker.QueueJob(shortJob);
  Queue(TwoPanels(), cardstream::CardRecord(0), 64);
  ASSERT_TRUE(WaitForCount("EndJob", 1));
  EXPECT_EQ(Count("StartJob"), 1u);
  EXPECT_TRUE(Raised(502, 60));
  EXPECT_TRUE(Raised(504, 61));
  EXPECT_TRUE(Raised(504, 62));
  EXPECT_TRUE(Raised(504, 63));
  EXPECT_FALSE(Raised(504, 64));
  EXPECT_TRUE(Raised(504, 65));
  EXPECT_TRUE(capture.Contains("claims 4294967280 bytes"));
  EXPECT_TRUE(Raised(504, 66));
}

TEST_F(PrintWorkerPrinter, DebugDumpsStayInTheLogFolder) {
  const std::string folder = win32::MachineRoot() + "/c/XPSDriverLog";
  fs::create_directories(folder);
  StartAll();
  // WriteFilesOnDisk is read when the worker starts: switch it on and start again.
  worker.Stop();
  const std::u16string key = u"System\\CurrentControlSet\\control\\Print\\Printers\\" + queue + u"\\PrinterDriverData";
  DWORD on = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"WriteFilesOnDisk", REG_DWORD, &on, sizeof on),
            ERROR_SUCCESS);
  worker.Start(queue, nullptr, watcher.get(), &tracker, executor);
  ASSERT_TRUE(worker.WaitUntilRunning());
  ASSERT_TRUE(worker.FilesOnDisk());
  const std::string png = cardstream::PanelPng(4, 4);
  Queue(cardstream::BuildCardPackage(
            {{"K.png", png}, {"../x.png", png}, {"manifest.xml", cardstream::ManifestXml({}, false, 0)}}),
        cardstream::CardRecord(0), 7);
  ASSERT_TRUE(WaitForCount("EndJob", 1));
  const std::string prefix = win32::Utf16ToUtf8(queue) + "_WinJobID_0007_pg_0001_front_";
  EXPECT_TRUE(fs::exists(folder + "/" + prefix + "K.png"));
  EXPECT_TRUE(fs::exists(folder + "/" + prefix + "x.png"));
  EXPECT_FALSE(fs::exists(win32::MachineRoot() + "/c/x.png"));
  EXPECT_FALSE(fs::exists(folder + "/../" + prefix + "x.png"));
}

TEST_F(PrintWorkerPrinter, ACardOverUsb) {
  StartAll({}, "K6.51.2-0", true);
  Queue(TwoPanels(), cardstream::CardRecord(0));
  ASSERT_TRUE(WaitForCount("EndJob", 1));
  EXPECT_EQ(Count("StartJob"), 1u);
  EXPECT_EQ(Count("SubmitData image/png"), 2u);
  EXPECT_EQ(worker.PrinterAddress(), "0.0.0.0");
}

TEST_F(PrintWorkerPrinter, RawJobStartAndEnd) {
  StartAll();
  EXPECT_FALSE(worker.IsRawJobStarted());
  const std::uint32_t before = worker.PrinterJobId();
  ASSERT_EQ(worker.StartJob(true, false, tracker.notifiesCompletion, "1", "Default", ""), 0u);
  worker.SetJobStarted(true);
  EXPECT_TRUE(worker.IsRawJobStarted());
  EXPECT_EQ(worker.PrinterJobId(), before + 1);
  EXPECT_EQ(Count("SubmitAction CheckSupplies CheckInputHopper=true CheckPrintRibbon=true"), 1u);
  EXPECT_EQ(Count("SubmitAction Pick PageNumber=1 InputHopperNumber=1"), 1u);
  // A card queued during the raw job goes into it.
  Queue(TwoPanels(), cardstream::CardRecord(0), 0);
  ASSERT_TRUE(WaitForCount("SubmitData image/png", 2));
  EXPECT_EQ(Count("StartJob"), 1u);
  EXPECT_EQ(Count("EndJob"), 0u);
  EXPECT_EQ(worker.WaitForJobEnd(), 0u);
  worker.SetJobStarted(false);
  EXPECT_EQ(Count("EndJob " + std::to_string(before + 1)), 1u);
  EXPECT_FALSE(worker.IsRawJobStarted());
  bool entry = false;
  for (const JobEntry& e : Entries()) entry = entry || (e.printerJobId == before + 1 && e.windowsJobId == 0);
  EXPECT_TRUE(entry);
}

TEST_F(PrintWorkerPrinter, CleaningWithTheAutomaticCard) { Clean(true); }

TEST_F(PrintWorkerPrinter, CleaningWithAManualCard) { Clean(false); }

TEST_F(PrintWorkerPrinter, SettingsGoToJ6Printers) { SubmitSettingsTo("J6.51.2-0", true); }

TEST_F(PrintWorkerPrinter, SettingsGoToK6Printers) { SubmitSettingsTo("K6.50.3-1", true); }

TEST_F(PrintWorkerPrinter, SettingsDoNotGoToOtherPrinters) { SubmitSettingsTo("Q7.18.1-0", false); }

namespace {

// One stripe read of a started job: the side and unit asked for, and the action the printer is
// asked to run for it, with its parameters as the journal lists them.
struct StripeRead {
  int side;
  bool secondUnit;
  std::string request;
};

// A printer with a second stripe module reads with the module's own action; one without reads
// with its first unit's action and selects the secondary head.
struct StripePrinter {
  const char* name;
  std::vector<std::string> options;
  std::vector<StripeRead> reads;
};

const StripePrinter kStripePrinters[] = {
    {"OneUnit",
     {},
     {{1, false, "SubmitAction MagStripeRead PageNumber=1"},
      {2, false, "SubmitAction MagStripeRead PageNumber=2"},
      {2, true, "SubmitAction MagStripeRead PageNumber=2 MagStripeHeadSelect=Secondary"}}},
    {"SecondModule",
     {"MagStripeModule"},
     {{1, false, "SubmitAction MagStripeRead PageNumber=1"},
      {1, true, "SubmitAction MagStripeModuleRead PageNumber=1"},
      {2, true, "SubmitAction MagStripeModuleRead PageNumber=2"}}},
};

void PrintTo(const StripePrinter& p, std::ostream* out) { *out << p.name; }

class StripeReads : public PrintWorkerPrinter, public ::testing::WithParamInterface<StripePrinter> {};

}  // namespace

TEST_P(StripeReads, GiveThePrintersTracksUnderTheMonitorsElementName) {
  StartAll(GetParam().options);
  ASSERT_TRUE(Eventually([&] { return tracker.MagstripeModule == (GetParam().options.empty() ? 0u : 1u); }));
  ASSERT_EQ(worker.StartJob(true, false, false, "1", "Default", ""), 0u);
  // The printer answers a "TOVLMagStripe:MagStripe" document; its start and end tag become
  // "magstripe", and the length is the changed text's. Nothing was encoded in this job: the
  // printer reads no track.
  const std::string expected = "<magstripe xmlns:TOVLMagStripe=\"urn:tovl:magstripe:2010-01-19\"></magstripe>";
  for (const StripeRead& read : GetParam().reads) {
    SCOPED_TRACE(read.request);
    printer.Log().Clear();
    char buffer[5000];
    std::memset(buffer, '#', sizeof buffer);
    std::uint32_t length = 0;
    ASSERT_EQ(worker.ReadMagStripe(buffer, sizeof buffer, &length, read.side, read.secondUnit), 0u);
    EXPECT_EQ(std::string(buffer, length), expected);
    EXPECT_EQ(buffer[length], '\0');
    EXPECT_EQ(JobRequests(), std::vector<std::string>{read.request});
    EXPECT_EQ(printer.Log().Count("TOVL2:RetrieveData"), 1u);
  }
  EXPECT_EQ(worker.WaitForJobEnd(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PrintWorkerPrinter, StripeReads, ::testing::ValuesIn(kStripePrinters),
                         [](const ::testing::TestParamInfo<StripePrinter>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PrintWorkerPrinter, RequestsWithoutAJobObject) {
  char buffer[5000] = {};
  std::uint32_t length = 0;
  CTovlMonitor idle;  // never started: no print job object
  EXPECT_EQ(idle.ReadMagStripe(buffer, sizeof buffer, &length, 1, false), CTovlMonitor::kNoPrintJob);
  EXPECT_EQ(idle.SubmitSettings("x", 1), CTovlMonitor::kNoPrintJob);
  EXPECT_EQ(idle.CleanPrinter(0, false, false, false), CTovlMonitor::kNoPrintJob);
  EXPECT_EQ(idle.EnableBarcodeRead(true), CTovlMonitor::kNoPrintJob);
  EXPECT_EQ(idle.EnableBarcodeRead(false), 0u);
}

TEST_F(PrintWorkerPrinter, AUsersAnswerReachesThePrinterForTheMessagesThatAskForIt) {
  StartAll();
  // A raw job runs: the tracker keeps the driver's messages pending while it does.
  worker.SetJobStarted(true);
  // A message pending for printer job 1234, and the user's answer to it as the notification
  // library sends it: the decision goes to the printer for the driver's messages that ask for one;
  // 506 and 517 only set the answer; another driver message drops the pending messages; a
  // document of another root is no answer.
  struct Case {
    std::string root;
    std::uint32_t action, message;
    const char* request;  // nullptr: nothing is sent
    int pendingAfter;     // -1: not looked at
  };
  const Case cases[] = {
      {"PrinterAction", 101, 510, "TOVL2:ResumeJob", -1},
      {"PrinterAction", 102, 512, "TOVL2:RestartJob", -1},
      {"PrinterAction", 100, 509, "TOVL2:CancelJob", -1},
      {"PrinterAction", 101, 506, nullptr, 1},
      {"PrinterAction", 101, 517, nullptr, 1},
      {"PrinterAction", 101, 504, nullptr, 0},
      {"Foo", 101, 510, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " " + std::to_string(c.action) + " " + std::to_string(c.message));
    {
      NotificationMessage pending{};
      pending.printerJobId = 1234;
      pending.messageNumber = static_cast<std::int32_t>(c.message);
      std::lock_guard<std::mutex> hold(tracker.messageMutex);
      tracker.pendingMessages->clear();
      tracker.pendingMessages->push_back(pending);
    }
    printer.Log().Clear();
    worker.ApplyPrinterAction("<?xml version=\"1.0\"?><!--printer command xml--><" + c.root + "><Action>" +
                                  std::to_string(c.action) + "</Action><PrinterJobID>1234</PrinterJobID><ErrorCode>" +
                                  std::to_string(c.message) + "</ErrorCode><PortName>" + win32::Utf16ToUtf8(port) +
                                  "</PortName></" + c.root + ">",
                              false);
    for (const char* op : {"TOVL2:ResumeJob", "TOVL2:RestartJob", "TOVL2:CancelJob"}) {
      const auto sent = printer.Log().Entries(op);
      ASSERT_EQ(sent.size(), c.request && std::string(op) == c.request ? 1u : 0u) << op;
      for (const auto& e : sent) {
        EXPECT_EQ(e.members.value("jobId", 0u), 1234u);
        EXPECT_EQ(e.members.value("client", std::string()), worker.ClientId());
      }
    }
    if (c.pendingAfter >= 0) {
      std::lock_guard<std::mutex> hold(tracker.messageMutex);
      EXPECT_EQ(tracker.pendingMessages->size(), static_cast<std::size_t>(c.pendingAfter));
    }
  }
  worker.SetJobStarted(false);
}

TEST_F(PrintWorkerPrinter, ARenameDeletesTheUserKeyAndKeepsTheClientId) {
  StartAll();
  const std::u16string userKey = u"Software\\Mirelda\\Orvanta\\" + queue;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, userKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string clientId = worker.ClientId();
  worker.DeleteUserPrinterKey(queue + u" renamed");
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, userKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(worker.PrinterName(), queue + u" renamed");
  std::string saved;
  ReadClientId(queue + u" renamed", saved);
  EXPECT_EQ(saved, clientId);
}

namespace {

void SetAnswerBound(int seconds) {
  WriteIniInt(GetConfigFilePath(CONFIG_FILE_VLQ07CONFIG), u"PrintWorker", u"UserAnswerTimeoutSeconds", seconds);
}

void Fault(emulator::PrinterEmulator& printer, const std::string& name, const std::string& operation, int remaining,
           nlohmann::json value = {}) {
  std::string error;
  ASSERT_TRUE(printer.Faults().Set(name, {remaining, operation, std::move(value)}, error)) << error;
}

}  // namespace

// The printer's refusals of a job id: "Job ID already in use" (600), for an id under which the
// printer still holds an open job of this client, and "Bad Job ID" (601).
struct RefusedJobId {
  const char* name;
  bool heldJob;  // true: the printer holds the id; false: it answers the fault once
};

void PrintTo(const RefusedJobId& r, std::ostream* out) { *out << r.name; }

class RefusedJobIds : public PrintWorkerPrinter, public ::testing::WithParamInterface<RefusedJobId> {};

TEST_P(RefusedJobIds, RenewTheClientId) {
  StartAll();
  const std::string before = worker.ClientId();
  const std::uint32_t first = WrapPrinterJobId(worker.PrinterJobId() + 1);
  const std::uint32_t renewed = WrapPrinterJobId(first + 100);
  if (GetParam().heldJob)
    ASSERT_EQ(printer.Model().StartJob(before, first, "", false, -1).kind, emulator::StartAnswer::Started);
  else
    Fault(printer, "soapFault", "TOVL2:StartJob3", 1, "Bad Job ID");
  Queue(TwoPanels(), cardstream::CardRecord(0));
  if (GetParam().heldJob) {
    // The printer takes the renewed start; its card waits until the held job is over.
    ASSERT_TRUE(Eventually([&] { return Count("StartJob3 " + std::to_string(renewed)) == 1; }));
    ASSERT_TRUE(printer.Model().EndJob(before, first));
  }
  ASSERT_TRUE(WaitForCount("EndJob", 1));
  std::vector<std::string> clients;
  for (const auto& e : printer.Log().Entries())
    if (e.operation == "TOVL2:StartJob3") clients.push_back(e.members.value("client", std::string()));
  ASSERT_GE(clients.size(), 2u);
  // Every start under the first id went with the old client id, the renewed one with the new.
  for (std::size_t i = 0; i + 1 < clients.size(); ++i) EXPECT_EQ(clients[i], before) << i;
  EXPECT_NE(clients.back(), before);
  EXPECT_EQ(worker.ClientId(), clients.back());
  std::string saved;
  ReadClientId(queue, saved);
  EXPECT_EQ(saved, clients.back());
  EXPECT_EQ(Count("StartJob3 " + std::to_string(first)), clients.size() - 1);
  EXPECT_EQ(Count("StartJob3 " + std::to_string(renewed)), 1u);
  EXPECT_EQ(Count("EndJob " + std::to_string(renewed)), 1u);
  EXPECT_EQ(Count("EndJob " + std::to_string(first)), 0u);
}

INSTANTIATE_TEST_SUITE_P(PrintWorkerPrinter, RefusedJobIds,
                         ::testing::Values(RefusedJobId{"JobIdInUse", true}, RefusedJobId{"BadJobId", false}),
                         [](const ::testing::TestParamInfo<RefusedJobId>& info) {
                           return std::string(info.param.name);
                         });

// A start refused as "Job ID already in use" started nothing of ours: the job the printer holds
// under that id is somebody else's, and no cancel goes to it, not even before the next job.
TEST_F(PrintWorkerPrinter, AJobHeldUnderARefusedIdIsNotCancelled) {
  StartAll();
  const std::string before = worker.ClientId();
  const std::uint32_t first = WrapPrinterJobId(worker.PrinterJobId() + 1);
  const std::uint32_t renewed = WrapPrinterJobId(first + 100);
  const std::uint32_t next = WrapPrinterJobId(renewed + 1);
  ASSERT_EQ(printer.Model().StartJob(before, first, "", false, -1).kind, emulator::StartAnswer::Started);
  Queue(TwoPanels(), cardstream::CardRecord(0), 81);
  ASSERT_TRUE(Eventually([&] { return Count("StartJob3 " + std::to_string(renewed)) == 1; }));
  ASSERT_TRUE(printer.Model().EndJob(before, first));
  ASSERT_TRUE(WaitForCount("EndJob " + std::to_string(renewed), 1));
  // The printer holds a job under that id again, now for the client id the worker has moved to.
  const std::string after = worker.ClientId();
  ASSERT_NE(after, before);
  ASSERT_EQ(printer.Model().StartJob(after, first, "", false, -1).kind, emulator::StartAnswer::Started);
  Queue(TwoPanels(), cardstream::CardRecord(0), 82);
  ASSERT_TRUE(Eventually([&] { return Count("StartJob3 " + std::to_string(next)) == 1; }));
  // Still open: ending it is taken.
  EXPECT_TRUE(printer.Model().EndJob(after, first));
  ASSERT_TRUE(WaitForCount("EndJob " + std::to_string(next), 1));
  EXPECT_EQ(Count("CancelJob"), 0u);
  EXPECT_EQ(Count("EndJob " + std::to_string(renewed)), 1u);
  EXPECT_EQ(Count("SubmitAction Pick"), 2u);
  EXPECT_EQ(Count("SubmitData image/png"), 4u);
  // The entry of the renewed start belongs to the card's Windows job; none is left under the refused id.
  bool renewedEntry = false;
  for (const JobEntry& e : Entries()) {
    EXPECT_NE(e.printerJobId, first);
    renewedEntry = renewedEntry || (e.printerJobId == renewed && e.windowsJobId == 81u);
  }
  EXPECT_TRUE(renewedEntry);
}

TEST_F(PrintWorkerPrinter, ARefusedJobIdIsRenewedThreeTimesAtMostThenGivesMessage500) {
  SetAnswerBound(60);
  StartAll();
  std::uint32_t id = WrapPrinterJobId(worker.PrinterJobId() + 1);
  Fault(printer, "soapFault", "TOVL2:StartJob3", -1, "Bad Job ID");
  Queue(TwoPanels(), cardstream::CardRecord(0), 75);
  ASSERT_TRUE(Eventually([&] { return Raised(500, 75); }, 60));
  ASSERT_TRUE(Eventually([&] { return capture.Contains("SubmitCard: result 601"); }, 60));
  // The first id and three renewed ones, each with a client id of its own.
  std::vector<std::string> starts, clients;
  for (const auto& e : printer.Log().Entries())
    if (e.operation == "TOVL2:StartJob3") {
      starts.push_back(Describe(e));
      clients.push_back(e.members.value("client", std::string()));
    }
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i, id = WrapPrinterJobId(id + 100)) expected.push_back("StartJob3 " + std::to_string(id));
  EXPECT_EQ(starts, expected);
  std::sort(clients.begin(), clients.end());
  EXPECT_EQ(std::unique(clients.begin(), clients.end()), clients.end());
  EXPECT_EQ(Count("SubmitData"), 0u);
}

namespace {

// A printer whose state refuses every job start, and what the worker makes of the refusal: the
// start's result and the message it raises for the card's Windows job.
struct StartRefusal {
  const char* name;
  int powerState, jobQueueState, lockState;
  int hoppers;               // the printer's input hoppers
  std::uint32_t cardHopper;  // the card's input hopper
  std::uint32_t result, message;
};

const StartRefusal kStartRefusals[] = {
    {"Unlocked", 0, 0, 1, 6, 1, 604, 507},       {"Shutdown", 3, 0, 0, 6, 1, 605, 508},
    {"QueueSuspended", 0, 1, 0, 6, 1, 606, 509}, {"QueueOffline", 0, 2, 0, 6, 1, 606, 509},
    {"NoSuchHopper", 0, 0, 0, 2, 3, 607, 520},
};

void PrintTo(const StartRefusal& r, std::ostream* out) { *out << r.name; }

class StartRefusals : public PrintWorkerPrinter, public ::testing::WithParamInterface<StartRefusal> {};

}  // namespace

TEST_P(StartRefusals, RaiseTheirMessageAndSendNothing) {
  const StartRefusal& r = GetParam();
  SetAnswerBound(60);
  adjustScenario = [&](emulator::Scenario& scenario) {
    scenario.powerState = r.powerState;
    scenario.jobQueueState = r.jobQueueState;
    scenario.lockState = r.lockState;
    scenario.hoppers = r.hoppers;
  };
  // A printer of card stocks names the input hopper in its job start, and refuses one it lacks.
  StartAll({"SixInputHopper", "CardStocks"});
  ASSERT_TRUE(Eventually([&] { return tracker.GetHopperKind() == 2; }));
  FilterpipelineData record = cardstream::CardRecord(0);
  record.inputHopperNumber = r.cardHopper;
  Queue(TwoPanels(), record, 74);
  ASSERT_TRUE(Eventually([&] { return Raised(r.message, 74); }, 60));
  ASSERT_TRUE(Eventually([&] { return capture.Contains("SubmitCard: result " + std::to_string(r.result)); }, 60));
  EXPECT_GE(Count("StartJob4"), 1u);
  EXPECT_EQ(Count("SubmitAction"), 0u);
  EXPECT_EQ(Count("SubmitData"), 0u);
  for (std::uint32_t other : {507u, 508u, 509u, 520u, 521u})
    if (other != r.message) EXPECT_FALSE(Raised(other, 74)) << other;
}

INSTANTIATE_TEST_SUITE_P(PrintWorkerPrinter, StartRefusals, ::testing::ValuesIn(kStartRefusals),
                         [](const ::testing::TestParamInfo<StartRefusal>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PrintWorkerPrinter, AnUnknownRefusalIsTriedOnceMoreThenGivesMessage500) {
  SetAnswerBound(60);
  StartAll();
  Fault(printer, "soapFault", "TOVL2:StartJob3", -1, "Out of order");
  const ULONGLONG start = GetTickCount64();
  Queue(TwoPanels(), cardstream::CardRecord(0), 55);
  ASSERT_TRUE(Eventually([&] { return Raised(500, 55); }));
  EXPECT_GE(GetTickCount64() - start, 30000u);  // the one retry waited 30 s of the clock
  ASSERT_TRUE(Eventually([&] { return capture.Contains("SubmitCard: result"); }));
  // Two starts of the print job object, each with its own 60 attempts.
  EXPECT_EQ(Count("StartJob3"), 2u * 60u);
  EXPECT_EQ(Count("SubmitData"), 0u);
  EXPECT_EQ(Count("EndJob"), 0u);
}

TEST_F(PrintWorkerPrinter, APrinterThatIsNotPoweredOnShowsMessage508AndTheWaitIsBounded) {
  SetAnswerBound(60);
  StartAll();
  ASSERT_TRUE(printer.Model().SetPowerState(3));
  Queue(TwoPanels(), cardstream::CardRecord(0), 56);
  ASSERT_TRUE(Eventually([&] { return Raised(508, 56); }, 60));
  ASSERT_TRUE(Eventually([&] { return capture.Contains("SubmitCard: result 605"); }, 60));
  EXPECT_TRUE(capture.Contains("no answer to message 508; taken as cancel") ||
              capture.Contains("message 508 could not be raised"));
  EXPECT_EQ(Count("SubmitData"), 0u);
}

TEST_F(PrintWorkerPrinter, APrinterWithoutAnAddressGetsMessage500) {
  useClock = std::make_unique<win32::ScopedClock>(clock);
  queue = u"Card Printer without address";
  port = u"IP_nowhere";
  porttest::AddTcpQueue(queue, port, u"");
  watcher = std::make_unique<CPortAddressWatcher>(port);
  worker.Start(queue, nullptr, watcher.get(), &tracker, nullptr);
  tracker.Start(queue, worker.PrinterAddress(), worker.ClientId(), watcher.get(), nullptr);
  ASSERT_TRUE(tracker.WaitUntilRunning());
  EXPECT_EQ(worker.PrinterAddress(), "0.0.0.0");
  EXPECT_EQ(worker.PrintJob(), nullptr);
  EXPECT_EQ(worker.StartJob(true, false, false, "1", "Default", ""), CTovlMonitor::kPrinterNotReachable);
  EXPECT_TRUE(capture.Contains("QueueUserMessage: message 500 for Windows job 0, printer job 0"));
}

TEST_F(PrintWorkerPrinter, OnlyTheUsersAnswerToTheAwaitedMessageEndsTheWait) {
  // The clock runs ahead while the worker waits: the bound is as long as it can be.
  SetAnswerBound(4000000);
  StartAll();
  ASSERT_TRUE(printer.Model().SetPowerState(3));
  auto raised = [&] {
    std::size_t n = 0;
    for (const auto& record : capture.Records())
      n += record.message.find("QueueUserMessage: message 508 for Windows job 57") != std::string::npos;
    return n;
  };
  auto answer = [&](std::uint32_t action, std::uint32_t message) {
    worker.ApplyPrinterAction("<?xml version=\"1.0\"?><PrinterAction><Action>" + std::to_string(action) +
                                  "</Action><PrinterJobID>" + std::to_string(worker.PrinterJobId()) +
                                  "</PrinterJobID><ErrorCode>" + std::to_string(message) +
                                  "</ErrorCode></PrinterAction>",
                              false);
  };
  Queue(TwoPanels(), cardstream::CardRecord(0), 57);
  ASSERT_TRUE(Eventually([&] { return raised() == 1; }, 60));
  const std::size_t starts = Count("StartJob3");
  answer(101, 509);  // another message's answer
  answer(5, 508);    // the box is still shown: no decision
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Count("StartJob3"), starts);
  EXPECT_FALSE(capture.Contains("SubmitCard: result"));
  answer(101, 508);  // resume: the start is tried again and refused again
  ASSERT_TRUE(Eventually([&] { return raised() == 2; }, 60));
  EXPECT_GT(Count("StartJob3"), starts);
  answer(100, 508);  // cancel
  ASSERT_TRUE(Eventually([&] { return capture.Contains("SubmitCard: result 605"); }, 60));
  EXPECT_FALSE(capture.Contains("no answer to message 508"));
}

TEST_F(PrintWorkerPrinter, ABlockingMessageRefusesEveryStart) {
  StartAll();
  {
    NotificationMessage blocking{};
    blocking.messageNumber = 103;
    std::lock_guard<std::mutex> hold(tracker.messageMutex);
    tracker.pendingMessages->push_back(blocking);
  }
  ASSERT_TRUE(tracker.HasBlockingMessage());
  EXPECT_EQ(worker.StartJob(true, false, false, "1", "Default", ""), 521u);
  Queue(TwoPanels(), cardstream::CardRecord(0), 58);
  ASSERT_TRUE(Eventually([&] { return capture.Contains("SubmitCard: result 521"); }));
  EXPECT_TRUE(JobRequests().empty());
}

TEST_F(PrintWorkerPrinter, InputHoppersOfASixHopperPrinter) {
  StartAll({"SixInputHopper"});
  ASSERT_TRUE(Eventually([&] { return tracker.GetHopperKind() == 2; }));
  struct Case {
    std::string text, hopper;
  };
  for (const Case& c : {Case{"r1", "r1"}, Case{"", "1"}, Case{"Exception", "Exception"}, Case{"0", "Exception"},
                        Case{"3", "3"}, Case{"9", "1"}})
    EXPECT_EQ(worker.SelectInputHopper(c.text), c.hopper) << c.text;
}

namespace {

// A luster image in the static image folder: none when depth is 0.
struct LusterImage {
  unsigned width = 0, height = 0;
  int depth = 0;
};

// One card against one printer: the printer's option words, product code and print ribbon, the
// card's panels, duplex sequence, sides and lamination stations, and the message the worker raises
// instead of starting a job (0: the card prints).
struct JobCheck {
  const char* name;
  std::vector<std::string> options;
  std::string productCode;
  std::uint32_t ribbon;
  std::vector<std::string> panels;
  int duplexSequence;
  bool twoSided;
  std::uint32_t station1, station2;
  LusterImage luster;
  std::uint32_t message;
  LusterImage backLuster = {};
};

const std::vector<std::string> kColor = {"Color.png", "K.png"};
const std::vector<std::string> kBlack = {"K.png"};
const std::string kA1 = "0000A1000";
const std::vector<std::string> kA1Options = {"DriverEnable"};
// A luster image of the right shape at 1 bit per pixel, and one of 24 bits.
const LusterImage kSoundLuster = {638, 1013, 1}, kDeepLuster = {638, 1013, 24};

const JobCheck kJobChecks[] = {
    // An enhanced print engine of the first kind without a laminator cannot take these ribbons.
    {"EnhancedEngineRibbon46", {"PrintEngineType4"}, "000000000", 0x01460001, kColor, 0, false, 0, 0, {}, 526},
    {"EnhancedEngineRibbon47", {"PrintEngineType4"}, "000000000", 0x01470001, kBlack, 0, false, 0, 0, {}, 526},
    {"EnhancedEngineOtherRibbon", {"PrintEngineType4"}, "000000000", 0x01010001, kColor, 0, false, 0, 0, {}, 0},
    {"OtherEngineRibbon46", {}, "000000000", 0x01460001, kColor, 0, false, 0, 0, {}, 0},
    {"EnhancedEngineWithLaminator",
     {"PrintEngineType4", "LaminatorL1Module"},
     "000000000",
     0x01460001,
     kColor,
     0,
     false,
     0,
     0,
     {},
     0},
    {"EnhancedEngineOfTheSecondKind",
     {"PrintEngineType4", "PrintEngineType3"},
     "000000000",
     0x01460001,
     kColor,
     0,
     false,
     0,
     0,
     {},
     0},
    // A colour panel on these ribbons of an A1 printer needs a topcoat or a lamination.
    {"ColorWithoutCoating", kA1Options, kA1, 0x11450001, kColor, 0, false, 0, 0, {}, 523},
    {"ColorWithoutCoating48", kA1Options, kA1, 0x11480001, kColor, 0, false, 0, 0, {}, 523},
    {"DuplexSequence7", kA1Options, kA1, 0x11450001, kColor, 7, false, 0, 0, {}, 0},
    {"DuplexSequence13", kA1Options, kA1, 0x11450001, kColor, 13, false, 0, 0, {}, 0},
    {"NoColorPanel", kA1Options, kA1, 0x11450001, kBlack, 0, false, 0, 0, {}, 0},
    {"Topcoat", kA1Options, kA1, 0x11450001, {"Color.png", "Topcoat.png"}, 0, false, 0, 0, {}, 0},
    {"Topcoat2", kA1Options, kA1, 0x11450001, {"Color.png", "Topcoat2.png"}, 0, false, 0, 0, {}, 0},
    {"NotAnA1Model", {}, "000000000", 0x11450001, kColor, 0, false, 0, 0, {}, 0},
    {"OtherRibbonOfA1", kA1Options, kA1, 0x01010001, kColor, 0, false, 0, 0, {}, 0},
    // The lamination stations of a single-sided card: any value laminates.
    {"SingleSidedStations00", kA1Options, kA1, 0x11450001, kColor, 0, false, 0, 0, {}, 523},
    {"SingleSidedStations05", kA1Options, kA1, 0x11450001, kColor, 0, false, 0, 5, {}, 0},
    // Of a two-sided card: a station of value 1, 3 or 4 laminates with duplex sequence 0 or a
    // station of value 2 or 3.
    {"TwoSidedStations10Sequence0", kA1Options, kA1, 0x11450001, kColor, 0, true, 1, 0, {}, 0},
    {"TwoSidedStations10Sequence2", kA1Options, kA1, 0x11450001, kColor, 2, true, 1, 0, {}, 523},
    {"TwoSidedStations12", kA1Options, kA1, 0x11450001, kColor, 2, true, 1, 2, {}, 0},
    {"TwoSidedStations43", kA1Options, kA1, 0x11450001, kColor, 2, true, 4, 3, {}, 0},
    {"TwoSidedStations20", kA1Options, kA1, 0x11450001, kColor, 0, true, 2, 0, {}, 523},
    // An A1 printer without the option word that enables this driver.
    {"DriverNotEnabled", {}, kA1, 0x01010001, kColor, 0, false, 0, 0, {}, 518},
    // The front luster image of a luster ribbon.
    {"LusterImageSound", kA1Options, kA1, 0x01450001, kColor, 0, false, 0, 0, {638, 1013, 1}, 0},
    {"LusterImageNotOneBit", kA1Options, kA1, 0x01450001, kColor, 0, false, 0, 0, {638, 1013, 24}, 527},
    {"LusterImageLandscape", kA1Options, kA1, 0x01480001, kColor, 0, false, 0, 0, {1013, 638, 1}, 528},
    {"LusterImageWrongSize", kA1Options, kA1, 0x01450001, kColor, 0, false, 0, 0, {600, 1000, 1}, 529},
    {"LusterImageTall", kA1Options, kA1, 0x01450001, kColor, 0, false, 0, 0, {638, 2000, 1}, 0},
    {"LusterImageNotALusterRibbon", kA1Options, kA1, 0x01010001, kColor, 0, false, 0, 0, {638, 1013, 24}, 0},
    // The back luster image is checked after a sound front image, or without one.
    {"BackLusterImageSound", kA1Options, kA1, 0x01480001, kColor, 0, false, 0, 0, kSoundLuster, 0, {600, 1013, 1}},
    {"BackLusterImageNotOneBit", kA1Options, kA1, 0x01450001, kColor, 0, false, 0, 0, kSoundLuster, 527, kDeepLuster},
    {"BackLusterImageLandscape", kA1Options, kA1, 0x01450001, kColor, 0, false, 0, 0, {}, 528, {1013, 638, 1}},
    {"BackLusterImageWrongSize",
     kA1Options,
     kA1,
     0x01480001,
     kColor,
     0,
     false,
     0,
     0,
     kSoundLuster,
     529,
     {600, 1000, 1}},
    {"BackLusterImageNotALusterRibbon", kA1Options, kA1, 0x01010001, kColor, 0, false, 0, 0, {}, 0, {1013, 638, 1}},
};

void PrintTo(const JobCheck& c, std::ostream* out) { *out << c.name; }

class ChecksBeforeAJob : public PrintWorkerPrinter, public ::testing::WithParamInterface<JobCheck> {};

}  // namespace

TEST_P(ChecksBeforeAJob, RaiseTheirMessageOrPrint) {
  const JobCheck& c = GetParam();
  const std::string folder = win32::MachineRoot() + "/c/ProgramData/Mirelda/Orvanta/StaticImages";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::pair<LusterImage, const char*> images[] = {{c.luster, "frontLusterImage.png"},
                                                        {c.backLuster, "backLusterImage.png"}};
  for (const auto& [image, name] : images)
    if (image.depth != 0)
      std::ofstream(folder + "/" + name, std::ios::binary)
          << cardstream::PanelPng(image.width, image.height, image.depth);
  adjustScenario = [&](emulator::Scenario& scenario) {
    scenario.identity.serializations.push_back({"ProductCode", c.productCode});
    scenario.supplies.front().supplyCode = c.ribbon;
  };
  StartAll(c.options);
  ASSERT_TRUE(Eventually([&] { return tracker.printRibbon.typeCode == c.ribbon; }));

  FilterpipelineData record = cardstream::CardRecord(0, 0, c.twoSided, !c.twoSided);
  record.station1Setting = c.station1;
  record.station2Setting = c.station2;
  Queue(cardstream::SimplePackage(c.panels, c.duplexSequence), record, 70);
  if (c.twoSided) {
    FilterpipelineData back = cardstream::CardRecord(0, 1, true, true);
    back.station1Setting = c.station1;
    back.station2Setting = c.station2;
    Queue(cardstream::SimplePackage(kBlack, c.duplexSequence), back, 70);
  }
  if (c.message != 0) {
    ASSERT_TRUE(Eventually([&] { return Raised(c.message, 70); }));
    EXPECT_TRUE(JobRequests().empty());
  } else {
    ASSERT_TRUE(WaitForCount("EndJob", 1));
    EXPECT_EQ(Count("StartJob"), 1u);
    for (std::uint32_t message : {518u, 523u, 526u, 527u, 528u, 529u}) EXPECT_FALSE(Raised(message, 70)) << message;
  }
  // The images are looked at only for a luster ribbon (the table's back images come with no front
  // image or a sound one).
  const bool lusterRibbon = c.ribbon == 0x01450001 || c.ribbon == 0x01480001;
  for (const auto& [image, name] : images)
    if (image.depth != 0)
      EXPECT_EQ(capture.Contains(std::string(name) + ": " + std::to_string(image.depth) + " bits per pixel"),
                lusterRibbon)
          << name;
}

INSTANTIATE_TEST_SUITE_P(PrintWorkerPrinter, ChecksBeforeAJob, ::testing::ValuesIn(kJobChecks),
                         [](const ::testing::TestParamInfo<JobCheck>& info) { return std::string(info.param.name); });

TEST_F(PrintWorkerPrinter, EachSideOfATwoSidedCardCarriesItsOwnLusterImage) {
  // A luster ribbon on an A1 printer: the fluorescent panel of each side is sent as that side's
  // luster image, whatever the package holds for it.
  const std::string folder = win32::MachineRoot() + "/c/ProgramData/Mirelda/Orvanta/StaticImages";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string front = cardstream::PanelPng(638, 1013, 1, 0x20), back = cardstream::PanelPng(600, 1013, 1, 0xE0);
  std::ofstream(folder + "/frontLusterImage.png", std::ios::binary) << front;
  std::ofstream(folder + "/backLusterImage.png", std::ios::binary) << back;
  adjustScenario = [&](emulator::Scenario& scenario) {
    scenario.identity.serializations.push_back({"ProductCode", kA1});
    scenario.supplies.front().supplyCode = 0x01450001;
  };
  StartAll(kA1Options);
  ASSERT_TRUE(Eventually([&] { return tracker.printRibbon.typeCode == 0x01450001u; }));

  Queue(cardstream::SimplePackage({"Color.png", "K.png", "UV.png"}), cardstream::CardRecord(0, 0, true, false), 73);
  Queue(cardstream::SimplePackage({"K.png", "UV.png"}), cardstream::CardRecord(0, 1, true, true), 73);
  ASSERT_TRUE(WaitForCount("EndJob", 1));
  EXPECT_EQ(Count("StartJob"), 1u);
  EXPECT_EQ(Count("SubmitAction Fluorescent"), 2u);

  // The printer's card: one per side, its fluorescent panel the side's own image.
  std::vector<fs::path> cards;
  for (const auto& entry : fs::directory_iterator(printer.OutputFolder()))
    if (entry.is_directory() && entry.path().filename().string().rfind("card-", 0) == 0) cards.push_back(entry.path());
  ASSERT_EQ(cards.size(), 1u);
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(cards[0] / "front" / "Fluorescent.png"), front);
  EXPECT_EQ(read(cards[0] / "back" / "Fluorescent.png"), back);
  ASSERT_TRUE(
      Eventually([&] { return read(cards[0] / "summary.json").find("\"ejected\": true") != std::string::npos; }));
  const std::string summary = read(cards[0] / "summary.json");
  for (const char* file : {"front/Fluorescent.png", "back/Fluorescent.png"})
    EXPECT_NE(summary.find(std::string("\"") + file + "\""), std::string::npos) << file << "\n" << summary;
  for (std::uint32_t message : {518u, 524u, 527u, 528u, 529u}) EXPECT_FALSE(Raised(message, 73)) << message;
}

TEST_F(PrintWorkerPrinter, ARefusalWhileAnotherMessageIsPendingShowsItsOwnMessageOnceThatOneClears) {
  SetAnswerBound(4000000);
  adjustScenario = [](emulator::Scenario& scenario) { scenario.supplies.front().supplyCode = 0x01460001; };
  StartAll({"PrintEngineType4"});
  ASSERT_TRUE(Eventually([&] { return tracker.printRibbon.typeCode == 0x01460001; }));
  auto pendingNumbers = [&] {
    std::vector<std::int32_t> numbers;
    std::lock_guard<std::mutex> hold(tracker.messageMutex);
    for (const NotificationMessage& m : *tracker.pendingMessages) numbers.push_back(m.messageNumber);
    return numbers;
  };
  {
    NotificationMessage other{};
    other.messageNumber = 504;
    std::lock_guard<std::mutex> hold(tracker.messageMutex);
    tracker.pendingMessages->push_back(other);
  }
  auto tries = [&] {
    std::size_t n = 0;
    for (const auto& record : capture.Records())
      n += record.message.find("QueueUserMessage: message 526 for Windows job 71") != std::string::npos;
    return n;
  };
  Queue(TwoPanels(), cardstream::CardRecord(0), 71);
  // The refusal keeps being offered while the other message is pending.
  ASSERT_TRUE(Eventually([&] { return tries() >= 2; }));
  EXPECT_EQ(pendingNumbers(), std::vector<std::int32_t>{504});
  {
    std::lock_guard<std::mutex> hold(tracker.messageMutex);
    tracker.pendingMessages->clear();
  }
  ASSERT_TRUE(Eventually([&] { return pendingNumbers() == std::vector<std::int32_t>{526}; }));
  EXPECT_FALSE(capture.Contains("message 526 could not be raised"));
  EXPECT_TRUE(JobRequests().empty());
}

// A printer that refuses the start as unlocked (604) while another message is pending shows no
// message of its own: the worker tries again, seconds apart on the clock rather than at once, and
// prints the card once the refusal clears, or gives up the start when it is told to stop.
struct BusyRefusal {
  const char* name;
  bool clears;  // true: the printer takes the start again; false: the worker is stopped meanwhile
};

void PrintTo(const BusyRefusal& r, std::ostream* out) { *out << r.name; }

class BusyRefusals : public PrintWorkerPrinter, public ::testing::WithParamInterface<BusyRefusal> {};

TEST_P(BusyRefusals, AreTriedAgainAfterAPause) {
  SetAnswerBound(4000000);
  adjustScenario = [](emulator::Scenario& scenario) { scenario.lockState = 1; };
  StartAll();
  {
    NotificationMessage other{};
    other.messageNumber = 504;
    std::lock_guard<std::mutex> hold(tracker.messageMutex);
    tracker.pendingMessages->push_back(other);
  }
  auto starts = [&] { return Count("StartJob3"); };
  Queue(TwoPanels(), cardstream::CardRecord(0), 83);
  ASSERT_TRUE(Eventually([&] { return starts() >= 1; }));
  const ULONGLONG from = GetTickCount64();
  const std::size_t before = starts();
  ASSERT_TRUE(Eventually([&] { return starts() >= before + 4; }));
  const std::size_t made = starts() - before;
  const ULONGLONG span = GetTickCount64() - from;
  // At least a second of the clock between two starts.
  EXPECT_LE(made, span / 1000 + 1) << made << " starts in " << span << " ms";
  EXPECT_FALSE(Raised(507, 83));
  if (GetParam().clears) {
    std::string error;
    ASSERT_TRUE(printer.Model().UpdateStates(nlohmann::json{{"lockState", 0}}, error)) << error;
    ASSERT_TRUE(WaitForCount("EndJob", 1));
    EXPECT_EQ(Count("EndJob"), 1u);
    EXPECT_EQ(Count("SubmitAction Pick"), 1u);
    EXPECT_EQ(Count("SubmitData image/png"), 2u);
  } else {
    worker.Stop();
    EXPECT_TRUE(worker.HasExited());
    EXPECT_TRUE(capture.Contains("SubmitCard: result 604"));
    EXPECT_EQ(Count("SubmitAction"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PrintWorkerPrinter, BusyRefusals,
                         ::testing::Values(BusyRefusal{"PrintOnceTheRefusalClears", true},
                                           BusyRefusal{"EndOnStop", false}),
                         [](const ::testing::TestParamInfo<BusyRefusal>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PrintWorkerPrinter, AUserInterfaceThatDoesNotMatchTheMonitorIsReportedBeforeTheDriverEnablement) {
  monitortest::InstallUiModule(false);
  adjustScenario = [](emulator::Scenario& scenario) {
    scenario.identity.serializations.push_back({"ProductCode", "0000A1000"});
  };
  StartAll();
  ASSERT_TRUE(Eventually([&] { return tracker.IsA1Model(); }));
  Queue(TwoPanels(), cardstream::CardRecord(0), 72);
  ASSERT_TRUE(Eventually([&] { return Raised(524, 72); }));
  EXPECT_FALSE(Raised(518, 72));
  EXPECT_TRUE(JobRequests().empty());
}
