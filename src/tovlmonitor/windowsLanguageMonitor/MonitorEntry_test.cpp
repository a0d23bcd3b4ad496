// The monitor's table and port contexts, called as the spooler calls them, over a scripted
// underlying port monitor: which objects each kind of port gets, the name rules, handles that are
// not ports, closing and shutting down.
#include "MonitorEntry.h"

#include "MonitorModules_testhelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CardStream.h"
#include "EmulatorTestSupport.h"
#include "Journal.h"
#include "PrintedCards_testhelper.h"
#include "PrinterEmulator.h"
#include "TestPrinter_testhelper.h"
#include "spooler/BidiTestClient_testhelper.h"
#include "spooler/FakePortMonitor_testhelper.h"
#include "spooler/FakeSpooler.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerFaults.h"
#include "spooler/SpoolerStore.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/Event.h"
#include "win32/FakeClock.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

bool HasSimpleCommPort(const std::u16string& port) {
  HKEY key = nullptr;
  std::u16string path = CSimpleCommServer::PortKey(port);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD value = 0, size = sizeof value, type = 0;
  bool found =
      RegQueryValueExW(key, u"SimpleCommPort", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

// The print system's "USB Monitor", counting the ports it opens and closes.
struct CountingUsbMonitor {
  static inline std::atomic<int> opens{0};
  static inline std::atomic<int> closes{0};
  static inline spooler::PortMonitor real;
  static BOOL OpenPort(HANDLE monitor, LPWSTR name, PHANDLE handle) {
    BOOL ok = real.table->pfnOpenPort(monitor, name, handle);
    if (ok) ++opens;
    return ok;
  }
  static BOOL ClosePort(HANDLE handle) {
    ++closes;
    return real.table->pfnClosePort(handle);
  }
  MONITOR2 table{};
  CountingUsbMonitor() {
    opens = 0;
    closes = 0;
    spooler::FindPortMonitor(spooler::kUsbMonitor, real);
    table = *real.table;
    table.pfnOpenPort = &OpenPort;
    table.pfnClosePort = &ClosePort;
  }
  int OpenHandles() const { return opens - closes; }
};

class MonitorEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    printer.Start(emulatortest::UsbOnlyOptions(socket));
    table = InitializePrintMonitor2(&init, &monitor);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(monitor, nullptr);
  }
  void TearDown() override {
    if (monitor) table->pfnShutdown(monitor);
    printer.Stop();
  }

  // A USB port of the print system whose device is the emulator.
  void AddUsbPort(const std::u16string& name) {
    ASSERT_EQ(spooler::AddUsbPort(name, win32::Utf8ToUtf16(socket), u"USB\\VID_0F3E&PID_0100\\CARD01"), ERROR_SUCCESS);
  }

  // Opens a port for a queue over the print system's USB monitor (or the given table).
  BOOL Open(const std::u16string& port, HANDLE& handle, LPMONITOR2 underlying = nullptr,
            HANDLE underlyingMonitor = nullptr, const std::u16string& printer = u"Orvanta") {
    std::u16string p = port, q = printer;
    return table->pfnOpenPortEx(monitor, underlying ? underlyingMonitor : usb.real.handle, p.data(), q.data(), &handle,
                                underlying ? underlying : &usb.table);
  }

  static PortContext* Context(HANDLE h) { return static_cast<PortContext*>(h); }

  std::string socket = testsupport::MakeTempFolder("usbprinter") + "/usb.sock";
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  MONITORINIT init{sizeof(MONITORINIT), nullptr, nullptr, nullptr, TRUE, nullptr};
  HANDLE monitor = nullptr;
  LPMONITOR2 table = nullptr;
  CountingUsbMonitor usb;
  spooler::FakePortMonitor fake;
};

TEST_F(MonitorEntryTest, TheTableHasExactlyThePortFunctions) {
  EXPECT_EQ(table->cbSize, 184u);
  EXPECT_NE(table->pfnOpenPortEx, nullptr);
  EXPECT_NE(table->pfnStartDocPort, nullptr);
  EXPECT_NE(table->pfnWritePort, nullptr);
  EXPECT_NE(table->pfnReadPort, nullptr);
  EXPECT_NE(table->pfnEndDocPort, nullptr);
  EXPECT_NE(table->pfnClosePort, nullptr);
  EXPECT_NE(table->pfnGetPrinterDataFromPort, nullptr);
  EXPECT_NE(table->pfnShutdown, nullptr);
  EXPECT_NE(table->pfnSendRecvBidiDataFromPort, nullptr);
  EXPECT_EQ(table->pfnEnumPorts, nullptr);
  EXPECT_EQ(table->pfnOpenPort, nullptr);
  EXPECT_EQ(table->pfnAddPort, nullptr);
  EXPECT_EQ(table->pfnAddPortEx, nullptr);
  EXPECT_EQ(table->pfnConfigurePort, nullptr);
  EXPECT_EQ(table->pfnDeletePort, nullptr);
  EXPECT_EQ(table->pfnSetPortTimeOuts, nullptr);
  EXPECT_EQ(table->pfnXcvOpenPort, nullptr);
  EXPECT_EQ(table->pfnXcvDataPort, nullptr);
  EXPECT_EQ(table->pfnXcvClosePort, nullptr);
  EXPECT_EQ(table->pfnNotifyUsedPorts, nullptr);
  EXPECT_EQ(table->pfnNotifyUnusedPorts, nullptr);
  EXPECT_EQ(table->pfnPowerEvent, nullptr);
  EXPECT_EQ(InitializePrintMonitor2(&init, nullptr), nullptr);
}

TEST(MonitorEntryNames, PortNames) {
  struct Case {
    const char16_t* name;
    int kind;
    bool printerPort;
  } cases[] = {
      {u"usb001", kPortKindUsb, true},       {u"USB0012", kPortKindOther, true},
      {u"USBABC", kPortKindOther, true},     {u"VLQ07 USB Port", kPortKindDriver, true},
      {u"VLQ07", kPortKindDriver, true},     {u"vlq07 USB Port", kPortKindOther, true},
      {u"out.XPS", kPortKindOther, false},   {u"c:\\cards\\a.zip", kPortKindOther, false},
      {u"nul", kPortKindOther, false},       {u"NUL:", kPortKindOther, false},
      {u"NULPORT", kPortKindOther, false},   {u"MANUAL_IP", kPortKindOther, true},
      {u"Annulus", kPortKindOther, true},    {u"a.xps.bak", kPortKindOther, true},
      {u"\\\\srv\\q", kPortKindOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.name));
    EXPECT_EQ(ClassifyPortName(c.name), c.kind);
    EXPECT_EQ(IsPrinterPort(c.name), c.printerPort);
  }
  EXPECT_EQ(ClassifyPortName(nullptr), kPortKindOther);
}

TEST_F(MonitorEntryTest, EachKindOfPortGetsItsObjects) {
  AddUsbPort(u"USB041");
  struct Case {
    const char16_t* name;
    int kind;
    bool underlying;  // the underlying port is opened, with an executor and a relay
    DWORD flags;
  } cases[] = {
      {u"USB041", kPortKindUsb, true, kPortPrinterFlag},
      {u"USB0012", kPortKindOther, false, kPortPrinterFlag},
      {u"USBABC", kPortKindOther, false, kPortPrinterFlag},
      {u"VLQ07 USB Port", kPortKindDriver, false, kPortPrinterFlag},
      {u"out.XPS", kPortKindOther, false, kPortFileFlag},
      {u"nul", kPortKindOther, false, kPortFileFlag},
      {u"NULPORT", kPortKindOther, false, kPortFileFlag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.name));
    int opensBefore = usb.opens;
    HANDLE h = nullptr;
    ASSERT_TRUE(Open(c.name, h));
    ASSERT_NE(h, nullptr);
    PortContext* port = Context(h);
    EXPECT_EQ(port->portKind, c.kind);
    EXPECT_EQ(usb.opens - opensBefore, c.underlying ? 1 : 0);
    EXPECT_EQ(port->executor != nullptr, c.underlying);
    EXPECT_EQ(port->relay != nullptr, c.underlying);
    EXPECT_EQ(port->StateBits() & (kPortPrinterFlag | kPortFileFlag), c.flags);
    EXPECT_EQ(port->printWorkerStarted, c.flags == kPortPrinterFlag);
    EXPECT_TRUE(port->stateTrackerStarted);
    EXPECT_TRUE(table->pfnClosePort(h));
  }
  EXPECT_EQ(usb.OpenHandles(), 0);
}

TEST_F(MonitorEntryTest, OpenPortExRefusals) {
  HANDLE h = reinterpret_cast<HANDLE>(1);
  EXPECT_TRUE(Open(std::u16string(246, u'p'), h));
  EXPECT_TRUE(table->pfnClosePort(h));
  EXPECT_FALSE(Open(std::u16string(247, u'p'), h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(h, nullptr);

  MONITOR2 noRead = usb.table;
  noRead.pfnReadPort = nullptr;
  EXPECT_FALSE(Open(u"USB042", h, &noRead, usb.real.handle));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINT_MONITOR);

  EXPECT_FALSE(table->pfnOpenPortEx(monitor, usb.real.handle, nullptr, nullptr, &h, &usb.table));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  fake.FailOpens(1, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(Open(u"USB043", h, fake.Table(), fake.Handle()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "the underlying monitor's own error";
  AddUsbPort(u"USB043");
  EXPECT_TRUE(Open(u"USB043", h)) << "a failed open leaves nothing behind";
  EXPECT_TRUE(table->pfnClosePort(h));
}

TEST_F(MonitorEntryTest, ASecondOpenGivesTheSameHandleAndClosingWaitsForTheDocument) {
  AddUsbPort(u"USB044");
  HANDLE first = nullptr, second = nullptr;
  ASSERT_TRUE(Open(u"USB044", first));
  ASSERT_TRUE(Open(u"usb044", second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(usb.opens, 1);

  EXPECT_TRUE(HasSimpleCommPort(u"USB044"));

  std::u16string printer = u"Orvanta";
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Card"), nullptr, const_cast<LPWSTR>(u"RAW")};
  ASSERT_TRUE(table->pfnStartDocPort(first, printer.data(), 7, 1, reinterpret_cast<LPBYTE>(&doc)));
  EXPECT_FALSE(table->pfnClosePort(first)) << "a document is open";
  ASSERT_TRUE(table->pfnEndDocPort(first));
  EXPECT_TRUE(table->pfnClosePort(first));
  EXPECT_EQ(usb.closes, 1) << "the underlying port is closed once";
  EXPECT_FALSE(HasSimpleCommPort(u"USB044"));
  EXPECT_FALSE(table->pfnClosePort(first)) << "the handle is gone";
}

TEST_F(MonitorEntryTest, HandlesThatAreNotPortsAreRefused) {
  // A block that looks like a port context but was never handed out, and the monitor handle.
  PortContext* stray = static_cast<PortContext*>(std::calloc(1, sizeof(PortContext)));
  stray->signature = kPortContextSignature;
  for (HANDLE h : {static_cast<HANDLE>(nullptr), static_cast<HANDLE>(stray), monitor}) {
    DWORD count = 5;
    BYTE buffer[4];
    SetLastError(0);
    EXPECT_FALSE(table->pfnWritePort(h, buffer, 4, &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(table->pfnStartDocPort(h, nullptr, 1, 1, nullptr));
    EXPECT_FALSE(table->pfnEndDocPort(h));
    EXPECT_FALSE(table->pfnReadPort(h, buffer, 4, &count));
    EXPECT_FALSE(table->pfnClosePort(h));
    EXPECT_FALSE(table->pfnGetPrinterDataFromPort(h, 0, nullptr, nullptr, 0, nullptr, 0, &count));
    EXPECT_EQ(table->pfnSendRecvBidiDataFromPort(h, 0, u"Get", nullptr, nullptr), ERROR_INVALID_PARAMETER);
  }
  std::free(stray);
}

TEST_F(MonitorEntryTest, ReadsAnswerNothingAndAnEmptyBidiCallIsDone) {
  HANDLE h = nullptr;
  ASSERT_TRUE(Open(u"USBABC", h));
  DWORD count = 9;
  BYTE buffer[16];
  EXPECT_TRUE(table->pfnReadPort(h, buffer, sizeof buffer, &count));
  EXPECT_EQ(count, 0u);
  count = 9;
  std::u16string value = u"Installed";
  EXPECT_TRUE(table->pfnGetPrinterDataFromPort(h, 0, value.data(), nullptr, 0, nullptr, 0, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(table->pfnSendRecvBidiDataFromPort(h, 0, u"Get", nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(table->pfnClosePort(h));
}

TEST_F(MonitorEntryTest, ShutdownFreesEveryPort) {
  AddUsbPort(u"USB045");
  std::vector<HANDLE> handles;
  for (const char16_t* name : {u"USB045", u"nul", u"USBABC"}) {
    HANDLE h = nullptr;
    ASSERT_TRUE(Open(name, h));
    handles.push_back(h);
  }
  std::u16string printer = u"Orvanta";
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Card"), nullptr, const_cast<LPWSTR>(u"RAW")};
  ASSERT_TRUE(table->pfnStartDocPort(handles[2], printer.data(), 8, 1, reinterpret_cast<LPBYTE>(&doc)));
  table->pfnShutdown(monitor);
  monitor = nullptr;
  EXPECT_EQ(usb.OpenHandles(), 0);
  for (HANDLE h : handles) EXPECT_FALSE(IsValidPortContext(Context(h)));
}

DOC_INFO_1W Document(const char16_t* name = u"Card", const char16_t* datatype = u"RAW") {
  return DOC_INFO_1W{const_cast<LPWSTR>(name), nullptr, const_cast<LPWSTR>(datatype)};
}

TEST_F(MonitorEntryTest, APrinterConnectionGetsTheBytesAsTheyCame) {
  spooler::PrinterRecord connection;
  connection.name = u"\\\\srv\\q";
  connection.ports = u"LPT1:";
  connection.driver = u"Orvanta";
  ASSERT_EQ(spooler::SpoolerStore::AddPrinter(connection), ERROR_SUCCESS);
  HANDLE h = nullptr;
  ASSERT_TRUE(Open(connection.name, h));
  ASSERT_TRUE(IsPassThroughPrinter(Context(h)));

  const std::string bytes = "\x1bVLQ_JS\rnot a card record at all" + std::string(3000, '\x7f');
  std::u16string printer = u"Orvanta";
  DOC_INFO_1W doc = Document();
  ASSERT_TRUE(table->pfnStartDocPort(h, printer.data(), 11, 1, reinterpret_cast<LPBYTE>(&doc)));
  HANDLE connectionHandle = Context(h)->passThroughPrinter;
  ASSERT_NE(connectionHandle, nullptr);
  DWORD written = 0;
  ASSERT_TRUE(table->pfnWritePort(h, reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data())), 1000, &written));
  EXPECT_EQ(written, 1000u);
  // A connection that takes less, or fails: the port says what it took.
  spooler::SetWritePrinterFault({700, 0});
  ASSERT_TRUE(table->pfnWritePort(h, reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()) + 1000), 1000, &written));
  EXPECT_EQ(written, 700u);
  spooler::SetWritePrinterFault({0, ERROR_WRITE_FAULT});
  EXPECT_FALSE(table->pfnWritePort(h, reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()) + 1700), 100, &written));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
  EXPECT_EQ(written, 0u);
  spooler::SetWritePrinterFault({});
  ASSERT_TRUE(table->pfnWritePort(h, reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()) + 1700),
                                  static_cast<DWORD>(bytes.size() - 1700), &written));
  EXPECT_TRUE(table->pfnEndDocPort(h));

  std::vector<spooler::JobRecord> jobs;
  ASSERT_EQ(spooler::SpoolerStore::ListJobs(connection.name, jobs), ERROR_SUCCESS);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(spooler::SpoolerStore::JobDataPath(jobs[0].id)),
            bytes.substr(0, 1700) + bytes.substr(1700));
  EXPECT_TRUE(table->pfnClosePort(h));
}

TEST_F(MonitorEntryTest, AFilePortTakesEveryByteAndSendsNothing) {
  HANDLE h = nullptr;
  ASSERT_TRUE(Open(u"out.xps", h));
  EXPECT_TRUE(table->pfnEndDocPort(h)) << "no document open";
  std::u16string printer = u"Orvanta";
  DOC_INFO_1W doc = Document();
  ASSERT_TRUE(table->pfnStartDocPort(h, printer.data(), 12, 1, reinterpret_cast<LPBYTE>(&doc)));
  std::string bytes(5000, 'x');
  DWORD written = 0;
  EXPECT_TRUE(table->pfnWritePort(h, reinterpret_cast<LPBYTE>(bytes.data()), 5000, &written));
  EXPECT_EQ(written, 5000u);
  EXPECT_TRUE(table->pfnEndDocPort(h));
  EXPECT_EQ(usb.opens, 0);
  EXPECT_TRUE(table->pfnClosePort(h));
}

// Bidirectional calls as the spooler makes them, for what a client cannot send through it (a null
// action) and what only this process sees (the driver log, the router's memory).
TEST_F(MonitorEntryTest, BidiCallsOnAFilePortAndAPrinterPort) {
  const std::size_t live = spooler::LiveBidiAllocations();
  auto call = [&](HANDLE h, const char16_t* action, std::vector<spooler::BidiRequestItem> items,
                  PBIDI_RESPONSE_CONTAINER& answer) {
    spooler::BidiRequest request(std::move(items));
    return table->pfnSendRecvBidiDataFromPort(h, BIDI_ACCESS_USER, action, request.Container(), &answer);
  };
  auto* const untouched = reinterpret_cast<PBIDI_RESPONSE_CONTAINER>(0x10);

  HANDLE file = nullptr;
  ASSERT_TRUE(Open(u"nul", file));
  PBIDI_RESPONSE_CONTAINER answer = untouched;
  EXPECT_EQ(call(file, nullptr, {{u"\\Printer.PrinterStatus:Read"}}, answer), ERROR_INVALID_DATA);
  EXPECT_EQ(answer, untouched);
  // A file port answers the status path and nothing else.
  EXPECT_EQ(call(file, BIDI_ACTION_GET, {{u"\\Printer.PrinterStatus:Read"}}, answer), ERROR_SUCCESS);
  ASSERT_NE(answer, untouched);
  auto decoded = spooler::DecodeBidiResponse(answer);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].rootElement, u"PrinterInfo");
  for (const auto& [action, path] :
       std::vector<std::pair<const char16_t*, const char16_t*>>{{BIDI_ACTION_GET, u"\\Printer.PrinterOptions:Read"},
                                                                {BIDI_ACTION_GET, u"\\Printer.NoSuchPath:Read"},
                                                                {BIDI_ACTION_SET, u"\\Printer.Print:StartJob:Set"},
                                                                {BIDI_ACTION_SET, u"\\Driver.Action:Set"}}) {
    answer = untouched;
    EXPECT_EQ(call(file, action, {{path}}, answer), ERROR_SUCCESS);
    EXPECT_EQ(answer, untouched);
  }
  // (A port whose tracker still follows work may refuse to close; Shutdown frees it.)
  table->pfnClosePort(file);

  // A printer's port: the user's answer naming this port is applied through it and logged.
  const std::string logFolder = win32::MapPath(std::string_view("c:\\XPSDriverLog"));
  std::filesystem::create_directories(logFolder);
  std::filesystem::remove(logFolder + "/log.txt");
  // A port name of its own for each run of the test in this process (the store keeps the ports).
  static int runs = 0;
  const std::u16string usb = u"USB2" + win32::Utf8ToUtf16(std::to_string(10 + runs++ % 90));
  AddUsbPort(usb);
  HANDLE port = nullptr;
  ASSERT_TRUE(Open(usb, port));
  struct Case {
    std::u16string portName;
    int action;
    const char* line;
  } cases[] = {{usb, 101, "        vlq07sdk::Resume sent at "},
               {u"usb" + usb.substr(3), 100, "        vlq07sdk::Cancel sent at "},  // no such port: nothing applied
               {u"", 102, "        vlq07sdk::Restart sent at "},
               {usb, 7, ""}};
  for (const Case& c : cases) {
    std::filesystem::remove(logFolder + "/log.txt");
    const std::u16string document = u"<PrinterAction><Action>" + win32::Utf8ToUtf16(std::to_string(c.action)) +
                                    u"</Action><PrinterJobID>77</PrinterJobID><ErrorCode>150</ErrorCode><PortName>" +
                                    c.portName + u"</PortName></PrinterAction>";
    answer = untouched;
    EXPECT_EQ(call(port, BIDI_ACTION_SET, {{u"\\Driver.Action:Set", document}}, answer), ERROR_SUCCESS);
    ASSERT_NE(answer, untouched);
    EXPECT_EQ(answer->Count, 0u);
    RouterFreeBidiResponseContainer(answer);
    std::ifstream in(logFolder + "/log.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.substr(0, std::strlen(c.line)), c.line) << c.action;
    if (*c.line) EXPECT_GT(line.size(), std::strlen(c.line)) << "the time";
  }
  answer = untouched;
  EXPECT_EQ(call(port, u"get", {{u"\\Printer.SDK:Version"}}, answer), ERROR_INVALID_DATA);
  EXPECT_EQ(call(port, BIDI_ACTION_GET, {}, answer), ERROR_SUCCESS);
  EXPECT_EQ(answer, untouched);
  table->pfnShutdown(monitor);
  monitor = nullptr;
  std::filesystem::remove_all(logFolder);
  EXPECT_EQ(spooler::LiveBidiAllocations(), live);
}

// A job start waits for the card pick; a pick that never comes ends the wait after 180 s of the
// clock, and the request says so (ERROR_TIMEOUT) beside the status document. The printer's
// actions take ten minutes; the clock runs on its own (the network port does not wait on it).
TEST_F(MonitorEntryTest, AJobStartWhosePickNeverCompletesTimesOutOnTheClock) {
  monitortest::InstallMatchingModules();  // the worker starts jobs only with matching versions
  printer.Stop();
  emulator::EmulatorOptions o;
  o.httpsPort = -1;
  o.outputFolder = testsupport::MakeTempFolder("cards");
  o.scenario.completionEvents = true;
  o.scenario.actionMilliseconds = 600000;
  printer.Start(o);
  static int runs = 0;
  const std::u16string name = u"IP_" + win32::Utf8ToUtf16(emulatortest::TestAddress() + "_" + std::to_string(runs++));
  ASSERT_EQ(spooler::AddTcpPort(name, win32::Utf8ToUtf16(emulatortest::TestAddress()), 9100, u""), ERROR_SUCCESS);
  HANDLE port = nullptr;
  ASSERT_TRUE(Open(name, port));
  // The tracker has read the printer's information (it reports completed actions).
  for (int i = 0; i < 300 && !Context(port)->stateTracker.notifiesCompletion; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(Context(port)->stateTracker.notifiesCompletion);
  {
    win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
    win32::ScopedClock use(clock);
    spooler::BidiRequest request({{u"\\Printer.Print:StartJob:Set"}});
    PBIDI_RESPONSE_CONTAINER answer = nullptr;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(table->pfnSendRecvBidiDataFromPort(port, BIDI_ACCESS_USER, BIDI_ACTION_SET, request.Container(), &answer),
              ERROR_TIMEOUT);
    EXPECT_GE(GetTickCount64() - start, 180000u);
    auto decoded = spooler::DecodeBidiResponse(answer);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].rootElement, u"PrinterStatus");
    EXPECT_EQ(decoded[0].code, ERROR_TIMEOUT);
    EXPECT_TRUE(table->pfnClosePort(port) || GetLastError() == ERROR_BUSY);
    table->pfnShutdown(monitor);
    monitor = nullptr;
  }
  const auto entries = printer.Log().Entries();
  const auto picks = std::count_if(entries.begin(), entries.end(), [](const emulator::JournalEntry& e) {
    return e.operation == "TOVL2:SubmitAction" && e.members.value("type", "") == "Pick";
  });
  EXPECT_EQ(picks, 1);
}

// A Windows job in the queue "Orvanta" of the store.
DWORD AddJob(DWORD status) {
  spooler::FakeQueue queue;
  queue.name = u"Orvanta";
  queue.ports = u"nul:";
  queue.portMonitor = spooler::kLocalMonitor;
  spooler::InstallFakeQueue(queue);
  spooler::JobRecord job;
  job.printer = u"Orvanta";
  job.document = u"My Document";
  job.datatype = u"XPS_PASS";
  job.status = status;
  job.stage = spooler::JobStage::kPrinted;  // past EndDocPort
  EXPECT_EQ(spooler::SpoolerStore::AddJob(job), ERROR_SUCCESS);
  return job.id;
}

bool JobExists(DWORD id) {
  spooler::JobRecord job;
  return spooler::SpoolerStore::GetJob(id, job) == ERROR_SUCCESS;
}

// The removal of a finished Windows job, on a thread of its own and the manual clock; a test that
// ends early stops it with its stop event, so that the thread is always joined.
class MonitorEntryCleanup : public ::testing::Test {
 protected:
  void TearDown() override {
    SetEvent(stop);
    if (cleanup.joinable()) cleanup.join();
    CloseHandle(stop);
  }

  // Starts removing the Windows job `id` of the queue "Orvanta".
  void StartCleanup(DWORD id) {
    cleanup = std::thread([this, id] { RemoveFinishedWindowsJob(u"Orvanta", id, stop); });
  }

  win32::ManualClock clock;
  win32::ScopedClock use{clock};
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread cleanup;
};

TEST_F(MonitorEntryCleanup, AFinishedWindowsJobIsRemovedOnceTheSpoolerReportsItPrinted) {
  const DWORD id = AddJob(JOB_STATUS_PRINTING);
  StartCleanup(id);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(5000);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_TRUE(JobExists(id)) << "still printing after the first round";
  ASSERT_EQ(spooler::SpoolerStore::SetJobStatus(id, JOB_STATUS_PRINTED, u""), ERROR_SUCCESS);
  clock.Advance(5000);
  cleanup.join();
  EXPECT_FALSE(JobExists(id));
}

TEST_F(MonitorEntryCleanup, AJobThatNeverPrintsIsLeftAfterSevenRounds) {
  const DWORD id = AddJob(JOB_STATUS_PRINTING);
  StartCleanup(id);
  for (int round = 0; round < 7; ++round) {
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(5000);
  }
  cleanup.join();
  EXPECT_TRUE(JobExists(id));
  EXPECT_EQ(clock.TickCount64(), 35000u);
}

// The document functions of a port that hands its finished Windows jobs back: the job of a
// document on a file port is removed once the print system reports it printed, on the rounds of
// the clock, and Shutdown ends a removal that still waits.
TEST_F(MonitorEntryTest, AFilePortsDocumentIsRemovedOnTheClockOnceItIsPrinted) {
  const DWORD printed = AddJob(JOB_STATUS_PRINTING), never = AddJob(JOB_STATUS_PRINTING);
  HANDLE h = nullptr;
  ASSERT_TRUE(Open(u"nul", h));
  std::u16string printer = u"Orvanta";
  DOC_INFO_1W doc = Document(u"My Document", u"XPS_PASS");
  win32::ManualClock clock;
  {
    ASSERT_TRUE(table->pfnStartDocPort(h, printer.data(), printed, 1, reinterpret_cast<LPBYTE>(&doc)));
    win32::ScopedClock use(clock);
    ASSERT_TRUE(table->pfnEndDocPort(h));
    // Only the removal waits on the clock: the file port's tracker has nothing to follow.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(5000);
    ASSERT_TRUE(clock.WaitForWaiters(1));
    EXPECT_TRUE(JobExists(printed)) << "still printing at the first round";
    ASSERT_EQ(spooler::SpoolerStore::SetJobStatus(printed, JOB_STATUS_PRINTED, u""), ERROR_SUCCESS);
    clock.Advance(5000);
  }
  {
    ASSERT_TRUE(table->pfnStartDocPort(h, printer.data(), never, 1, reinterpret_cast<LPBYTE>(&doc)));
    win32::ScopedClock use(clock);
    ASSERT_TRUE(table->pfnEndDocPort(h));
    // Both removals: the first one ends on its own, the second one waits on its second round.
    for (int i = 0; i < 100 && JobExists(printed); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(JobExists(printed)) << "removed at the second round";
    ASSERT_TRUE(clock.WaitForWaiters(1));
    table->pfnShutdown(monitor);
    monitor = nullptr;
    EXPECT_EQ(clock.Waiters(), 0u) << "Shutdown ends the removal that waits";
  }
  EXPECT_EQ(clock.TickCount64(), 10000u);
  EXPECT_TRUE(JobExists(never));
}

// On a printer's port only a document named "My Document" of the data type "XPS_PASS" has its
// Windows job removed by the port (both compared exactly); the print worker ends the others.
TEST_F(MonitorEntryTest, OnAPrinterPortOnlyAPassDocumentIsRemovedByThePort) {
  struct Case {
    const char16_t* name;
    const char16_t* datatype;
    DWORD passDocument;
  } cases[] = {
      {u"My Document", u"XPS_PASS", 1}, {u"My Document", u"RAW", 0}, {u"my document", u"XPS_PASS", 0},
      {u"Card", u"XPS_PASS", 0},        {nullptr, u"XPS_PASS", 0},   {u"My Document", nullptr, 0},
  };
  HANDLE h = nullptr;
  ASSERT_TRUE(Open(u"USBABC", h));
  std::u16string printer = u"Orvanta";
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.name ? c.name : u"(no name)") + " / " +
                 win32::Utf16ToUtf8(c.datatype ? c.datatype : u"(no data type)"));
    DOC_INFO_1W doc = Document(c.name, c.datatype);
    ASSERT_TRUE(table->pfnStartDocPort(h, printer.data(), 30, 1, reinterpret_cast<LPBYTE>(&doc)));
    EXPECT_EQ(Context(h)->passDocument, c.passDocument);
    ASSERT_TRUE(table->pfnEndDocPort(h));
    EXPECT_EQ(Context(h)->passDocument, 0u) << "the flag ends with its document";
  }
  // The pass document's job, printed, is removed after EndDocPort, on the clock.
  const DWORD id = AddJob(JOB_STATUS_PRINTED);
  DOC_INFO_1W doc = Document(u"My Document", u"XPS_PASS");
  ASSERT_TRUE(table->pfnStartDocPort(h, printer.data(), id, 1, reinterpret_cast<LPBYTE>(&doc)));
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  ASSERT_TRUE(table->pfnEndDocPort(h));
  for (int i = 0; i < 500 && JobExists(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(JobExists(id));
  table->pfnShutdown(monitor);
  monitor = nullptr;
}

// A document for another queue than the port's renames the port's printer: the port, the state
// tracker and the print worker take the new name, and the print worker deletes the user's key of
// the old one. A name that differs only in case is the same printer.
TEST_F(MonitorEntryTest, ADocumentForAnotherQueueRenamesThePortsPrinter) {
  const std::u16string userKeys = u"Software\\Mirelda\\Orvanta\\";
  auto userKeyExists = [&](const std::u16string& printer) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (userKeys + printer).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  };
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (userKeys + u"Orvanta").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  HANDLE h = nullptr;
  ASSERT_TRUE(Open(u"USBABC", h));
  struct Case {
    const char16_t* printer;
    const char16_t* name;  // the port's printer afterwards
    bool oldKeyKept;
  } cases[] = {
      {u"orvanta", u"Orvanta", true},
      {u"Orvanta Renamed", u"Orvanta Renamed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.printer));
    std::u16string printer = c.printer;
    DOC_INFO_1W doc = Document();
    ASSERT_TRUE(table->pfnStartDocPort(h, printer.data(), 31, 1, reinterpret_cast<LPBYTE>(&doc)));
    EXPECT_EQ(Context(h)->printerName, c.name);
    EXPECT_EQ(Context(h)->stateTracker.printerName, c.name);
    EXPECT_EQ(userKeyExists(u"Orvanta"), c.oldKeyKept);
    ASSERT_TRUE(table->pfnEndDocPort(h));
  }
}

// EndDocPort of a queue whose ports are pooled returns only once the port's printer has finished
// the document's card (the print system's next job for the pool waits meanwhile), and it does not
// hold the port while it waits: the port's other calls are answered while the card prints.
TEST_F(MonitorEntryTest, EndDocPortOfAPooledQueueWaitsForThePrinterWithoutHoldingThePort) {
  monitortest::InstallMatchingModules();  // the worker starts jobs only with matching versions
  printer.Restart([](emulator::EmulatorOptions& o) {
    o.outputFolder = testsupport::MakeTempFolder("cards");
    o.scenario.actionMilliseconds = 1000;  // the card takes seconds at the printer
  });
  const std::string logFolder = win32::MapPath(std::string_view("c:\\XPSDriverLog"));
  std::filesystem::create_directories(logFolder);
  std::filesystem::remove(logFolder + "/log.txt");
  AddUsbPort(u"USB046");
  spooler::FakeQueue pool;
  pool.name = u"Orvanta Pool";
  pool.ports = u"USB046,USB047";
  ASSERT_EQ(spooler::InstallFakeQueue(pool), ERROR_SUCCESS);
  HANDLE h = nullptr;
  ASSERT_TRUE(Open(u"USB046", h, nullptr, nullptr, pool.name));
  // The tracker's first run ends with a long poll of the idle printer, which the USB link carries
  // alone: a job that started meanwhile would wait for it, and EndDocPort waits 5 s at most for the
  // job to show up. The document comes once the run has ended.
  auto firstRunEnded = [&] {
    return printer.Log().Entries("TOVL2:WaitForStatus2").size() >= 3 && !Context(h)->stateTracker.statusOk;
  };
  for (int i = 0; i < 1500 && !firstRunEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(firstRunEnded());

  const std::string package = cardstream::SimplePackage({"Color.png", "K.png"});
  std::string stream = cardstream::StreamBytes(cardstream::CardRecord(package.size()), package);
  DOC_INFO_1W doc = Document();
  ASSERT_TRUE(table->pfnStartDocPort(h, pool.name.data(), 51, 1, reinterpret_cast<LPBYTE>(&doc)));
  DWORD written = 0;
  ASSERT_TRUE(
      table->pfnWritePort(h, reinterpret_cast<LPBYTE>(stream.data()), static_cast<DWORD>(stream.size()), &written));
  ASSERT_EQ(written, stream.size());
  std::atomic<bool> ended{false};
  std::thread end([&] {
    EXPECT_TRUE(table->pfnEndDocPort(h));
    ended = true;
  });
  // EndDocPort logs the document's end, then waits for the printer.
  auto logged = [&] {
    return testsupport::ReadFileBytes(logFolder + "/log.txt").find("        EndDocPort") != std::string::npos;
  };
  for (int i = 0; i < 1000 && !logged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(logged());
  DWORD count = 7;
  BYTE buffer[8];
  EXPECT_TRUE(table->pfnReadPort(h, buffer, sizeof buffer, &count));  // takes the port lock
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(monitortest::FinishedCards(printer.OutputFolder()), 0)
      << "ReadPort was answered only once the card had finished";
  EXPECT_FALSE(ended);
  end.join();
  EXPECT_EQ(monitortest::FinishedCards(printer.OutputFolder()), 1)
      << "EndDocPort returned before the printer had finished the card";
  std::filesystem::remove_all(logFolder);
}

// However the spooler cuts a document into WritePort calls, the printer gets the same card with
// the same panels: a record cut after 300 bytes, a zip over three calls, a buffer that ends one
// card side and starts the next one, one byte per call.
TEST_F(MonitorEntryTest, TheSameCardWhereverTheStreamIsCut) {
  monitortest::InstallMatchingModules();  // the worker starts jobs only with matching versions
  printer.Restart([](emulator::EmulatorOptions& o) { o.outputFolder = testsupport::MakeTempFolder("cards"); });
  AddUsbPort(u"USB048");
  HANDLE h = nullptr;
  ASSERT_TRUE(Open(u"USB048", h));

  const std::string front = cardstream::SimplePackage({"Color.png", "K.png"});
  const std::string back = cardstream::SimplePackage({"K.png"});
  const std::string frontSide = cardstream::StreamBytes(cardstream::CardRecord(front.size(), 0, true, false), front);
  const std::string stream =
      frontSide + cardstream::StreamBytes(cardstream::CardRecord(back.size(), 1, true, true), back);
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
  struct Case {
    const char* name;
    std::vector<std::size_t> cuts;  // where one WritePort ends and the next begins
  } cases[] = {
      {"one buffer", {}},
      {"300 bytes, then the rest", {300}},
      {"the front zip over three calls", {500 + front.size() / 3, 500 + 2 * front.size() / 3}},
      {"two records in one buffer", {500 + front.size() / 2, frontSide.size() + 520}},
      {"one byte per call", everyByte},
  };
  const std::string color = cardstream::PanelPng(16, 24, 24), black = cardstream::PanelPng(16, 24, 1);
  std::vector<std::string> expected = {color, black, black};
  std::sort(expected.begin(), expected.end());
  std::u16string queue = u"Orvanta";
  int cards = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DOC_INFO_1W doc = Document();
    ASSERT_TRUE(table->pfnStartDocPort(h, queue.data(), 60 + cards, 1, reinterpret_cast<LPBYTE>(&doc)));
    std::size_t at = 0;
    std::vector<std::size_t> ends = c.cuts;
    ends.push_back(stream.size());
    for (std::size_t end : ends) {
      DWORD written = 0;
      std::string part = stream.substr(at, end - at);
      ASSERT_TRUE(
          table->pfnWritePort(h, reinterpret_cast<LPBYTE>(part.data()), static_cast<DWORD>(part.size()), &written));
      ASSERT_EQ(written, part.size());
      at = end;
    }
    ASSERT_TRUE(table->pfnEndDocPort(h));
    ++cards;
    for (int i = 0; i < 600 && monitortest::FinishedCards(printer.OutputFolder()) < cards; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(monitortest::FinishedCards(printer.OutputFolder()), cards);
    char folder[32];
    std::snprintf(folder, sizeof folder, "/card-%04d", cards);
    EXPECT_EQ(monitortest::PanelImages(printer.OutputFolder() + folder), expected);
  }
}

}  // namespace
