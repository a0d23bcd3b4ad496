// The notification library as the language monitor loads it from the driver folder, with the
// spooler of this process serving the socket, a queue on the spooler's test language monitor
// (which records the bidirectional requests it receives) and answering clients in this process
// or in a child process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "MessageMonitor/NotificationDocuments.h"
#include "common/files/FileVersionInfo.h"
#include "spooler/AsyncNotifyTestClient_testhelper.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerLink.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeDevices.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "vlq07AsyncNotify.h"
#include "win32/Event.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

using spooler::RecordingCallback;
using spooler::SpoolerService;
using spooler::SpoolerStore;

constexpr char16_t kMonitor[] = u"Test Language Monitor";
constexpr char16_t kQueue[] = u"Orvanta";
constexpr char16_t kPort[] = u"nul:";
// The backslashes matter: DismissMessage takes a name that holds one over a notification channel,
// while kQueue, which has none, goes to the dismiss program.
constexpr char16_t kConnection[] = u"\\\\srv\\q";

VLQ07_ANSWERING_CLIENT_ROLE(MessageBoxNotificationType)

std::string DriverDirectory() {
  // The buffer size is passed in bytes, as this spooler call counts it, not in characters.
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  return win32::MapPath(std::u16string_view(folder)) + "/3";
}

// The library, installed in the driver folder and loaded from there once per process.
struct Library {
  // Both pointers stay null when the module or its export cannot be found; SetUp asserts on them
  // before a test body runs.
  DisplayMessageFunction display = nullptr;
  DismissMessageFunction dismiss = nullptr;
};
// The function-local static runs the copy and load on the first call, and C++ makes that
// initialisation safe between threads. The module is not freed, so the two function pointers stay
// valid until the process ends.
const Library& Load() {
  static const Library library = [] {
    std::filesystem::create_directories(DriverDirectory());
    const std::string path = DriverDirectory() + "/libvlq07AsyncNotify.so";
    // A copy left in the folder by an earlier run would make copy_file fail without the overwrite
    // option.
    std::filesystem::copy_file(testsupport::BinaryFolder() + "/libvlq07AsyncNotify.so", path,
                               std::filesystem::copy_options::overwrite_existing);
    Library l;
    HMODULE module = LoadLibraryW(win32::Utf8ToUtf16(path).c_str());
    if (module) {
      l.display = reinterpret_cast<DisplayMessageFunction>(GetProcAddress(module, "DisplayMessage"));
      l.dismiss = reinterpret_cast<DismissMessageFunction>(GetProcAddress(module, "DismissMessage"));
    }
    return l;
  }();
  return library;
}

// The 99 lands in the parameter DisplayMessage leaves unnamed and ignores. The four empty texts
// are the service code, the reorder URL, its body text and the help URL.
void Display(const char16_t* printer, std::int32_t job, std::int32_t message, std::int32_t severity,
             const char16_t* client = u"PC1", const char16_t* port = kPort) {
  Load().display(printer, client, port, 99, job, message, severity, u"", u"", u"", u"");
}

// Zero-initialising the record supplies the terminators, because the copies write the characters
// alone. Each name must therefore be at least one unit shorter than its field.
DismissRequest Request(const std::u16string& printer, const std::u16string& client, bool query) {
  DismissRequest r{};
  std::copy(printer.begin(), printer.end(), r.printerName);
  std::copy(client.begin(), client.end(), r.clientComputerName);
  r.isErrorMessageDisplayed = query ? 1 : 0;
  return r;
}

// A file that does not exist reads as an empty string, so BidiCalls returns an empty list when the
// monitor has logged nothing. The cases that expect no action rely on this.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bidirectional requests the test monitor received, each as "<access> <action> <schema>" and
// its blob read as UTF-16.
struct BidiCall {
  std::string head;
  std::u16string blob;
};
// Cuts the log at "Bidi " entries: the first may stand at the very start, later ones must follow a
// line break. The blob lies between "[" and "]\n" as raw bytes. ASCII text in UTF-16 has a zero
// byte after every character, so that closing pair cannot turn up inside such a blob.
std::vector<BidiCall> BidiCalls() {
  const std::string log = ReadFile(win32::MachineFolder("testmonitor") + "/calls.log");
  std::vector<BidiCall> calls;
  for (std::size_t at = log.find("Bidi "); at != std::string::npos; at = log.find("\nBidi ", at + 1)) {
    if (log[at] == '\n') ++at;
    const std::size_t open = log.find('[', at);
    const std::size_t close = log.find("]\n", open);
    if (open == std::string::npos || close == std::string::npos) break;
    BidiCall call;
    call.head = log.substr(at, open - at);
    const std::string bytes = log.substr(open + 1, close - open - 1);
    // Joins two bytes into one unit, low byte first: 0x3C 0x00 becomes 0x003C, "<". The casts to
    // unsigned char keep bytes from 0x80 up from being sign-extended into the high half.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      call.blob +=
          static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (bytes.size() % 2) call.blob += u'?';  // an odd blob shows
    calls.push_back(call);
  }
  return calls;
}

// Gives one entry per run of the recording program, in the order of the runs, or an empty list
// when it has not run and the file is missing.
std::vector<std::string> DismissRecords() {
  std::ifstream in(win32::MachineRoot() + "/DismissRecorder.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test an empty spooler database, no old log or dismissal records, and a running
// spooler. The order in SetUp counts: old state goes first, then monitor, driver, port and queues
// are registered, since each queue names the driver and port, and the service starts last.
class AsyncNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Load().display, nullptr);
    ASSERT_NE(Load().dismiss, nullptr);
    const std::string db = SpoolerStore::DatabasePath();
    // SQLite keeps recent changes in the -wal and -shm side files, so they have to go together
    // with the database they belong to.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    std::filesystem::remove_all(win32::MachineFolder("testmonitor"));
    std::filesystem::remove(win32::MachineRoot() + "/DismissRecorder.txt");
    ASSERT_EQ(spooler::RegisterLanguageMonitor(kMonitor, u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
    spooler::DriverRecord driver;
    driver.name = u"Orvanta";
    driver.monitor = kMonitor;
    ASSERT_EQ(SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    ASSERT_EQ(spooler::AddLocalPort(kPort), ERROR_SUCCESS);
    // Both queues share one driver and port, so an answer for either ends up in the same monitor's
    // log.
    for (const char16_t* name : {kQueue, kConnection}) {
      spooler::PrinterRecord printer;
      printer.name = name;
      printer.ports = kPort;
      printer.driver = driver.name;
      printer.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
      ASSERT_EQ(SpoolerStore::AddPrinter(printer), ERROR_SUCCESS);
    }
    // The dismiss program: the recording stand-in under the name the library starts, in other
    // letter case.
    const std::string program = DriverDirectory() + "/vlq07DismissNotification";
    // The library asks for the program with an .exe ending, which this copy does not have, so the
    // start also relies on the process layer to find it without one.
    std::filesystem::copy_file(testsupport::BinaryFolder() + "/vlq07DismissRecorder", program,
                               std::filesystem::copy_options::overwrite_existing);
    // Session 2 is what the recorder later writes in front of its arguments, as in "2|Orvanta".
    sys::SetConsoleUser("operator", 2);
    spooler::SpoolerOptions options;
    options.closeRetryMs = 2000;
    ASSERT_EQ(SpoolerService::Start(options), ERROR_SUCCESS);
  }
  void TearDown() override {
    // The service stops before the count, because a delivery still running would hold its channel,
    // data object or callback. Several tests have stopped it already, so a second stop must do no
    // harm.
    SpoolerService::Stop();
    EXPECT_EQ(spooler::LiveAsyncNotifyObjects(), 0u) << "a channel, data object or callback was not released";
  }
};

// An answering client of this process for the printer, registered while it lives (also when a
// test ends early).
class Registration {
 public:
  // The callback is held by address, so it must outlive the registration. Tests declare the client
  // first and the registration second; destruction in reverse order then unregisters before the
  // client goes.
  explicit Registration(RecordingCallback& callback, const std::u16string& printer = kQueue) {
    GUID type = MessageBoxNotificationType;
    EXPECT_EQ(RegisterForPrintAsyncNotifications(printer.c_str(), &type, kPerUser, kBiDirectional, &callback, &handle_),
              S_OK);
  }
  ~Registration() { End(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  // Clears the member before unregistering, so the destructor does not unregister again after an
  // explicit End. A repeated call returns S_OK.
  HRESULT End() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle ? UnRegisterForPrintAsyncNotifications(handle) : S_OK;
  }

 private:
  HANDLE handle_ = nullptr;
};

TEST_F(AsyncNotifyTest, TheRequestTravelsWithItsTerminator) {
  RecordingCallback client;
  Registration registration(client);
  Display(kQueue, 7, 100, 1);
  ASSERT_TRUE(client.WaitFor(1));
  const std::vector<BYTE> payload = client.Records()[0].payload;
  // Severity 1 stands for a box with one button: style 16 and text 36 in the second button's
  // place. Message 100 takes title 100 and body 1100.
  MessageBoxContent content;
  content.titleStringId = 100;
  content.bodyStringId = 1100;
  content.resourceDll = u"vlq07enu.dll";
  content.button2StringId = 36;
  const std::u16string expected = MessageBoxRequest(FormatRequestXml(content), 16, kQueue, u"PC1");
  // SendRequest counts the terminator as one more unit, so a text of n units travels as 2n + 2
  // bytes.
  ASSERT_EQ(payload.size(), 2 * expected.size() + 2);
  EXPECT_EQ(payload[payload.size() - 2], 0);
  EXPECT_EQ(payload[payload.size() - 1], 0);
  EXPECT_EQ(win32::Utf16ToUtf8(RecordingCallback::Text(payload).substr(0, expected.size())),
            win32::Utf16ToUtf8(expected));
  EXPECT_EQ(registration.End(), S_OK);
}

TEST_F(AsyncNotifyTest, AMessageReachesAClientInAnotherProcessAndItsAnswerTheMonitor) {
  const spooler::AnsweringChild child =
      spooler::StartAnsweringChild("viewer", kQueue, win32::Utf16ToUtf8(ButtonReply(1)));
  ASSERT_GT(child.pid, 0);
  const std::u16string computer = spooler::LocalComputerName();
  Load().display(kQueue, computer.c_str(), kPort, 0, 7, 105, 4, u"", u"", u"", u"");
  ASSERT_TRUE(spooler::WaitForAnsweringLines("viewer", 1));
  const auto lines = spooler::AnsweringClientLines("viewer");
  ASSERT_EQ(lines.size(), 1u);
  // A client line starts with the result as eight hex digits and a "|", so the received text
  // begins at index 9.
  EXPECT_EQ(lines[0].substr(0, 9), "00000000|") << "the client's close was accepted";
  const std::string tags =
      " buttonStyle=49 printerNameTag=Orvanta clientComputerNameTag=" + win32::Utf16ToUtf8(computer);
  // Without this check a shorter line would make the unsigned subtraction below wrap, and substr
  // would throw instead of the test failing cleanly.
  ASSERT_GE(lines[0].size(), tags.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tags.size()), tags);
  const RequestTags read = ReadRequestTags(win32::Utf8ToUtf16(lines[0].substr(9)));
  EXPECT_NE(read.document.find(u"<title stringID =\"105\""), std::u16string::npos);
  EXPECT_EQ(spooler::StopAnsweringChild(child), 0);
  SpoolerService::Stop();  // every delivery has run
  const auto calls = BidiCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].head, "Bidi nul: 2 Set 1 \\Driver.Action:Set");
  // The reply carries just the button number. Job 7, message 105 and the port come from the copy
  // of the monitor that DisplayMessage gave to the channel's callback.
  EXPECT_EQ(win32::Utf16ToUtf8(calls[0].blob),
            "<?xml version=\"1.0\"?><!--printer command xml--><PrinterAction><Action>101</Action><PrinterJobID>7"
            "</PrinterJobID><ErrorCode>105</ErrorCode><PortName>nul:</PortName></PrinterAction>");
}

TEST_F(AsyncNotifyTest, EachAnswerGivesItsPrinterAction) {
  struct Case {
    const char* name;
    std::int32_t severity;
    std::u16string answer;
    std::int32_t action;  // 0: no action
  };
  // The same button number means different things by severity: button 1 gives 101 for severity 4,
  // 102 for severity 3 and 100 for severity 1. A status of 5 or 6 passes through as the action,
  // text that cannot be read counts as 100, and "ACK" or an empty answer causes no action.
  const Case cases[] = {
      {"OK of OK and Cancel", 4, ButtonReply(1), 101},
      {"OK of OK and Cancel, severity 5", 5, ButtonReply(1), 101},
      {"Cancel", 4, ButtonReply(2), 100},
      {"Retry", 3, ButtonReply(1), 102},
      {"Cancel of Retry and Cancel", 3, ButtonReply(2), 100},
      {"the single OK", 1, ButtonReply(1), 100},
      {"the single OK, severity 2", 2, ButtonReply(2), 100},
      {"displayed", 4, StatusReply(5), 5},
      {"not displayed", 4, StatusReply(6), 6},
      {"a status of two digits", 4, u"<Status>12</Status>", 100},
      {"garbage", 4, u"\u00ff\u0001garbage", 100},
      {"ACK", 4, u"ACK", 0},
      {"an empty answer", 4, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the log makes the count below cover this case alone. The spooler was stopped at the
    // end of the previous round and is started again below; the first round uses the one from
    // SetUp.
    std::filesystem::remove_all(win32::MachineFolder("testmonitor"));
    if (!SpoolerService::IsRunning()) {
      ASSERT_EQ(SpoolerService::Start(), ERROR_SUCCESS);
    }
    {
      RecordingCallback client(c.answer, MessageBoxNotificationType);
      Registration registration(client);
      Display(kQueue, 7, 105, c.severity);
      ASSERT_TRUE(client.WaitFor(1));
      EXPECT_EQ(client.Records()[0].answerResult, S_OK);
      EXPECT_EQ(registration.End(), S_OK);
      SpoolerService::Stop();  // the answer has been handled
    }
    const auto calls = BidiCalls();
    if (c.action == 0) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].head, "Bidi nul: 2 Set 1 \\Driver.Action:Set");
    EXPECT_EQ(win32::Utf16ToUtf8(calls[0].blob), win32::Utf16ToUtf8(PrinterActionDocument(c.action, 7, 105, kPort)));
  }
}

TEST_F(AsyncNotifyTest, RefusedMessagesOpenNoChannelAndReleaseTheLock) {
  struct Case {
    std::int32_t message;
    std::int32_t severity;
  };
  // These values lie one step outside the accepted ranges, 100 to 531 for the message and 1 to 5
  // for the severity, while the other argument stays valid.
  const Case cases[] = {{99, 4}, {532, 4}, {105, 0}, {105, 6}};
  RecordingCallback client;
  Registration registration(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Display(kQueue, 7, c.message, c.severity);
    // A dismissal on another thread right after it is not held up by the library's lock.
    DismissRequest request = Request(kQueue, u"PC1", false);
    // The lock belongs to a thread, so a dismissal from the same thread would get through even if
    // Display had kept it. From another thread the join would hang instead.
    std::thread dismissal([&] { Load().dismiss(&request); });
    dismissal.join();
  }
  // Message 531 passes although the table has no row for it: only the tags travel.
  Display(kQueue, 7, 531, 4);
  ASSERT_TRUE(client.WaitFor(1));
  EXPECT_EQ(registration.End(), S_OK);
  SpoolerService::Stop();
  // One record after the stop shows that the four refused messages sent nothing, since the client
  // was registered throughout and would have received them.
  const auto records = client.Records();
  ASSERT_EQ(records.size(), 1u);
  std::u16string text = RecordingCallback::Text(records[0].payload);
  text.pop_back();  // the terminator
  EXPECT_EQ(win32::Utf16ToUtf8(text), " buttonStyle=49 printerNameTag=Orvanta clientComputerNameTag=PC1");
  // The queue name has no backslash, so each of the four dismissals ran the dismiss program once.
  EXPECT_EQ(DismissRecords().size(), 4u);
}

TEST_F(AsyncNotifyTest, ALocalQueueIsDismissedByTheDismissProgramInTheUsersSession) {
  RecordingCallback client;
  Registration registration(client);
  // A queue of this computer has no backslash in its name (a name with one is reached through a
  // computer); quotes and blanks stay one argument.
  const std::u16string name = u"Card \"Q\"  x";
  DismissRequest request = Request(name, u"PC1", true);  // the query is not asked on this path
  // DismissMessage returns after the program has ended, so its line can be read without waiting.
  Load().dismiss(&request);
  sys::SetConsoleUser("");  // nobody logged on: the program runs in the library's own session
  DismissRequest plain = Request(u"Orvanta", u"PC1", false);
  Load().dismiss(&plain);
  const auto records = DismissRecords();
  ASSERT_EQ(records.size(), 2u) << (records.empty() ? "" : records[0]);
  EXPECT_EQ(records[0], "2|" + win32::Utf16ToUtf8(name));
  // With no console user the start in a user session fails and the library falls back to
  // CreateProcessW. The child then has no session variable, which the recorder writes as "none".
  EXPECT_EQ(records[1], "none|Orvanta");
  EXPECT_EQ(registration.End(), S_OK);
  SpoolerService::Stop();
  EXPECT_TRUE(client.Records().empty()) << "no channel on the local path";
}

TEST_F(AsyncNotifyTest, AQueueReachedThroughAComputerIsDismissedOverAChannel) {
  // This names a queue through the computer's own name. The backslash alone decides, so it takes
  // the channel path although the queue is local.
  const std::u16string local = u"\\\\" + spooler::LocalComputerName() + u"\\Orvanta";
  struct Case {
    std::u16string printer;
    bool query;
    std::u16string answer;
    bool recorded;  // the status answer reaches the queue's monitor
  };
  // (The connection's queue is served by this spooler too.)
  const Case cases[] = {
      {kConnection, true, StatusReply(6), true},
      {kConnection, false, u"", false},
      {local, true, StatusReply(6), true},
      {local, true, StatusReply(5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.printer));
    std::filesystem::remove_all(win32::MachineFolder("testmonitor"));
    if (!SpoolerService::IsRunning()) {
      ASSERT_EQ(SpoolerService::Start(), ERROR_SUCCESS);
    }
    std::u16string received;
    {
      RecordingCallback client(c.answer, MessageBoxNotificationType);
      // The client registers under the full name, because the library opens its channel with the
      // name exactly as the request gives it.
      Registration registration(client, c.printer);
      DismissRequest request = Request(c.printer, u"PC2", c.query);
      Load().dismiss(&request);
      ASSERT_TRUE(client.WaitFor(1));
      received = RecordingCallback::Text(client.Records()[0].payload);
      EXPECT_EQ(registration.End(), S_OK);
      SpoolerService::Stop();
    }
    EXPECT_EQ(received, DismissNotificationRequest(c.printer, u"PC2", c.query) + u'\0');
    const auto calls = BidiCalls();
    if (!c.recorded) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    // DismissMessage builds its monitor with job 0, message 0 and an empty port, so the action
    // document carries those values around the status of 5 or 6.
    EXPECT_EQ(win32::Utf16ToUtf8(calls[0].blob),
              win32::Utf16ToUtf8(PrinterActionDocument(ExtractStatusValue(c.answer), 0, 0, u"")));
  }
  EXPECT_TRUE(DismissRecords().empty()) << "the dismiss program is for local queues";
}

TEST_F(AsyncNotifyTest, ARequestRecordWithoutTerminatorIsReadWithinItsField) {
  RecordingCallback client(u"");
  Registration registration(client, kConnection);
  DismissRequest request = Request(kConnection, u"", false);
  // Overwrites the whole field, the zero at its end included. FixedText then finds no terminator
  // and keeps all but the last unit, hence the 255 letters expected below.
  std::fill(std::begin(request.clientComputerName), std::end(request.clientComputerName), u'c');
  Load().dismiss(&request);
  ASSERT_TRUE(client.WaitFor(1));
  EXPECT_EQ(RecordingCallback::Text(client.Records()[0].payload),
            DismissNotificationRequest(kConnection, std::u16string(255, u'c'), false) + u'\0');
  EXPECT_EQ(registration.End(), S_OK);
  SpoolerService::Stop();
}

// Reads the library in the build folder directly and needs neither the spooler nor the fixture's
// setup.
TEST(AsyncNotifyModule, ItsVersionBlockNamesTheLibrary) {
  CFileVersionInfo version;
  ASSERT_TRUE(version.Load(testsupport::BinaryFolder() + "/libvlq07AsyncNotify.so"));
  EXPECT_EQ(version.QueryString("FileDescription"), "Driver Asynchronous Notifications");
}

}  // namespace
