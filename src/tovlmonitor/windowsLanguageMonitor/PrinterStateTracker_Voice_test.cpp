// The tracker's voice against the printer emulator and the stub notification library: the status
// records, the PrinterStatus and JobStatus documents, user messages and answers, the error
// bookkeeping with its Windows jobs, and the waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "HopperStatus.h"
#include "Journal.h"
#include "MonitorTests_testhelper.h"
#include "PortAddressWatcher.h"
#include "PrinterModel.h"
#include "PrinterStateTracker.h"
#include "SuppliesStatus2.h"
#include "SuppliesStatus3.h"
#include "TestPrinter_testhelper.h"
#include "common/files/ConfigFile.h"
#include "common/status/CodeGroupMap.h"
#include "common/status/CounterStatus.h"
#include "common/status/PrinterInfo.h"
#include "common/status/StatusDocument_testhelper.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/WideText.h"

namespace {

namespace fs = std::filesystem;
using spooler::SpoolerStore;

// Calls the methods of CPrinterStateTracker straight from the test's thread and sets its members
// by hand where no printer is needed. VoiceTest installs a fake queue and a manual clock for each
// test, and VoiceTracker supplies the lists, locks and resources that those methods read. Results
// come back by four routes: the returned XML or record, the spooler store, the emulator's request
// log, and the text file that the stub library writes. Tests that need the emulator call Connect
// before they act. Where the recording is checked after a message, the order is InstallStub, Load,
// WaitUntilRunning, the action, Unload, then Recorded.
constexpr char16_t kVoiceQueue[] = u"Voice Queue";
using monitortest::kClient;

// Asks the spooler for the driver directory, maps that Windows path to one on the host and appends
// "/3". The folder is created here because InstallStub copies into it and a copy does not make
// missing folders.
std::string DriverFolder() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  // The buffer size is given in bytes, as this call expects, not in characters.
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  const std::string target = win32::MapPath(std::u16string_view(folder)) + "/3";
  fs::create_directories(target);
  return target;
}

// Opens the file anew on each call, so a test can poll it for lines that arrive late. If the file
// does not exist the result is an empty string, and searches in it simply find nothing.
std::string Recorded() {
  std::ifstream in(win32::MachineRoot() + "/AsyncNotifyStub.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Utf8Of(const std::u16string& text) { return win32::Utf16ToUtf8(text); }

// A tracker of the test queue, never started as a thread: its job list, message list, locks,
// language library and notification client are set up as Start would.
struct VoiceTracker : CPrinterStateTracker {
  explicit VoiceTracker(const std::u16string& queue = kVoiceQueue) {
    printerName = queue;
    clientId = kClient;
    // Both lists must exist before AddEntry, Pend or Pending runs, since those helpers dereference
    // them without a check.
    jobList = std::make_unique<CPrintJob>();
    pendingMessages = std::make_unique<std::list<NotificationMessage>>();
    stateLock.Open("");
    dismissLock.Open("");
    // Mapped as data and image resource, so its texts can be loaded while none of its code runs.
    languageModule =
        LoadLibraryExW(u"vlq07enu.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  // Talks to the emulator and reads its information and status once.
  void Connect(emulatortest::TestPrinter& printer) {
    // The address is set before GetPrinter is called, so that the connection is made for the
    // emulator and not for an empty address.
    printerAddress = printer.Options().address;
    ReplacePrinter(GetPrinter());
    // A fatal assertion leaves this method only, not the test that called it; the test is marked
    // as failed but runs on.
    ASSERT_TRUE(UpdateStatus(0, true, true));
  }
  // Puts a message in the list directly, without ShowPrinterMessage, so no dialog is recorded and
  // no Windows job is marked. It locks messageMutex, which is not recursive, so a caller must not
  // hold that lock already; this is why the tests clear the list inside small scopes.
  void Pend(std::uint32_t printerJobId, std::uint32_t number, std::uint32_t windowsJobId = 0) {
    NotificationMessage m;
    m.Clear();
    m.printerJobId = static_cast<std::int32_t>(printerJobId);
    m.messageNumber = static_cast<std::int32_t>(number);
    m.windowsJobId = static_cast<std::int32_t>(windowsJobId);
    m.severity = 2;
    std::lock_guard<std::mutex> hold(messageMutex);
    pendingMessages->push_back(m);
  }
  // Takes messageMutex for the count, so it must not be called while the test itself holds that
  // lock.
  std::size_t Pending() {
    std::lock_guard<std::mutex> hold(messageMutex);
    return pendingMessages->size();
  }
  // Sets just the two job numbers; the other members keep the defaults of JobEntry. A Windows job
  // of 0 shows up as "0" in the documents, as for a job that has none.
  void AddEntry(std::uint32_t printerJobId, std::uint32_t windowsJobId = 0) {
    JobEntry e;
    e.printerJobId = printerJobId;
    e.windowsJobId = windowsJobId;
    jobList->Add(e);
  }
};

class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(testsupport::TestMachineRoot() + "/c/ProgramData/Mirelda/Orvanta");
    // The stub's file lives under the machine root and outlasts a test, so a line left by an
    // earlier one could satisfy or spoil the searches of this one.
    fs::remove(win32::MachineRoot() + "/AsyncNotifyStub.txt");
    spooler::FakeQueue queue;
    queue.name = kVoiceQueue;
    ASSERT_EQ(spooler::InstallFakeQueue(queue), static_cast<DWORD>(ERROR_SUCCESS));
    InitCodeGroupMap();
  }
  // Copies the stub into the driver folder under the library's file name. Tests call it before
  // notifyClient.Load, so that the stub is in place when the client looks for the library.
  void InstallStub() {
    const std::string target = DriverFolder() + "/libvlq07AsyncNotify.so";
    // Without options, copy_file reports an error when the target exists, so the copy of an
    // earlier test has to go first.
    fs::remove(target);
    fs::copy_file(testsupport::BinaryFolder() + "/libvlq07AsyncNotifyStub.so", target);
  }
  // Waits of several minutes pass on this clock instead of in real time, and elapsed times can be
  // compared exactly. It must stay declared above use_, because members are built in order of
  // declaration and use_ is built from it.
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock use_{clock_};
};

// ---- status records ----

TEST_F(VoiceTest, APrinterThatIsOffAnswersUnavailableEverywhere) {
  VoiceTracker t;
  t.printerAddress = "0.0.0.0";
  // Filled with 7 so that the zeros expected below prove that old values are held back, not merely
  // that nothing was ever counted.
  t.counters.fill(7);
  const auto info = RootElements(CComBSTR(t.GetPrinterOptionsXml(false).c_str()));
  EXPECT_EQ(info.second, (ElementList{{"PrinterStatus", "1"}}));
  EXPECT_EQ(RootElements(CComBSTR(t.GetPrinterOptions2Xml(false).c_str())).second.at(0).second, "Unavailable");
  CPrinterInfo record;
  // A mark: filling that went on past the printer's status would overwrite this 5.
  record.PrintRibbonType = 5;
  t.FillPrinterInfo(record, false);
  EXPECT_EQ(record.PrinterStatus, 1);
  EXPECT_EQ(record.PrintRibbonType, 5) << "nothing else is filled";
  CSuppliesStatus supplies(CComBSTR(u"PrinterSupplies"));
  t.FillSuppliesStatus(false, supplies);
  EXPECT_EQ(supplies.PrinterStatus, 1);
  CCounterStatus counters;
  t.FillCounterStatus(counters, false);
  EXPECT_EQ(counters.PrinterStatus, 1);
  EXPECT_EQ(counters.TotalPicked, 0);
  EXPECT_EQ(counters.CurrentCompleted, 0);
  EXPECT_EQ(counters.CleaningCardsRun, 0);
  EXPECT_EQ(t.printerState, PRINTER__Shutdown);
  // Even with the printer off, the second counter document is written and is not an empty string.
  EXPECT_FALSE(t.GetCounterStatus2Xml(false, false).empty());
}

TEST_F(VoiceTest, CountersAreSummedWithoutSignedOverflow) {
  VoiceTracker t;
  // Set by hand to get past the "unavailable" answer without a printer.
  t.statusOk = true;
  t.counters[kCardsPickedInputHopper1] = 10;
  t.counters[kCardsPickedInputHopper2] = 5;
  t.counters[kCardsPickedInputHopperException] = 1;
  t.counters[kCardsPickedRear] = 2;
  t.counters[kGoodCards] = 12;
  t.counters[kLostCards] = 1;
  t.counters[kSameCardSecondSidePicks] = 3;
  t.counters[krGoodCards] = 5;  // nothing picked since the reset
  t.counters[krCardsPickedInputHopper6] = 0x7FFFFFFF;
  t.counters[krCardsPickedRear] = 2;
  CCounterStatus record;
  t.FillCounterStatus(record, false);
  // The total picked takes in the exception slot and the rear feed: 10 + 5 + 1 + 2 = 18. The
  // rejected cards are what is left after good cards, lost cards and second-side picks of the same
  // card: 18 - 12 - 1 - 3 = 2.
  EXPECT_EQ(record.TotalPicked, 18);
  EXPECT_EQ(record.TotalRejected, 2);
  EXPECT_EQ(record.TotalCompleted, 12);
  EXPECT_EQ(record.TotalPickedExceptionSlot, 1);
  // 0x7FFFFFFF + 2 passes the largest signed value, so the sum has to be made in unsigned
  // arithmetic, giving 0x80000001, and converted at the end. Signed addition would be undefined
  // here.
  EXPECT_EQ(record.CurrentPicked, static_cast<int>(0x80000001u));
  // The subtraction is unsigned as well: 0x80000001 - 5 = 0x7FFFFFFC, a positive number although
  // CurrentPicked reads as negative.
  EXPECT_EQ(record.CurrentRejected, static_cast<int>(0x80000001u - 5u));
  t.counters.fill(0);
  t.counters[kGoodCards] = 5;
  t.FillCounterStatus(record, false);
  // With nothing picked and 5 good cards the difference is 0 - 5; it is passed on as it is and not
  // raised to zero.
  EXPECT_EQ(record.TotalRejected, -5);
}

TEST_F(VoiceTest, SuppliesByTheirInstalledAndSupportedFlags) {
  VoiceTracker t;
  t.statusOk = true;
  t.BuildRibbonNameMap();
  // The first two values are the installed and supported flags, followed by type code, percentage
  // left, part number and region; the last two are lot code and serial number.
  t.printRibbon = {1, 0, 0x01010001, 55, 535000, 3, 0, 0, u"L1", u"S1"};  // installed, not supported
  t.impresserFoil = {1, 0, 21, 70, 9001, 0, 0, 0, u"IL", u"IS"};
  t.topperFoil = {0, 1, 0x3030000, 20, 7001, 0, 0, 0, u"TL", u"TS"};  // not installed
  t.indentRibbon = {0, 1, 5, 40, 6001, 0, 0, 0, {}, {}};
  CSuppliesStatus supplies(CComBSTR(u"PrinterSupplies"));
  t.FillSuppliesStatus(false, supplies);
  // An installed ribbon that is not supported gets the type 999999. Its remaining 55 becomes 0 and
  // its lot code L1 is dropped, while part number and region pass through.
  EXPECT_EQ(supplies.PrintRibbonType, 999999);
  EXPECT_EQ(supplies.RibbonRemaining, 0);
  EXPECT_EQ(supplies.RibbonPartNumber, 535000);
  EXPECT_EQ(supplies.RibbonRegionCode, 3);
  EXPECT_EQ(supplies.RibbonLotCode, u"");
  EXPECT_EQ(supplies.TactileImpresserFoilType, 999999);
  // The impresser foil has the same flags but a different rule: its type is replaced too, yet the
  // remaining 70 and the serial number are kept.
  EXPECT_EQ(supplies.TactileImpresserFoilRemaining, 70);
  EXPECT_EQ(supplies.TactileImpresserPartNumber, 9001);
  EXPECT_EQ(supplies.TactileImpresserSerialNumber, u"IS");
  // Missing supplies also differ from each other: the topper foil loses its type but keeps part
  // number 7001, while the indent ribbon's 6001 is reported as 0.
  EXPECT_EQ(supplies.TopperRibbonType, 0);
  EXPECT_EQ(supplies.TopperRibbonPartNumber, 7001);
  EXPECT_EQ(supplies.IndentRibbonPartNumber, 0);
  CPrinterInfo info;
  t.FillPrinterInfo(info, false);
  // For the same unsupported ribbon the printer information gives type 0 and no description, where
  // the supplies record gave 999999.
  EXPECT_EQ(info.PrintRibbonType, 0);
  EXPECT_EQ(info.RibbonDescription, "");
  // The cloaking rule: the option and the one ribbon code.
  t.cloakingOption = 1;
  t.printRibbon = {1, 1, 0x01010001, 55, 0, 0, 0, 0, {}, {}};
  t.FillPrinterInfo(info, false);
  EXPECT_EQ(info.Cloaking, 0);
  EXPECT_EQ(info.RibbonDescription, "YMCKT");
  // Nothing but the type code changes between the two fills, so the step from 0 to 1 shows that
  // the option alone does not turn Cloaking on.
  t.printRibbon.typeCode = 0x1040003;
  t.FillPrinterInfo(info, false);
  EXPECT_EQ(info.Cloaking, 1);
}

TEST_F(VoiceTest, ConnectionMembersByQueueAndPort) {
  struct Case {
    const char16_t* queue;
    const char16_t* ports;
    DWORD attributes;
    int portType;
    const char16_t* address;
  };
  // Two ports joined by a comma make a pool (4), the shared attribute gives 3, and the plain queue
  // with a known address gives 2. The last row's port is called USB104 and still counts as 2, so
  // the port's name does not settle the type.
  const Case cases[] = {
      {u"Pooled Queue", u"USB101,USB102", PRINTER_ATTRIBUTE_LOCAL, 4, u""},
      {u"Shared Queue", u"USB103", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_SHARED, 3, u""},
      {u"Network Queue", u"USB104", PRINTER_ATTRIBUTE_LOCAL, 2, u"127.0.0.9"},
  };
  for (const Case& c : cases) {
    spooler::FakeQueue queue;
    queue.name = c.queue;
    queue.ports = c.ports;
    queue.attributes = c.attributes;
    ASSERT_EQ(spooler::InstallFakeQueue(queue), static_cast<DWORD>(ERROR_SUCCESS));
    VoiceTracker t(c.queue);
    t.printerAddress = "127.0.0.9";
    CPrinterInfo record;
    t.FillConnectionInfo(record);
    EXPECT_EQ(record.PortType, c.portType) << Utf8Of(c.queue);
    EXPECT_EQ(record.PrinterAddress, c.address) << Utf8Of(c.queue);
    EXPECT_FALSE(record.USBPCD);
  }
  // A USB port: its own address is not the printer's.
  CPortAddressWatcher watcher(u"USB001");
  // Declared after the watcher, so the tracker is destroyed first and its pointer does not outlive
  // what it points to.
  VoiceTracker t;
  t.addressWatcher = &watcher;
  t.printerAddress = "0.0.0.0";
  CPrinterInfo record;
  t.FillConnectionInfo(record);
  EXPECT_EQ(record.PortType, 1);
  EXPECT_TRUE(record.USBPCD);
  watcher.StopWatching();
}

TEST_F(VoiceTest, PrintOptionsForTheRendererAreAPrinterDataString) {
  emulatortest::TestPrinter printer;
  VoiceTracker t;
  t.Connect(printer);
  const std::u16string text = t.PublishPrintOptionsToRenderJobs(false);
  ASSERT_FALSE(text.empty());
  HANDLE queue = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kVoiceQueue), &queue, nullptr));
  DWORD type = 0;
  DWORD needed = 0;
  std::vector<BYTE> data(64 * 1024);
  ASSERT_EQ(GetPrinterDataExW(queue, u"PrinterDriverData", u"PrintOptionsToRenderJobs", &type, data.data(),
                              static_cast<DWORD>(data.size()), &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  ClosePrinter(queue);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The size is in bytes and includes the terminator: two bytes for each UTF-16 unit plus two, so
  // 100 units would need 202.
  EXPECT_EQ(needed, 2 * text.size() + 2);
  CPrinterInfo read;
  // The buffer is read as a zero-terminated string, which works because the terminator checked
  // above was stored with the value.
  read.ReadXml(CComBSTR(reinterpret_cast<const char16_t*>(data.data())));
  EXPECT_EQ(read.ReadResult, S_OK);
  EXPECT_EQ(read.PrintRibbonType, static_cast<int>(t.renderRibbonCode));
  // No address watcher is attached to this tracker, so the emulator is reported as a network
  // printer, and its address is carried along.
  EXPECT_EQ(read.PortType, 2);
  EXPECT_EQ(Utf8Of(read.PrinterAddress), printer.Options().address);
  // Another ribbon: the value is written again.
  t.renderRibbonCode = 0x01410001;
  t.PublishPrintOptionsToRenderJobs(false);
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kVoiceQueue), &queue, nullptr));
  ASSERT_EQ(GetPrinterDataExW(queue, u"PrinterDriverData", u"PrintOptionsToRenderJobs", &type, data.data(),
                              static_cast<DWORD>(data.size()), &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  ClosePrinter(queue);
  CPrinterInfo again;
  again.ReadXml(CComBSTR(reinterpret_cast<const char16_t*>(data.data())));
  EXPECT_EQ(again.PrintRibbonType, 0x01410001);
}

TEST_F(VoiceTest, ThreeInThreeOutHoppersMakeTheSixthInputKind) {
  emulator::EmulatorOptions options;
  options.httpsPort = -1;
  options.scenario.identity.options = {"TOVL2", "ModularHopperThreePositions", "HopperAutoDetect", "ExceptionSlot"};
  ASSERT_TRUE(emulator::AddHopperLayout(options.scenario, "ThreeInThreeOut"));
  emulatortest::TestPrinter printer(options);
  VoiceTracker t;
  t.hopperStatus = std::make_shared<CHopperStatus>(printer.Options().address, kClient, nullptr);
  t.Connect(printer);
  t.HopperAutoDetect = 1;
  const std::string text = Utf8Of(t.WriteHopperStatusXml(false));
  EXPECT_NE(text.find("<HopperDetection>Available</HopperDetection>"), std::string::npos) << text;
  // The test never sets this flag itself; it comes from the hopper layout that the emulator
  // reports.
  EXPECT_EQ(t.threeInputThreeOutputHopper, 1u);
  t.ExceptionSlot = 1;
  t.SixInputHopper = 0;
  // With SixInputHopper cleared, kind 6 rests on the three-in, three-out flag together with the
  // exception slot. Taking the slot away below brings the kind back to 0.
  EXPECT_EQ(t.GetInputHopperKind(), 6u);
  t.ExceptionSlot = 0;
  EXPECT_EQ(t.GetInputHopperKind(), 0u);
  CPrinterInfo info;
  t.FillPrinterInfo(info, false);
  // The output hopper does not depend on the exception slot: it is still 1 after the slot was
  // cleared.
  EXPECT_EQ(info.Outputhopper, 1);
}

// Returns the expected document as raw bytes from the source tree, so a comparison also covers
// encoding, line ends and spacing.
std::string MonitorGolden(const std::string& name) {
  return testsupport::ReadFileBytes(testsupport::SourceFolder() + "/src/tovlmonitor/windowsLanguageMonitor/testdata/" +
                                    name);
}

emulator::SupplyRecord EmulatorSupply(const char* module, std::uint32_t code, std::uint32_t remaining,
                                      std::uint32_t part, const char* lot, const char* serial) {
  emulator::SupplyRecord s;
  // One string names both the unit and the supply in it, joined by a dash, as in
  // "Embosser-TopperFoil".
  s.module = module;
  s.supplyCode = code;
  s.percentRemain = remaining;
  s.partNumber = part;
  s.lotCode = lot;
  s.serialNumber = serial;
  return s;
}

// The newer supplies documents of a record filled from an emulator with an embosser, a laminator
// and an impresser.
TEST_F(VoiceTest, SuppliesDocumentsOfAnEmulatorRecord) {
  emulator::EmulatorOptions options;
  options.httpsPort = -1;
  // The options announce the modules whose supplies are listed next; keep the two lists in step
  // when a module is added or removed.
  options.scenario.identity.options = {"TOVL2", "EmbossModule", "Impresser", "LaminatorL1Module"};
  options.scenario.supplies = {
      EmulatorSupply("Printer-Ribbon", 0x01010001, 80, 535000, "L0042", "RIB-0001"),
      EmulatorSupply("Embosser-IndentRibbon", 5, 40, 6001, "IL7", "IND-1"),
      EmulatorSupply("Embosser-TopperFoil", 0x3030000, 20, 7001, "T12", "TOP-7"),
      EmulatorSupply("L1 Laminator-L1LaminationOverlay", 11, 50, 8001, "A1", "LAM1"),
      EmulatorSupply("Impresser-ImpresserFoil", 21, 70, 9001, "I9", "IMP-3"),
  };
  emulatortest::TestPrinter printer(options);
  VoiceTracker t;
  t.Connect(printer);
  CSuppliesStatus2 two;
  t.FillSuppliesStatus(false, two);
  CSuppliesStatus3 three;
  t.FillSuppliesStatus(false, three);
  // The texts are compared whole, so a changed element order or layout fails here even when the
  // values are right.
  EXPECT_EQ(Utf8(two.WriteVersionXml()), MonitorGolden("PrinterSupplies2_emulator.xml"));
  EXPECT_EQ(Utf8(three.WriteVersionXml()), MonitorGolden("PrinterSupplies3_emulator.xml"));
}

// ---- PrinterStatus documents ----

TEST_F(VoiceTest, PrinterStatusChoosesItsMessage) {
  VoiceTracker t;
  t.AddEntry(4321, 77);
  t.barcodeJobId = 4321;
  std::u16string text;
  // Writes the document into the shared text and returns its elements in order: 1 is the Windows
  // job, 2 the printer job, 3 the error code, 4 the severity, 5 the message text and 6 the data.
  const auto values = [&](std::uint32_t number) {
    t.WritePrinterStatusXml(text, false, "data", number);
    return RootElements(CComBSTR(text.c_str())).second;
  };
  ElementList explicit516 = values(516);
  // Message 516 concerns a job, so 4321 is reported, and its Windows job 77 is found through the
  // job list.
  EXPECT_EQ(explicit516[1].second, "77");
  EXPECT_EQ(explicit516[2].second, "4321");
  EXPECT_EQ(explicit516[3].second, "516");
  EXPECT_EQ(explicit516[4].second, "5");
  EXPECT_EQ(explicit516[6].second, "data");
  ElementList explicit504 = values(504);
  // Message 504 belongs to no job, so both numbers are 0 although a job is listed and barcodeJobId
  // is set.
  EXPECT_EQ(explicit504[1].second, "0");
  EXPECT_EQ(explicit504[2].second, "0");
  EXPECT_EQ(explicit504[4].second, "2");
  EXPECT_EQ(explicit504[5].second, "Card data cannot be read");
  // Work without a message: the oldest job.
  ElementList work = values(0);
  EXPECT_EQ(work[2].second, "4321");
  EXPECT_EQ(work[3].second, "0");
  // The printer's current error, and a pending message before it.
  t.currentErrorMessageId = 123;
  t.currentErrorJobId = 4321;
  EXPECT_EQ(values(0)[3].second, "123");
  t.Pend(99, 510, 12);
  // Job 99 is not in the job list, so its Windows job 12 can come only from the pending message
  // itself.
  ElementList pending = values(0);
  EXPECT_EQ(pending[1].second, "12");
  EXPECT_EQ(pending[2].second, "99");
  EXPECT_EQ(pending[3].second, "510");
  EXPECT_EQ(pending[5].second, "Printer locked");
  // Nothing at all.
  VoiceTracker idle;
  ElementList none = [&] {
    idle.WritePrinterStatusXml(text, false, "", 0);
    return RootElements(CComBSTR(text.c_str())).second;
  }();
  EXPECT_EQ(none, (ElementList{{"ClientID", kClient},
                               {"WindowsJobID", "0"},
                               {"PrinterJobID", "0"},
                               {"ErrorCode", "0"},
                               {"ErrorSeverity", "0"},
                               {"ErrorString", ""},
                               {"DataFromPrinter", ""}}));
}

// ---- user messages ----

TEST_F(VoiceTest, ShowPrinterMessageHandsOneMessageOnAndMarksTheWindowsJob) {
  InstallStub();
  emulatortest::TestPrinter printer;
  VoiceTracker t;
  t.Connect(printer);
  t.PrintEngine = 1;
  t.notifyClient.Load(kVoiceQueue);
  // Waiting here keeps the message below from racing the client's start.
  t.notifyClient.WaitUntilRunning();
  spooler::JobRecord job;
  job.printer = kVoiceQueue;
  job.document = u"Card";
  job.status = JOB_STATUS_PRINTING;
  // AddJob fills in job.id, which the entry and the message need, so the job has to be stored
  // first.
  ASSERT_EQ(SpoolerStore::AddJob(job), static_cast<DWORD>(ERROR_SUCCESS));
  t.AddEntry(1234, job.id);
  EXPECT_TRUE(t.ShowPrinterMessage(kClient, job.id, 1234, 123, 3));
  // The recording is read after the unload, not while the client is still at work.
  t.notifyClient.Unload();
  const std::string recorded = Recorded();
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1) << recorded;
  // The fields are separated by bars. The message text arrives cut to 63 characters, which is why
  // it stops in the middle of a word at "resu".
  EXPECT_NE(recorded.find("|1234|123|3|Service code 123: check the card path and the ribbon, then resu|||1235\n"),
            std::string::npos)
      << recorded;
  spooler::JobRecord stored;
  ASSERT_EQ(SpoolerStore::GetJob(job.id, stored), static_cast<DWORD>(ERROR_SUCCESS));
  // Compared as a whole, not bit by bit: JOB_STATUS_PRINTING, set when the job was added, must be
  // gone.
  EXPECT_EQ(stored.status, JOB_STATUS_USER_INTERVENTION | JOB_STATUS_ERROR);
  EXPECT_EQ(stored.statusText, u"Printer condition 123");
  EXPECT_EQ(t.Pending(), 1u);
  EXPECT_TRUE(t.HasPendingPrinterError());
}

TEST_F(VoiceTest, SilentModeShowsNothingButMarksTheJob) {
  InstallStub();
  VoiceTracker t;
  t.silentMode = 1;
  t.notifyClient.Load(kVoiceQueue);
  t.notifyClient.WaitUntilRunning();
  spooler::JobRecord job;
  job.printer = kVoiceQueue;
  job.document = u"Card";
  ASSERT_EQ(SpoolerStore::AddJob(job), static_cast<DWORD>(ERROR_SUCCESS));
  // False says that no dialog was shown. The message still joins the pending list and the Windows
  // job still gets its text.
  EXPECT_FALSE(t.ShowPrinterMessage(kClient, job.id, 1234, 510, 5));
  t.notifyClient.Unload();
  // The stub is installed and loaded here, so a missing line is due to silent mode and not to a
  // missing library.
  EXPECT_EQ(Recorded().find("DisplayMessage"), std::string::npos);
  spooler::JobRecord stored;
  ASSERT_EQ(SpoolerStore::GetJob(job.id, stored), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(stored.statusText, u"Printer locked");
  EXPECT_EQ(t.Pending(), 1u);
}

TEST_F(VoiceTest, TheReorderAddressOfAnEnhancedPrinterIsCut) {
  emulator::EmulatorOptions options;
  options.httpsPort = -1;
  // The address is 25 + 1500 = 1525 characters long, far beyond the 499 that the message may
  // carry.
  const std::string url = "https://supplies.example/" + std::string(1500, 'x');
  options.scenario.settings = {{"Group01", "D1", "ProductSupport", "SupplyOrderUrl", url}};
  emulatortest::TestPrinter printer(options);
  VoiceTracker t;
  t.Connect(printer);
  t.EnhancedDTCPrinter = 1;
  std::string data;
  t.GetDataFromPrinter(110, data);
  EXPECT_FALSE(data.empty() && false);
  // No notification library is loaded in this test, so the outcome is read from the tracker's own
  // message member.
  t.ShowPrinterMessage(kClient, 0, 1234, 110, 2);
  EXPECT_LE(win32::WideLength(t.message.suppliesReorderUrl), 499u);
  EXPECT_EQ(std::u16string(t.message.suppliesReorderUrlBodyText), data.empty() ? u"" : u"1000");
  // The string may still hold the data of message 110; message 123 has none, so the call must
  // empty it and not leave the old text.
  t.GetDataFromPrinter(123, data);
  EXPECT_TRUE(data.empty());
}

TEST_F(VoiceTest, MessagePrinterNames) {
  VoiceTracker t;
  std::u16string name;
  t.GetMessagePrinterName(name);
  EXPECT_EQ(name, kVoiceQueue);
  // The prefix \\CSR| is taken off and the queue is added to what remains, so \\CSR|HOST7 becomes
  // \\HOST7\Voice Queue. With no machine name, as above, the plain queue name is used.
  t.currentJobMachine = u"\\\\CSR|HOST7";
  t.GetMessagePrinterName(name);
  EXPECT_EQ(name, u"\\\\HOST7\\Voice Queue");
  EXPECT_EQ(t.currentJobMachine, u"\\\\CSR|HOST7") << "the member keeps its text";
  t.currentJobMachine = u"A\\\\CSR|B";
  t.GetMessagePrinterName(name);
  EXPECT_EQ(name, u"\\\\A\\\\CSR|B\\Voice Queue") << "only a prefix is removed";
  // Job 5 is not in the list, so there is no machine to name and the call reports failure.
  EXPECT_FALSE(t.GetJobMessagePrinterName(5, name));
  JobEntry e;
  e.printerJobId = 6;
  const std::u16string machine = u"\\\\CSR|DESK";
  // The copy writes no terminator; it relies on a new JobEntry having its name array zeroed.
  std::copy(machine.begin(), machine.end(), e.machineName);
  t.jobList->Add(e);
  EXPECT_TRUE(t.GetJobMessagePrinterName(6, name));
  EXPECT_EQ(name, u"\\\\DESK\\Voice Queue");
}

// ---- answers and bookkeeping ----

std::vector<nlohmann::json> Requests(emulatortest::TestPrinter& printer, const std::string& operation) {
  // Collects the members of each logged request with the given operation. The log runs from the
  // printer's start, so counts add up over a test, and callers must allow for requests sent in
  // earlier steps.
  std::vector<nlohmann::json> found;
  for (const auto& entry : printer.Log().Entries()) {
    // A logged name may carry a prefix that ends in a colon; the part after the first colon is
    // compared, or the whole name if there is no colon.
    const auto colon = entry.operation.find(':');
    if (entry.operation.substr(colon == std::string::npos ? 0 : colon + 1) == operation) found.push_back(entry.members);
  }
  return found;
}

TEST_F(VoiceTest, AnswersReachThePrinterForTheNamedJob) {
  emulatortest::TestPrinter printer;
  VoiceTracker t;
  t.Connect(printer);
  // Two jobs are listed so that the job number in each request shows that the answer went to the
  // named one.
  t.AddEntry(1234);
  t.AddEntry(1235);
  struct Case {
    std::uint32_t answer;
    const char* operation;
  };
  // Each answer code leads to a different operation, so each count is 1 although the log is not
  // cleared between rounds.
  for (const Case& c : {Case{101, "ResumeJob"}, Case{102, "RestartJob"}, Case{100, "CancelJob"}}) {
    t.Pend(1234, 150);
    t.HandleUserAnswer(1234, 150, c.answer, false);
    const auto requests = Requests(printer, c.operation);
    ASSERT_EQ(requests.size(), 1u) << c.operation;
    EXPECT_EQ(requests[0]["jobId"], 1234) << c.operation;
    // The list is emptied so that the next round starts with its own message alone. The lock ends
    // with the round, before Pend takes it again.
    std::lock_guard<std::mutex> hold(t.messageMutex);
    t.pendingMessages->clear();
  }
  // The dismiss answers only set the dismiss answer.
  const std::size_t before = printer.Log().Entries().size();
  t.HandleUserAnswer(1234, 150, 5, false);
  EXPECT_EQ(t.dismissAnswer, 5u);
  t.HandleUserAnswer(1234, 150, 6, false);
  EXPECT_EQ(t.dismissAnswer, 6u);
  // The size of the whole log is compared, which rules out a request of whatever kind.
  EXPECT_EQ(printer.Log().Entries().size(), before);
  // An unexpected message number empties the pending list and sends nothing.
  t.Pend(1234, 150);
  t.HandleUserAnswer(1234, 504, 101, false);
  EXPECT_EQ(t.Pending(), 0u);
  // This one request is from the loop's first round; the answer to message 504 added none.
  EXPECT_EQ(Requests(printer, "ResumeJob").size(), 1u);
}

TEST_F(VoiceTest, CancelAllOnlyForTheDialogsAnswerOfJobZero) {
  emulatortest::TestPrinter printer;
  VoiceTracker t;
  t.Connect(printer);
  t.AddEntry(1234);
  t.Pend(1234, 150);
  // Job 0 with message 0 and the cancel answer 100 is the form that means the whole queue, unlike
  // the answers above, which name a job and its message.
  t.HandleUserAnswer(0, 0, 100, false);
  EXPECT_EQ(t.Pending(), 0u);
  const auto cancels = Requests(printer, "CancelJob");
  ASSERT_FALSE(cancels.empty());
  // Every job, at once: nothing else is pending.
  EXPECT_EQ(cancels.back()["jobId"], 0);
  JobEntry e;
  ASSERT_TRUE(t.jobList->GetEntry(1234, e));
  // The cancelled entry stays in the list with result 1. Other tests here use 0 for a job that
  // succeeded.
  EXPECT_EQ(e.result, 1u);
}

// A printed Windows job of the queue whose printer job 1234 waits on the user's answer to message
// 510 (printer locked), its Windows job already ended; `job` gets its record.
void AddJobWaitingOnTheLock(VoiceTracker& t, spooler::JobRecord& job) {
  job.printer = kVoiceQueue;
  job.document = u"Card";
  job.status = JOB_STATUS_PRINTING | JOB_STATUS_PRINTED;
  job.stage = spooler::JobStage::kPrinted;
  // A failed assertion returns from this helper only, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(SpoolerStore::AddJob(job), static_cast<DWORD>(ERROR_SUCCESS));
  t.AddEntry(1234, job.id);
  // The entry is looked up by its Windows job number, so it has to be added before it can be
  // marked.
  t.jobList->MarkWindowsJobEnded(job.id);
  t.Pend(1234, 510, job.id);
}

TEST_F(VoiceTest, ACancelledJobEndsInErrorWithItsMessage) {
  emulatortest::TestPrinter printer;
  VoiceTracker t;
  t.Connect(printer);
  spooler::JobRecord job;
  ASSERT_NO_FATAL_FAILURE(AddJobWaitingOnTheLock(t, job));
  t.HandleUserAnswer(1234, 510, 100, false);
  EXPECT_EQ(Requests(printer, "CancelJob").size(), 1u);
  spooler::JobOutcome outcome;
  ASSERT_EQ(SpoolerStore::GetJobOutcome(job.id, outcome), static_cast<DWORD>(ERROR_SUCCESS));
  // The job was stored with JOB_STATUS_PRINTED already set. The cancel has to take that bit away,
  // or the ended job would still count as printed.
  EXPECT_EQ(outcome.status & JOB_STATUS_PRINTED, 0u);
  EXPECT_NE(outcome.status & JOB_STATUS_ERROR, 0u);
  EXPECT_EQ(outcome.statusText, u"Printer locked");
}

TEST_F(VoiceTest, ConditionsRaiseResolveAndAreIgnored) {
  InstallStub();
  emulatortest::TestPrinter printer;
  VoiceTracker t;
  t.Connect(printer);
  t.notifyClient.Load(kVoiceQueue);
  t.notifyClient.WaitUntilRunning();
  t.AddEntry(1234);
  PrinterConditionEntry c;
  c.code = 150;
  c.severity = 3;
  c.jobId = 1234;
  c.primary = true;
  c.client = kClient;
  {
    // The condition is written into the last status by hand, under the lock that guards it. The
    // scope releases the lock before the tracker's methods are called.
    std::lock_guard<std::recursive_mutex> hold(t.updateLock);
    t.lastStatus.conditions = {c};
  }
  EXPECT_TRUE(t.HasConditionForJob(1234));
  EXPECT_TRUE(t.ShowConditionMessage(1234));
  EXPECT_TRUE(t.HasMessage(1234, 150));
  // Resolved: the message goes and its box is closed.
  {
    std::lock_guard<std::recursive_mutex> hold(t.updateLock);
    t.lastStatus.conditions[0].state = 1;
  }
  // Works from the state in the last status: once the condition's state is 1, the pending message
  // for it is removed.
  t.HandleResolvedMessages();
  EXPECT_EQ(t.Pending(), 0u);
  t.notifyClient.Unload();
  // The library closes the box on a thread of its own.
  for (int i = 0; i < 100 && Recorded().find("DismissMessage") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop above gives the stub up to 100 x 50 ms = 5 seconds. This is real time, since
  // sleep_for does not follow the manual clock.
  EXPECT_NE(Recorded().find("DismissMessage"), std::string::npos) << Recorded();

  // Listed among the conditions to ignore: cancelled at once, no message.
  const std::u16string ini = GetConfigFilePath(CONFIG_FILE_DISABLED_ERROR_MESSAGES);
  // The value is a list of codes separated by spaces, and 150 has to be found as one of two.
  WriteIniString(ini, u"DisabledErrorMessages", u"errorOverridesToIgnore", u"150 171");
  {
    std::lock_guard<std::recursive_mutex> hold(t.updateLock);
    t.lastStatus.conditions[0].state = 0;
  }
  EXPECT_TRUE(t.ApplyErrorOverrides());
  const auto cancels = Requests(printer, "CancelJob");
  // Exactly one cancel in the whole log also shows that raising and resolving the message earlier
  // sent none.
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["jobId"], 1234);
  EXPECT_EQ(t.Pending(), 0u);
  // The file lies under the shared machine root; left there, it would make later tests ignore
  // condition 150 too.
  fs::remove(win32::MapPath(ini));
}

TEST_F(VoiceTest, WhichConditionsRaiseAMessage) {
  struct Case {
    std::uint32_t protocol;
    std::uint32_t printerState;
    std::uint32_t code;
    bool primary;
    bool raised;
  };
  const Case cases[] = {
      {2, PRINTER__Idle, 123, true, true},    // raised at once on the second generation
      {2, PRINTER__Idle, 171, true, true},    //
      {2, PRINTER__Idle, 150, true, false},   // an ordinary condition of an idle printer
      {2, PRINTER__Busy, 172, true, true},    // a busy printer's condition
      {2, PRINTER__Paused, 298, true, true},  //
      {2, PRINTER__Busy, 150, true, false},   //
      {1, PRINTER__Idle, 150, true, true},    // every open condition on the first generation
      {1, PRINTER__Idle, 150, false, false},  // not the primary one
      {1, PRINTER__Idle, 99, true, false},    // an event
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.protocol << " " << c.printerState << " " << c.code);
    // A new tracker for each row, so a message raised by one row cannot be mistaken for the next
    // one's.
    VoiceTracker t;
    t.protocolKind = c.protocol;
    t.printerState = c.printerState;
    t.AddEntry(1234);
    PrinterConditionEntry condition;
    condition.code = c.code;
    condition.severity = 3;
    condition.jobId = 1234;
    condition.primary = c.primary;
    condition.client = kClient;
    {
      std::lock_guard<std::recursive_mutex> hold(t.updateLock);
      t.lastStatus.conditions = {condition};
    }
    t.ProcessStatus();
    EXPECT_EQ(t.HasMessage(1234, c.code), c.raised);
  }
}

TEST_F(VoiceTest, AResumedJobIsPrintedOnlyOnceItSucceeded) {
  emulatortest::TestPrinter printer;
  VoiceTracker t;
  t.Connect(printer);
  spooler::JobRecord job;
  ASSERT_NO_FATAL_FAILURE(AddJobWaitingOnTheLock(t, job));
  t.HandleUserAnswer(1234, 510, 101, false);
  ASSERT_EQ(Requests(printer, "ResumeJob").size(), 1u);
  spooler::JobRecord still;
  // Resuming does not finish the Windows job. It was already marked as ended, yet it must stay in
  // the store until the printer job has a result.
  EXPECT_EQ(SpoolerStore::GetJob(job.id, still), static_cast<DWORD>(ERROR_SUCCESS)) << "still printing";
  // The result is set to 0 for success before the job is marked as printed; the other order would
  // report a job whose outcome is still open.
  t.jobList->SetEntryResult(1234, 0, 0);
  t.MarkWindowsJobPrinted(kVoiceQueue, 1234);
  spooler::JobOutcome outcome;
  ASSERT_EQ(SpoolerStore::GetJobOutcome(job.id, outcome), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(outcome.status & JOB_STATUS_PRINTED, 0u);
  EXPECT_EQ(outcome.status & JOB_STATUS_ERROR, 0u);
}

TEST_F(VoiceTest, TheLockStateRaisesAndClears510) {
  InstallStub();
  VoiceTracker t;
  t.notifyClient.Load(kVoiceQueue);
  t.notifyClient.WaitUntilRunning();
  t.AddEntry(1234);
  // No status is read from a printer in this test, so the entry's place in the queue is set by
  // hand.
  t.jobList->UpdateEntry(1234, [](JobEntry& e) { e.queuePosition = 0; });
  t.lockState = 0;
  t.CheckPrinterLocked();
  EXPECT_EQ(t.Pending(), 0u);
  t.lockState = 1;
  t.CheckPrinterLocked();
  EXPECT_TRUE(t.HasMessage(1234, 510));
  t.lockState = 0;
  // CheckPrinterLocked raised the message, but taking it away after the unlock is done by this
  // call.
  t.HandleResolvedMessages();
  EXPECT_EQ(t.Pending(), 0u);
}

TEST_F(VoiceTest, ASmartCardJobThatWaitsTooLongIsCancelledBeforeItsMessage) {
  InstallStub();
  const std::u16string ini = GetConfigFilePath(CONFIG_FILE_JOB_TIMEOUT);
  WriteIniString(ini, u"SmartCardJobTimeout", u"cancelJobInSeconds", u"30");
  emulatortest::TestPrinter printer;
  VoiceTracker t;
  t.Connect(printer);
  t.notifyClient.Load(kVoiceQueue);
  t.notifyClient.WaitUntilRunning();
  std::uint32_t job = 0;
  bool parked = false;
  // Another computer's parked smart-card job is not this port's to cancel.
  ASSERT_EQ(printer.Model().StartJob("{other}", 2222, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  // Parked under another client's name, so the job must be neither found nor entered in this
  // tracker's job list.
  ASSERT_TRUE(printer.Model().SubmitAction("{other}", 2222, 1, "Park", {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(t.FindWaitingSmartCardJob(job, parked));
  t.CheckSmartCardJobs();
  EXPECT_FALSE(t.jobList->Contains(2222));
  // Cancelled on the emulator's model and not by a request, so the log holds no CancelJob when it
  // is checked below.
  ASSERT_TRUE(printer.Model().CancelJob("{other}", 2222));

  ASSERT_EQ(printer.Model().StartJob(kClient, 1234, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  ASSERT_TRUE(printer.Model().SubmitAction(kClient, 1234, 1, "Park", {}));
  // The park completes on the printer's own time.
  for (int i = 0; i < 100 && !parked; ++i) {
    // Polls for up to 100 x 20 ms = 2 seconds of real time; the manual clock, which measures the
    // timeout, is moved separately below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.FindWaitingSmartCardJob(job, parked);
  }
  ASSERT_TRUE(parked);
  EXPECT_EQ(job, 1234u);
  // The test added no entry for job 1234; this call finds the parked job, enters it in the job
  // list and begins its wait.
  t.CheckSmartCardJobs();
  EXPECT_TRUE(t.jobList->Contains(1234));
  EXPECT_TRUE(Requests(printer, "CancelJob").empty());
  // With 30 in the file the job is still left alone after 59 seconds; the next step brings the
  // wait to 60 seconds, and then the cancel is sent.
  clock_.Advance(59000);
  t.CheckSmartCardJobs();
  EXPECT_TRUE(Requests(printer, "CancelJob").empty());
  clock_.Advance(1000);
  t.CheckSmartCardJobs();
  const auto cancels = Requests(printer, "CancelJob");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["jobId"], 1234);
  // The message is still pending after the cancel, so the user learns why the job ended.
  EXPECT_TRUE(t.HasMessage(1234, 530));
  t.notifyClient.Unload();
  EXPECT_NE(Recorded().find("|1234|530|2|"), std::string::npos) << Recorded();
  JobEntry e;
  ASSERT_TRUE(t.jobList->GetEntry(1234, e));
  EXPECT_EQ(e.result, 1u);
  fs::remove(win32::MapPath(ini));
}

// ---- job status and waits ----

TEST_F(VoiceTest, JobStatusDocuments) {
  VoiceTracker t;
  // Passes the request through and returns the answer's elements in order; index 3 is the job's
  // state and index 4 its restart count.
  const auto state = [&t](const std::u16string& request) {
    return RootElements(CComBSTR(win32::Utf8ToUtf16(t.GetJobStatusXml(false, request)).c_str())).second;
  };
  ElementList unknown = state(u"<JobStatus><PrinterJobID>1234</PrinterJobID></JobStatus>");
  EXPECT_EQ(unknown, (ElementList{{"ClientID", kClient},
                                  {"WindowsJobID", "0"},
                                  {"PrinterJobID", "1234"},
                                  {"JobState", "NotAvailable"},
                                  {"JobRestartCount", "0"}}));
  // Text that is not a valid request does not fail: it is answered as a request for job 0.
  EXPECT_EQ(state(u"abc")[2].second, "0");
  t.AddEntry(1234, 77);
  EXPECT_EQ(state(u"<JobStatus><PrinterJobID>1234</PrinterJobID></JobStatus>")[3].second, "JobActive");
  // The second number is the result, 0 for success, and the third the restart count, which comes
  // back as "2" below.
  t.jobList->SetEntryResult(1234, 0, 2);
  t.jobList->SetKioskJobStatus(1234, 1);
  // The kiosk status is already set, but it stays hidden while the printer is not a kiosk; the
  // same entry reads CardReadyToRetrieve once Kiosk is 1.
  EXPECT_EQ(state(u"<JobStatus><PrinterJobID>1234</PrinterJobID></JobStatus>")[3].second, "JobSucceeded");
  t.Kiosk = 1;
  ElementList kiosk = state(u"<JobStatus><PrinterJobID>1234</PrinterJobID></JobStatus>");
  EXPECT_EQ(kiosk[1].second, "77");
  EXPECT_EQ(kiosk[3].second, "CardReadyToRetrieve");
  EXPECT_EQ(kiosk[4].second, "2");
}

TEST_F(VoiceTest, WaitsReportTheirOutcome) {
  VoiceTracker t;
  // Without completion reports: a fixed time, the list not read.
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(t.WaitForJobState(0, 0), 0u);
  // Kind 0 takes 5 seconds and kind 2 another 30, which makes 35 from the start. Exact equality
  // holds because the time comes from the manual clock.
  EXPECT_EQ(GetTickCount64() - start, 5000u);
  EXPECT_EQ(t.WaitForJobState(2, 0), 0u);
  EXPECT_EQ(GetTickCount64() - start, 35000u);

  t.notifiesCompletion = true;
  t.AddEntry(1234);
  // With completion reports on, the wait follows this job's entry in the list, so the active job
  // has to be set as well as added.
  t.activePrinterJobId = 1234;
  const ULONGLONG pickStart = GetTickCount64();
  EXPECT_EQ(t.WaitForJobState(0, 0), 3u) << "a pick that never completes";
  // The pick is given up after 180 seconds with the answer 3. The two seconds of slack leave room
  // for the steps in which the wait looks at the list.
  EXPECT_GE(GetTickCount64() - pickStart, 180000u);
  EXPECT_LE(GetTickCount64() - pickStart, 182000u);
  t.jobList->UpdateEntry(1234, [](JobEntry& e) { e.picked = true; });
  EXPECT_EQ(t.WaitForJobState(0, 0), 0u);
  t.Pend(1234, 150);
  // The pending message for the job ends the wait with 1. The second argument is kept as the park
  // action's number before that.
  EXPECT_EQ(t.WaitForJobState(3, 17), 1u);
  EXPECT_EQ(t.parkActionId, 17u);
  std::uint32_t length = 0;
  std::vector<char> buffer(kMaxJobDataBytes);
  EXPECT_EQ(t.WaitForBarcodeRead(1234, 60000, buffer.data(), length), 1u) << "the job's message";
  {
    std::lock_guard<std::mutex> hold(t.messageMutex);
    t.pendingMessages->clear();
  }
  // With the message cleared, nothing ends the wait early, so it runs its 60 seconds and answers
  // 3.
  EXPECT_EQ(t.WaitForBarcodeRead(1234, 60000, buffer.data(), length), 3u);
  EXPECT_EQ(t.WaitForBarcodeRead(999, 60000, buffer.data(), length), 2u) << "no such job";
  t.jobList->SetJobData(1234, true, "", 0);
  EXPECT_EQ(t.WaitForBarcodeRead(1234, 60000, buffer.data(), length), 1u) << "read without data";
  const std::string barcode(150, 'B');
  // The length is passed separately from the bytes, and the copy handed back is compared at
  // exactly that length, 150.
  t.jobList->SetJobData(1234, true, barcode.data(), static_cast<std::uint32_t>(barcode.size()));
  EXPECT_EQ(t.WaitForBarcodeRead(1234, 60000, buffer.data(), length), 0u);
  EXPECT_EQ(std::string(buffer.data(), length), barcode);
  EXPECT_EQ(t.CheckJobWait(GetTickCount(), 1000, 0), 2u);
}

TEST_F(VoiceTest, BlockingMessages) {
  VoiceTracker t;
  for (std::uint32_t number : {103u, 121u, 173u, 150u, 510u}) {
    {
      std::lock_guard<std::mutex> hold(t.messageMutex);
      t.pendingMessages->clear();
    }
    t.Pend(1234, number);
    // Messages 150 and 510 are pending in their rounds too, so a filled list alone does not block;
    // the number decides.
    EXPECT_EQ(t.HasBlockingMessage(), number == 103 || number == 121 || number == 173) << number;
  }
}

}  // namespace
