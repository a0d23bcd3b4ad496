// The state tracker against the printer emulator on the test's own loopback address, over a
// Standard TCP/IP port and once over a USB port: the start, the monitoring run of a busy printer,
// a printer that goes away mid-job, the drain after the port stopped, Windows jobs in the print
// system's store, and the mapping of what the emulator reports.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "ClientId.h"
#include "Journal.h"
#include "MonitorTests_testhelper.h"
#include "PortAddressWatcher.h"
#include "PortHelpers_testhelper.h"
#include "PrinterModel.h"
#include "PrinterStateTracker.h"
#include "TestPrinter_testhelper.h"
#include "UsbPort_testhelper.h"
#include "common/files/ConfigFile.h"
#include "spooler/SpoolerStore.h"
#include "testsupport/TestRoot.h"
#include "win32/FakeClock.h"
#include "win32/WideText.h"

namespace {

constexpr char16_t kNetworkQueue[] = u"Orvanta Network";

using monitortest::Eventually;

emulator::EmulatorOptions Options(emulator::Scenario scenario = emulator::DefaultScenario()) {
  emulator::EmulatorOptions o;
  o.httpsPort = -1;
  scenario.actionMilliseconds = 1;
  o.scenario = std::move(scenario);
  return o;
}

// A network port of the driver whose printer is the emulator, and the tracker of that port.
struct NetworkPort {
  emulatortest::TestPrinter printer;
  std::string address;
  std::string clientId;
  std::unique_ptr<CPortAddressWatcher> watcher;
  CPrinterStateTracker tracker;

  explicit NetworkPort(emulator::EmulatorOptions options = Options()) : printer(std::move(options)) {
    std::filesystem::create_directories(testsupport::TestMachineRoot() + "/c/ProgramData/Mirelda/Orvanta");
    address = printer.Options().address;
    porttest::AddTcpQueue(kNetworkQueue, u"IP_Tracker", u"");
    porttest::SetPortValue(u"IP_Tracker", u"HostName", win32::Utf8ToUtf16(address));
    watcher = std::make_unique<CPortAddressWatcher>(u"IP_Tracker");
    GetClientId(kNetworkQueue, clientId, true);
  }
  ~NetworkPort() {
    tracker.Stop();
    if (watcher) watcher->StopWatching();
  }
  void Start() { tracker.Start(kNetworkQueue, address, clientId, watcher.get(), nullptr); }
  // Waits until the tracker's monitoring run has ended.
  bool RunEnded() {
    return Eventually([this] { return !tracker.statusOk; });
  }
  // Waits until the first monitoring run after the start has ended: it read the printer twice
  // (the full read, then one pass), each after the start's own read.
  bool FirstRunEnded() {
    return Eventually([this] { return Polls().size() >= 3 && !tracker.statusOk; });
  }
  std::vector<emulator::JournalEntry> Polls() { return printer.Log().Entries("TOVL2:WaitForStatus2"); }
};

// Moves a blocking clock on in half-second steps while the call runs, until it has returned.
template <class Future>
void Drive(win32::ManualClock& clock, Future& call) {
  while (call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    if (clock.Waiters() > 0) clock.Advance(500);
  call.get();
}

JobEntry Job(std::uint32_t printerJobId, std::uint32_t windowsJobId) {
  JobEntry e;
  e.printerJobId = printerJobId;
  e.windowsJobId = windowsJobId;
  return e;
}

TEST(TrackerPrinter, StartReadsThePrinterOnceThenTheFirstRunFollowsItUntilIdle) {
  // The real clock: the start's five seconds pass as they are.
  NetworkPort port;
  const ULONGLONG before = GetTickCount64();
  port.Start();
  EXPECT_GE(GetTickCount64() - before, 5000u);
  EXPECT_TRUE(port.tracker.IsRunning());

  std::vector<emulator::JournalEntry> entries = port.printer.Log().Entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_NE(entries[0].operation.find("DiscoverPrinter"), std::string::npos);
  auto firstPoll = std::find_if(entries.begin(), entries.end(),
                                [](const emulator::JournalEntry& e) { return e.operation == "TOVL2:WaitForStatus2"; });
  ASSERT_NE(firstPoll, entries.end());
  EXPECT_EQ(firstPoll->members["maxSeconds"], 0);
  EXPECT_EQ(firstPoll->members["minConditionMarker"], 0);

  // The first run reads the printer and ends: nothing to follow.
  EXPECT_TRUE(port.FirstRunEnded());
  // What the emulator's default printer reports, in the tracker's terms.
  EXPECT_EQ(port.tracker.firmwareVersion, u"K6.51.2-0");
  EXPECT_EQ(port.tracker.serialNumber, u"CX7-000001");
  EXPECT_EQ(port.tracker.productCode, u"CX7000100");
  EXPECT_EQ(port.tracker.modelName, u"CX-7 Card Printer");
  EXPECT_EQ(port.tracker.PrintEngine, 1u);
  EXPECT_EQ(port.tracker.protocolKind, 2u);
  EXPECT_EQ(port.tracker.printRibbon.typeCode, 0x01010001u);
  EXPECT_EQ(port.tracker.printRibbon.serialNumber, u"RIB-0001");
  EXPECT_EQ(port.tracker.retransferFilm.typeCode, 0x09810001u);
  EXPECT_EQ(port.tracker.colorProfiles, u"TrueColor (ICC) | Legacy PV/KW | Legacy PV wLUT | Vivid | Adobe RGB");
  EXPECT_EQ(port.tracker.printerState, PRINTER__Idle);

  port.tracker.Stop();
  EXPECT_FALSE(port.tracker.IsRunning());
  port.tracker.Stop();
  EXPECT_EQ(CPrinterStateTracker::LivePrinterObjects(), 0);
}

TEST(TrackerPrinter, WithoutAnAddressThereIsNoPrinterObjectAndNoTraffic) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  for (const char* address : {"0.0.0.0", ""}) {
    NetworkPort port;
    port.tracker.Start(kNetworkQueue, address, port.clientId, nullptr, nullptr);
    EXPECT_TRUE(port.tracker.IsRunning());
    EXPECT_EQ(port.tracker.CurrentPrinter(), nullptr);
    EXPECT_FALSE(port.tracker.EnsureStatus());
    EXPECT_FALSE(port.tracker.UpdateStatus(0, true, true));
    port.tracker.Stop();
    EXPECT_TRUE(port.printer.Log().Entries().empty()) << port.printer.Log().Dump();
  }
  // Never started: a stop does nothing.
  CPrinterStateTracker idle;
  idle.Stop();
  EXPECT_EQ(CPrinterStateTracker::LivePrinterObjects(), 0);
}

TEST(TrackerPrinter, SilentModeIsOnOnlyForOne) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  const std::u16string key = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
  for (auto [value, silent] : {std::pair{DWORD{1}, 1u}, {DWORD{2}, 0u}, {DWORD{0xFFFF}, 0u}}) {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"VLQ07SilentMode", REG_DWORD, &value, sizeof value);
    CPrinterStateTracker t;
    t.Start(u"Silent Queue", "0.0.0.0", "", nullptr, nullptr);
    EXPECT_EQ(t.silentMode, silent) << value;
    t.Stop();
  }
  HKEY printers = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &printers), ERROR_SUCCESS);
  RegDeleteValueW(printers, u"VLQ07SilentMode");
  RegCloseKey(printers);
  CPrinterStateTracker t;
  t.Start(u"Silent Queue", "0.0.0.0", "", nullptr, nullptr);
  EXPECT_EQ(t.silentMode, 0u);
  t.Stop();
}

// A busy printer: the run long-polls from the marker of the answer before, without sleeping
// between good reads, and ends once the printer has nothing more.
TEST(TrackerPrinter, ABusyPrinterIsFollowedWithLongPollsUntilItsJobsEnd) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  NetworkPort port;
  port.printer.Model().StartJob("other client", 4321, "Group01", false, -1);
  port.Start();
  ASSERT_TRUE(Eventually([&] { return port.Polls().size() >= 3; }));
  const ULONGLONG tick = GetTickCount64();
  const std::uint32_t marker = port.printer.Model().RaiseCondition([] {
    emulator::ConditionRecord c;
    c.code = 150;
    c.severity = 4;
    return c;
  }());
  ASSERT_TRUE(Eventually([&] {
    for (const auto& poll : port.Polls())
      if (poll.members["minConditionMarker"] == marker + 1) return true;
    return false;
  })) << port.printer.Log().Dump();
  EXPECT_EQ(GetTickCount64(), tick) << "no sleep between good reads";
  std::uint32_t previous = 0;
  for (const auto& poll : port.Polls()) {
    const std::uint32_t min = poll.members["minConditionMarker"];
    EXPECT_GE(min, previous);
    previous = min;
    EXPECT_LE(poll.members["maxSeconds"].get<int>(), 5);
  }
  EXPECT_TRUE(port.tracker.statusOk);

  port.printer.Model().CancelJob("other client", 4321);
  EXPECT_TRUE(port.RunEnded());
  EXPECT_FALSE(port.tracker.IsBusy());
}

// The printer goes away while a job of the port is open: each pass costs 5000 and 1000 ms, the
// printer is Shutdown, and on its return the printer information is read first.
TEST(TrackerPrinter, APrinterThatGoesAwayIsRetriedAndReadAgainFromItsInformation) {
  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  NetworkPort port;
  auto start = std::async(std::launch::async, [&] { port.Start(); });
  Drive(clock, start);
  JobEntry job = Job(1234, 0);
  port.tracker.AddJob(&job);  // an open job: the run goes on
  ASSERT_TRUE(Eventually([&] { return port.Polls().size() >= 3; }));

  // Threads that wait on the clock all along (their waits end far away).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t others = clock.Waiters();
  port.printer.Stop();
  std::vector<ULONGLONG> sleeps;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(clock.WaitForWaiters(others + 1, 20000));
    const ULONGLONG before = GetTickCount64();
    clock.AdvanceToNextDeadline();
    sleeps.push_back(GetTickCount64() - before);
  }
  EXPECT_EQ(port.tracker.printerState, PRINTER__Shutdown);
  EXPECT_FALSE(port.tracker.statusOk);
  // 5000 after the failed read, 1000 at the end of the pass.
  EXPECT_EQ(sleeps[2] + sleeps[3], 6000u);
  EXPECT_EQ(sleeps[4] + sleeps[5], 6000u);

  port.printer.Start(Options());
  ASSERT_TRUE(Eventually(
      [&] {
        if (clock.Waiters() > others) clock.AdvanceToNextDeadline();
        return port.tracker.statusOk.load();
      },
      30))
      << port.printer.Log().Dump();
  std::vector<emulator::JournalEntry> entries = port.printer.Log().Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_NE(entries[0].operation.find("DiscoverPrinter"), std::string::npos);
  EXPECT_EQ(port.tracker.printerState, PRINTER__Idle);
  port.tracker.jobList->SetEntryResult(1234, 0, 0);
  auto stop = std::async(std::launch::async, [&] { port.tracker.Stop(); });
  Drive(clock, stop);
}

// After the port stopped, the run reads on every 5000 ms while a printer job of this port is
// unfinished; jobs of other clients do not hold it.
TEST(TrackerPrinter, AStoppedPortDrainsItsOwnJobsOnly) {
  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  NetworkPort port;
  port.printer.Model().StartJob(port.clientId, 1001, "Group01", false, -1);
  port.printer.Model().StartJob("another computer", 2002, "Group01", false, -1);
  auto start = std::async(std::launch::async, [&] { port.Start(); });
  Drive(clock, start);
  JobEntry job = Job(1001, 0);
  port.tracker.AddJob(&job);
  ASSERT_TRUE(Eventually([&] { return port.Polls().size() >= 3; }));

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t others = clock.Waiters();
  auto stop = std::async(std::launch::async, [&] { port.tracker.Stop(); });
  // The stop waits in one-second steps; the run sleeps 5000 ms between reads.
  ASSERT_TRUE(clock.WaitForWaiters(others + 2, 20000));
  const std::size_t pollsWhileSleeping = port.Polls().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(port.Polls().size(), pollsWhileSleeping);
  clock.Advance(5000);
  ASSERT_TRUE(Eventually([&] { return port.Polls().size() > pollsWhileSleeping; }));

  port.printer.Model().EndJob(port.clientId, 1001);
  Drive(clock, stop);
  EXPECT_FALSE(port.tracker.IsRunning());
}

TEST(TrackerPrinter, TheDrainAfterAStopIsBounded) {
  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  NetworkPort port;
  port.printer.Model().SetHoldCap(0);
  port.printer.Model().StartJob(port.clientId, 1001, "Group01", false, -1);  // never ends
  auto start = std::async(std::launch::async, [&] { port.Start(); });
  Drive(clock, start);
  JobEntry job = Job(1001, 0);
  port.tracker.AddJob(&job);
  ASSERT_TRUE(Eventually([&] { return port.Polls().size() >= 3; }));
  const ULONGLONG stopped = GetTickCount64();
  auto stop = std::async(std::launch::async, [&] { port.tracker.Stop(); });
  Drive(clock, stop);
  const ULONGLONG drained = GetTickCount64() - stopped;
  EXPECT_GE(drained, 60000u);
  EXPECT_LE(drained, 70000u);
}

// A Windows job whose printer job was cancelled ends with an error in the store's history and
// stops keeping the tracker busy.
TEST(TrackerPrinter, AFailedPrinterJobEndsItsWindowsJobWithAnError) {
  // The real clock: the start's five seconds pass as they are.
  NetworkPort port;
  port.Start();
  spooler::JobRecord windowsJob;
  windowsJob.printer = kNetworkQueue;
  windowsJob.document = u"Card";
  windowsJob.status = JOB_STATUS_PRINTING | JOB_STATUS_PRINTED;
  windowsJob.stage = spooler::JobStage::kPrinted;
  ASSERT_EQ(spooler::SpoolerStore::AddJob(windowsJob), static_cast<DWORD>(ERROR_SUCCESS));

  port.printer.Model().StartJob(port.clientId, 1500, "Group01", false, -1);
  JobEntry job = Job(1500, windowsJob.id);
  port.tracker.AddJob(&job);
  port.printer.Model().CancelJob(port.clientId, 1500);
  ASSERT_TRUE(Eventually([&] { return !port.tracker.jobList->HasUnfinishedEntry(1500); }));
  port.tracker.FlagPrinterJob(windowsJob.id);
  // The tracker's own run may be the one that ends it.
  spooler::JobOutcome outcome;
  ASSERT_TRUE(
      Eventually([&] { return spooler::SpoolerStore::GetJobOutcome(windowsJob.id, outcome) == ERROR_SUCCESS; }));
  EXPECT_EQ(outcome.status & JOB_STATUS_ERROR, JOB_STATUS_ERROR);
  EXPECT_EQ(outcome.status & JOB_STATUS_PRINTED, 0u);
  EXPECT_FALSE(port.tracker.IsBusy());
}

// What the printer reports of its options, supplies, counters and events, mapped by the tracker.
TEST(TrackerPrinter, CountersAndEventsOfThePrinter) {
  // The real clock: the start's five seconds pass as they are.
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.completionEvents = true;
  scenario.identity.options.push_back("KioskSupport");
  NetworkPort port(Options(scenario));
  const std::string barcode(150, 'B');
  port.printer.Model().ScriptRetrieveData("LaminatorReadBarCode", barcode);
  port.Start();
  ASSERT_TRUE(port.FirstRunEnded());  // the first run maps the information again
  EXPECT_EQ(port.tracker.Kiosk, 1u);
  EXPECT_TRUE(port.tracker.notifiesCompletion);

  emulator::PrinterModel& model = port.printer.Model();
  const std::string& client = port.clientId;
  JobEntry job = Job(2468, 0);
  port.tracker.AddJob(&job);
  port.tracker.parkActionId = 3;
  port.tracker.SetBarcodeReadWait(true);
  model.StartJob(client, 2468, "Group01", false, -1);
  model.SubmitAction(client, 2468, 1, "Pick", {{"InputHopperNumber", "2"}});
  model.SubmitAction(client, 2468, 2, "LaminatorReadBarCode", {});
  model.SubmitAction(client, 2468, 3, "Park", {});
  model.SubmitAction(client, 2468, 4, "Dispense", {});
  model.SubmitAction(client, 2468, 5, "Eject", {});
  auto entry = [&] {
    JobEntry e;
    port.tracker.jobList->CopyEntry(2468, e);
    return e;
  };
  ASSERT_TRUE(Eventually([&] { return entry().kioskStatus == 1; })) << port.printer.Log().Dump();
  JobEntry e = entry();
  EXPECT_TRUE(e.picked);
  EXPECT_TRUE(e.parked);
  EXPECT_TRUE(e.hasJobData);
  EXPECT_EQ(e.jobData, barcode);
  EXPECT_FALSE(port.tracker.barcodeReadWait);
  EXPECT_GE(port.printer.Log().Count("TOVL2:RetrieveData"), 1u);

  model.EndJob(client, 2468);
  ASSERT_TRUE(Eventually([&] { return !port.tracker.jobList->HasUnfinishedEntry(2468); }));
  EXPECT_EQ(entry().result, 0u);
  ASSERT_TRUE(port.tracker.UpdateStatus(0, true, false));
  EXPECT_EQ(port.tracker.counters[kCardsPickedInputHopper2], 1u);
  EXPECT_EQ(port.tracker.counters[krCardsPickedInputHopper2], 1u);
  EXPECT_EQ(port.tracker.counters[kCardsExitedMainHopper], 1u);
  EXPECT_EQ(port.tracker.counters[kGoodCards], 1u);
  EXPECT_EQ(port.tracker.counters[kCardsPickedInputHopper1], 0u);
}

// The mapping of a scenario's option words, versions and supplies, and the settings it writes.
TEST(TrackerPrinter, OptionsAndSuppliesOfAScenario) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.identity.model = "LZ560 Retransfer";
  scenario.identity.options = {"TOVL2",         "AutoDuplex",       "MagStripeISO",
                               "SmartCard",     "SmartCardTunnel",  "PrintEngineType3",
                               "ExceptionSlot", "ThreeInputHopper", "LaminatorL1Module"};
  scenario.identity.versions = {{"AppVersion", "Q7.18.2-0"}, {"EmbossAppVersion", "E1"}};
  scenario.identity.serializations = {{"SerialNumber", "S-9"}, {"ProductCode", "0000a1777"}};
  emulator::SupplyRecord ribbon;
  ribbon.module = "PRINTER-RIBBON";
  ribbon.supplyCode = 0x1450001;
  emulator::SupplyRecord topper;
  topper.module = "embosser-topperfoil";
  topper.supplyCode = 0x3020000;
  emulator::SupplyRecord unknown;
  unknown.module = "Mystery-Module";
  unknown.supplyCode = 77;
  scenario.supplies = {ribbon, topper, unknown};
  NetworkPort port(Options(scenario));
  port.Start();
  ASSERT_TRUE(port.FirstRunEnded());  // the first run maps the information again
  CPrinterStateTracker& t = port.tracker;
  EXPECT_EQ(t.Duplex, 1u);
  EXPECT_EQ(t.magStripeKind, u"MagstripeISO");
  EXPECT_EQ(t.smartCardKind, u"Single wire");
  EXPECT_EQ(t.PrintEngine, 1u);
  EXPECT_EQ(t.HopperAutoDetect, 1u);
  EXPECT_EQ(t.GetHopperKind(), 2u);
  EXPECT_EQ(t.embossFirmwareVersion, u"E1");
  EXPECT_EQ(t.productCode, u"0000A1777");
  EXPECT_EQ(t.driverEnableState, 1u);              // a listed model without "DriverEnable"
  EXPECT_EQ(t.printRibbon.typeCode, 0x11450001u);  // an A1 model with a laminator
  EXPECT_EQ(t.topperFoil.typeCode, 0x3020000u);
  int printEngine = -1;
  ReadIniInt(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), kNetworkQueue, u"PrintEngine", printEngine);
  EXPECT_EQ(printEngine, 1);
  int laminator = -1;
  ReadIniInt(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), kNetworkQueue, u"LaminatorDetected", laminator);
  EXPECT_EQ(laminator, 1);
}

// Over a USB port the printer object comes with the port's executor, whatever the address says.
// The executor's transaction waits run on the clock as well: this test keeps the real one.
TEST(TrackerPrinter, AUsbPortReadsThePrinterThroughItsExecutor) {
  std::filesystem::create_directories(testsupport::TestMachineRoot() + "/c/ProgramData/Mirelda/Orvanta");
  emulator::EmulatorOptions options = Options();
  options.httpPort = -1;
  options.usbSocket = testsupport::MakeTempFolder("usbprinter") + "/usb.sock";
  emulatortest::TestPrinter printer(options);
  monitortest::UsbPort usb(options.usbSocket);
  ASSERT_TRUE(usb.opened);
  CPortAddressWatcher watcher(usb.name);
  ASSERT_TRUE(watcher.IsUsbPort());
  std::string clientId;
  GetClientId(u"Orvanta USB", clientId, true);
  CPrinterStateTracker tracker;
  tracker.Start(u"Orvanta USB", "0.0.0.0", clientId, &watcher, usb.executor);
  EXPECT_NE(tracker.CurrentPrinter(), nullptr);
  EXPECT_EQ(tracker.serialNumber, u"CX7-000001");
  EXPECT_GE(printer.Log().Count("TOVL2:WaitForStatus2"), 1u);
  for (const auto& e : printer.Log().Entries()) EXPECT_EQ(e.frontEnd, "usb");
  tracker.Stop();
  watcher.StopWatching();
}

}  // namespace
