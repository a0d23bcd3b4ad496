// The notification client's request handling: requests sent by the real notification library
// through this process's spooler, handled by the client's callback (in this process, with its
// message boxes answered by the test) or by the client program in a child process; and the
// request texts of every kind of damage, handled directly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "ClientNotify.h"
#include "MessageMonitor/AsyncNotify/include/vlq07AsyncNotify.h"
#include "MessageMonitor/NotificationDocuments.h"
#include "callback.h"
#include "common/files/DriverFiles.h"
#include "common/files/FileVersionInfo.h"
#include "notify.h"
#include "spooler/AsyncNotifyTestClient_testhelper.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerFaults.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeDevices.h"
#include "system/Processes.h"
#include "testsupport/TestRoot.h"
#include "ui/Frontend.h"
#include "ui/WindowTable.h"
#include "win32/Clock.h"
#include "win32/ComputerName.h"
#include "win32/Event.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Mutex.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

using spooler::SpoolerService;
using spooler::SpoolerStore;

constexpr char16_t kMonitor[] = u"Test Language Monitor";
constexpr char16_t kQueue[] = u"Orvanta";
constexpr char16_t kPort[] = u"nul:";

// The folder as a path of the host, for the file functions. StartClient builds the same place as a
// Windows path, so what Install copies here is what it starts.
std::string DriverDirectory() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  return win32::MapPath(std::u16string_view(folder)) + "/3";
}

// The installed name may differ from the built one. This lets a recording program take the place
// of the dismiss program, and a later call overwrite it with the real one.
void Install(const std::string& built, const std::string& installed) {
  std::filesystem::create_directories(DriverDirectory());
  std::filesystem::copy_file(testsupport::BinaryFolder() + "/" + built, DriverDirectory() + "/" + installed,
                             std::filesystem::copy_options::overwrite_existing);
}

// The notification library, installed in the driver folder and loaded from there once.
HMODULE Library() {
  // A static local runs this once per process, so the library file is not copied over while it is
  // loaded. After a failed load the null stays, and SetUp stops each test of the fixture.
  static const HMODULE module = [] {
    Install("libvlq07AsyncNotify.so", "libvlq07AsyncNotify.so");
    return LoadLibraryW(win32::Utf8ToUtf16(DriverDirectory() + "/libvlq07AsyncNotify.so").c_str());
  }();
  return module;
}
DisplayMessageFunction Display() {
  return Library() ? reinterpret_cast<DisplayMessageFunction>(GetProcAddress(Library(), "DisplayMessage")) : nullptr;
}
DismissMessageFunction Dismiss() {
  return Library() ? reinterpret_cast<DismissMessageFunction>(GetProcAddress(Library(), "DismissMessage")) : nullptr;
}

// One line per run of the recording program. A file that is not there yet gives an empty vector,
// so callers can poll with this.
std::vector<std::string> DismissRecords() {
  std::ifstream in(win32::MachineRoot() + "/DismissRecorder.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (bounded) until a message box of that caption stands in the machine's window table.
HWND WaitForBox(const std::u16string& caption) {
  // 3000 rounds of 10 ms, about 30 seconds. "#32770" is the window class of Windows dialogs, so
  // another window with the same caption is not taken for the box.
  for (int i = 0; i < 3000; ++i) {
    if (HWND box = FindWindowW(u"#32770", caption.c_str())) return box;
    Sleep(10);
  }
  return nullptr;
}

std::u16string HostName() {
  // One unit larger than the size passed and filled with zeros, so the text is terminated in each
  // case.
  WCHAR host[257] = {};
  DWORD size = 256;
  GetComputerNameExW(ComputerNameDnsHostname, host, &size);
  return host;
}

// A missing file reads as an empty string, which the polling below takes for "nothing received
// yet".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The actions of the printer-action documents the test language monitor received (their texts
// are UTF-16 of ASCII characters: without the zero bytes they read as narrow text).
std::vector<std::string> PrinterActions() {
  std::string log = ReadFile(win32::MachineFolder("testmonitor") + "/calls.log");
  std::erase(log, '\0');
  std::vector<std::string> actions;
  // The eight characters of "<Action>" are skipped: with the tag at 0 and the end tag at 11, three
  // characters from 8 on give "101". The enclosing "<PrinterAction>" does not match, because there
  // the "<" is not directly before "Action>".
  for (std::size_t at = log.find("<Action>"); at != std::string::npos; at = log.find("<Action>", at + 1)) {
    const std::size_t end = log.find("</Action>", at);
    // The log can be read while the monitor is still writing; an action without its end tag is
    // left for the next read.
    if (end == std::string::npos) break;
    actions.push_back(log.substr(at + 8, end - at - 8));
  }
  return actions;
}

// The answer travels after the box has returned: waits (bounded) until the monitor has an action.
std::vector<std::string> WaitForPrinterAction() {
  // 2000 rounds of 10 ms, about 20 seconds. An empty result therefore means that no action came in
  // that time.
  for (int i = 0; i < 2000; ++i) {
    auto actions = PrinterActions();
    if (!actions.empty()) return actions;
    Sleep(10);
  }
  return {};
}

// The boxes the process showed, answered in turn by `answer`.
class BoxRecorder {
 public:
  explicit BoxRecorder(int answer) : done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    // Replaces the process's way of answering message boxes: each box is recorded and gets the
    // same answer at once, so none waits for a user.
    previous_ = ui::SetMessageBoxAnswerer([this, answer](const ui::MessageBoxRecord& box) {
      {
        // Boxes may be shown on another thread than the one that reads the list, so both sides
        // take the lock.
        std::lock_guard hold(lock_);
        boxes_.push_back(box);
      }
      SetEvent(done_);
      return answer;
    });
  }
  ~BoxRecorder() {
    // The earlier answerer is put back before the event is closed, since the recorder's own
    // answerer uses this object and its event.
    ui::SetMessageBoxAnswerer(previous_);
    CloseHandle(done_);
  }
  // The installed answerer holds a pointer to this object, so a copy would not receive the boxes
  // and would close the event twice.
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;
  // Returns a copy, which stays valid when another box is recorded later.
  std::vector<ui::MessageBoxRecord> Boxes() {
    std::lock_guard hold(lock_);
    return boxes_;
  }

 private:
  HANDLE done_;
  std::mutex lock_;
  std::vector<ui::MessageBoxRecord> boxes_;
  ui::MessageBoxAnswerer previous_;
};

void WriteSettings(const std::string& text) {
  const std::string path = win32::MapPath(GetPrinterSettingsFilePath());
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Truncates the file, so an empty text also clears the settings of the case before.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class ClientNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the notification library no message can be sent, so the test ends here and not at a
    // null call later.
    ASSERT_NE(Display(), nullptr);
    const std::string db = SpoolerStore::DatabasePath();
    // The database is removed with its write-ahead log and shared-memory files; a log left behind
    // could bring old records into the new database.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    std::filesystem::remove_all(win32::MachineFolder("testmonitor"));
    std::filesystem::remove(win32::MachineRoot() + "/DismissRecorder.txt");
    Install("libvlq07enu.so", "libvlq07enu.so");
    // The recorder takes the name under which the client starts the dismiss program, so a
    // dismissal leaves a line to check and touches no window.
    Install("vlq07DismissRecorder", "vlq07dismissnotification");
    ASSERT_EQ(spooler::RegisterLanguageMonitor(kMonitor, u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
    spooler::DriverRecord driver;
    driver.name = u"Orvanta";
    driver.monitor = kMonitor;
    // The records are made in the order in which they refer to each other: the driver names the
    // monitor, and the queue names the driver and the port.
    ASSERT_EQ(SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    ASSERT_EQ(spooler::AddLocalPort(kPort), ERROR_SUCCESS);
    AddQueue(kQueue, u"Orvanta");
    sys::SetConsoleUser("operator", 2);
    ASSERT_EQ(SpoolerService::Start(), ERROR_SUCCESS);
  }
  void TearDown() override {
    SpoolerService::Stop();
    // Counted after the service has stopped. A count above zero means that a reference was taken
    // somewhere and not given back, so each test of the fixture is also a leak check.
    EXPECT_EQ(spooler::LiveAsyncNotifyObjects(), 0u) << "a channel, data object or callback was not released";
  }
  static void AddQueue(const std::u16string& name, const std::u16string& driver) {
    spooler::PrinterRecord printer;
    printer.name = name;
    printer.ports = kPort;
    printer.driver = driver;
    // The queue is marked as bidirectional; the client's answers reach the language monitor by a
    // bidirectional request.
    printer.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
    ASSERT_EQ(SpoolerStore::AddPrinter(printer), ERROR_SUCCESS);
  }
};

struct MessageCase {
  const char* name;
  std::int32_t severity;
  const char16_t* serviceCode;
  const char16_t* helpUrl;
  const char* settings;  // the settings file ("": none)
  int answer;            // what the box's user pressed
  UINT style;            // of the box shown
  const char* action;    // the action the monitor receives
};

// Runs the whole way for each case: the library sends, the callback shows the box, the recorder
// answers, and the language monitor's log shows the resulting action.
TEST_F(ClientNotifyTest, EachRequestShowsItsBoxAndTheAnswerReachesTheMonitor) {
  const std::string body =
      "The printer reports condition 105. Follow the instructions on the printer's display, then choose OK. If the "
      "condition remains, call for service.";
  // Severity 4 gives OK and Cancel, 3 gives Retry and Cancel, 1 a single OK. The single OK gives
  // action 100, like Cancel, and so does a box closed with result 0. The help button needs a
  // numeric help text and is absent with the French setting.
  const MessageCase cases[] = {
      {"OK of OK and Cancel", 4, u"", u"", "", IDOK, 0x50031, "101"},
      {"Cancel", 4, u"", u"", "", IDCANCEL, 0x50031, "100"},
      {"closed another way", 4, u"", u"", "", 0, 0x50031, "100"},
      {"Retry of Retry and Cancel", 3, u"", u"", "", IDRETRY, 0x50015, "102"},
      {"the single OK", 1, u"", u"", "", IDOK, 0x50010, "100"},
      {"a service code", 4, u"S-12", u"", "", IDOK, 0x50031, "101"},
      {"a help number", 4, u"", u"7", "", IDOK, 0x50031 | MB_HELP, "101"},
      {"a help number, English", 4, u"", u"7", "[Global]\nPreferredLanguage=enu\n", IDOK, 0x50031 | MB_HELP, "101"},
      {"a help number, French", 4, u"", u"7", "[Global]\nPreferredLanguage=frc\n", IDOK, 0x50031, "101"},
      {"a help address that is no number", 4, u"", u"x7", "", IDOK, 0x50031, "101"},
  };
  const std::u16string host = HostName();
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed before each case, so the action found belongs to this case and not to the
    // one before.
    std::filesystem::remove_all(win32::MachineFolder("testmonitor"));
    WriteSettings(c.settings);
    // Each case stops the service near its end, so from the second case on it has to be started
    // again.
    if (!SpoolerService::IsRunning()) {
      ASSERT_EQ(SpoolerService::Start(), ERROR_SUCCESS);
    }
    BoxRecorder boxes(c.answer);
    std::vector<std::string> actions;
    {
      RegistrationList list;
      ASSERT_TRUE(RegisterForPrinterNotifications(list));
      ASSERT_EQ(list.size(), 1u);
      Display()(kQueue, host.c_str(), kPort, 0, 7, 105, c.severity, c.serviceCode, u"", u"", c.helpUrl);
      actions = WaitForPrinterAction();
      SpoolerService::Stop();
      UnregisterPrinterNotifications(list);
    }
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(win32::Utf16ToUtf8(shown[0].caption), "Orvanta");
    // The code is set off by two blanks and brackets: "S-12" gives "Printer condition 105
    // [S-12]". Without a code nothing is added, not even the blanks.
    const std::string code = *c.serviceCode ? "  [" + win32::Utf16ToUtf8(c.serviceCode) + "]" : "";
    EXPECT_EQ(win32::Utf16ToUtf8(shown[0].text), "Printer condition 105" + code + "\n\n" + body);
    // The style combines the request's buttonStyle with 0x50000: 49 is 0x31 and gives 0x50031.
    EXPECT_EQ(shown[0].type, c.style);
    // Exactly one action: a second one would mean that the same request was answered twice.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], c.action);
  }
}

TEST_F(ClientNotifyTest, ARequestForAnotherComputerShowsNothingAndIsNotAnswered) {
  std::u16string other = HostName();
  // Changes only the case of ASCII letters, so the test also shows that computer names are
  // compared exactly. A host name without small letters would come out unchanged and gets an "X"
  // on the next line instead.
  for (char16_t& ch : other) ch = (ch >= u'a' && ch <= u'z') ? static_cast<char16_t>(ch - 32) : ch;
  if (other == HostName()) other += u"X";
  BoxRecorder boxes(IDOK);
  RegistrationList list;
  ASSERT_TRUE(RegisterForPrinterNotifications(list));
  // One name that differs from this computer's in case or by an added letter, and one that is
  // unrelated.
  for (const std::u16string& computer : {other, std::u16string(u"PC1")}) {
    Display()(kQueue, computer.c_str(), kPort, 0, 7, 105, 4, u"", u"", u"", u"");
  }
  // Then one for this computer, whose answer shows that the deliveries have run.
  Display()(kQueue, HostName().c_str(), kPort, 0, 8, 105, 4, u"", u"", u"", u"");
  const auto actions = WaitForPrinterAction();
  SpoolerService::Stop();
  UnregisterPrinterNotifications(list);
  // Three requests were sent and one box was shown. Waiting for the last answer first keeps this
  // from passing merely because nothing had been delivered yet.
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(actions, std::vector<std::string>{"101"});
}

// A queue reached through another computer is dismissed over a channel: the client runs the
// dismiss program (here the recording stand-in, which answers "not displayed") and answers.
TEST_F(ClientNotifyTest, ADismissalRunsTheDismissProgramAndAnswers) {
  const std::u16string connection = u"\\\\srv\\q";
  // The second queue of the driver, beside the one from SetUp, which is why two registrations are
  // expected below.
  AddQueue(connection, u"Orvanta");
  struct Case {
    const char* name;
    bool query;
    std::vector<std::string> actions;  // at the monitor
    std::string record;                // the dismiss program's arguments, after its session
  };
  // A plain close sends nothing to the monitor. The query gives action 6, because the recording
  // program answers that the box is not displayed.
  const Case cases[] = {
      {"close", false, {}, "|\\\\srv\\q"},
      {"is it displayed", true, {"6"}, "|\\\\srv\\q|isErrorMessageDisplayed"},
  };
  const std::u16string host = HostName();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(win32::MachineFolder("testmonitor"));
    // The wait further down ends at the first record it sees, so a record of the earlier case must
    // be gone.
    std::filesystem::remove(win32::MachineRoot() + "/DismissRecorder.txt");
    if (!SpoolerService::IsRunning()) {
      ASSERT_EQ(SpoolerService::Start(), ERROR_SUCCESS);
    }
    RegistrationList list;
    ASSERT_TRUE(RegisterForPrinterNotifications(list));
    ASSERT_EQ(list.size(), 2u);
    // Filled with zeros first, because std::copy adds no terminator to the names copied into the
    // fixed arrays.
    DismissRequest request{};
    std::copy(connection.begin(), connection.end(), request.printerName);
    std::copy(host.begin(), host.end(), request.clientComputerName);
    request.isErrorMessageDisplayed = c.query ? 1 : 0;
    Dismiss()(&request);
    // The stand-in's record is written before it ends; the answer follows.
    for (int i = 0; i < 2000 && DismissRecords().empty(); ++i) Sleep(10);
    // Without the query no action is expected, so waiting for one would only use up the whole time
    // limit.
    const auto actions = c.query ? WaitForPrinterAction() : std::vector<std::string>{};
    SpoolerService::Stop();
    UnregisterPrinterNotifications(list);
    EXPECT_EQ(actions, c.actions);
    const auto records = DismissRecords();
    ASSERT_EQ(records.size(), 1u);
    // What stands before the first "|" is the session, which is left out of the comparison; the
    // arguments follow from there on.
    EXPECT_EQ(records[0].substr(records[0].find('|')), c.record);
  }
}

// With the real dismiss program: for the connection "\\srv\q" the displayed-query answers 5
// while the box is open and 6 after; a dismissal without the query closes the box (which answers
// Cancel to its own request).
TEST_F(ClientNotifyTest, TheDismissProgramLooksForAndClosesTheConnectionsBox) {
  // Overwrites the recorder that SetUp installed under the same name.
  Install("vlq07DismissNotification", "vlq07dismissnotification");
  const std::u16string host = HostName();
  const std::u16string connection = u"\\\\srv\\q";
  // MessageBoxW returns only when the box is closed, so it runs on a thread of its own and its
  // result is fetched from the future. The caption is the connection's name, by which the box is
  // found.
  auto open = [&] {
    return std::async(std::launch::async,
                      [&] { return MessageBoxW(nullptr, u"Ribbon out", connection.c_str(), MB_OKCANCEL); });
  };
  std::future<int> box = open();
  ASSERT_NE(WaitForBox(connection), nullptr);
  EXPECT_EQ(HandleNotificationRequest(DismissNotificationRequest(connection, host, true)), kAnswerDisplayed);
  EXPECT_TRUE(ui::PressButton(WaitForBox(connection), IDOK));
  // Waits for the box's thread, so the box has surely gone when the next query asks for it.
  EXPECT_EQ(box.get(), IDOK);
  EXPECT_EQ(HandleNotificationRequest(DismissNotificationRequest(connection, host, true)), kAnswerNotDisplayed);
  box = open();
  ASSERT_NE(WaitForBox(connection), nullptr);
  // The same request without the query. It closes the box, so box.get() below returns without a
  // button being pressed.
  EXPECT_EQ(HandleNotificationRequest(DismissNotificationRequest(connection, host, false)), kAnswerDismissed);
  EXPECT_EQ(box.get(), IDCANCEL);
  // A null class name matches windows of every class, so no window at all with this caption may be
  // left.
  EXPECT_EQ(FindWindowW(nullptr, connection.c_str()), nullptr);
}

TEST_F(ClientNotifyTest, TheArabicLibraryReadsRightToLeft) {
  // A message library of another language in the driver folder, under the name the Arabic
  // texts have.
  Install("libvlq07enu.so", "libvlq07ARA.so");
  const std::u16string host = HostName();
  MessageBoxContent content;
  content.titleStringId = 105;
  content.bodyStringId = 1105;
  content.resourceDll = u"vlq07ARA.DLL";
  BoxRecorder boxes(IDOK);
  // The first request names the Arabic library and the second the English one; the texts are
  // otherwise equal, so a difference in style comes from the library's name alone.
  EXPECT_EQ(HandleNotificationRequest(MessageBoxRequest(FormatRequestXml(content), 49, kQueue, host)), kAnswerOk);
  content.resourceDll = u"vlq07enu.dll";
  EXPECT_EQ(HandleNotificationRequest(MessageBoxRequest(FormatRequestXml(content), 49, kQueue, host)), kAnswerOk);
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  // 0x1D0031 is the usual 0x50031 with 0x180000 added, which is MB_RIGHT together with
  // MB_RTLREADING.
  EXPECT_EQ(shown[0].type, 0x1D0031u);
  EXPECT_EQ(shown[1].type, 0x50031u);
}

// Damaged or refused requests, handled directly: the code, never a crash; no box for any.
TEST_F(ClientNotifyTest, DamagedRequestsGiveTheirCode) {
  const std::u16string host = HostName();
  // The content that would be shown. The cases change one thing about it or replace the document,
  // so a refusal can be traced to that one change.
  MessageBoxContent good;
  good.titleStringId = 105;
  good.bodyStringId = 1105;
  good.resourceDll = u"vlq07enu.dll";
  // Adds correct tags for this computer to any document. Passing an empty style leaves the
  // buttonStyle tag out; other texts replace the default 49.
  auto request = [&](const std::u16string& document, std::u16string_view style = u" buttonStyle=49") {
    return document + std::u16string(style) + u" printerNameTag=Orvanta clientComputerNameTag=" + host;
  };
  auto withDll = [&](const std::u16string& dll) {
    MessageBoxContent c = good;
    c.resourceDll = dll;
    return request(FormatRequestXml(c));
  };
  auto withIds = [&](std::int32_t title, std::int32_t body) {
    MessageBoxContent c = good;
    c.titleStringId = title;
    c.bodyStringId = body;
    return request(FormatRequestXml(c));
  };
  struct Case {
    const char* name;
    std::u16string request;
    int code;
  };
  // The codes fall into two groups. Without a printer or computer tag the request is not known to
  // be meant for this client, and the code is kAnswerNone. Once both are there and the computer
  // matches, a request that cannot be shown gives kAnswerNotShown.
  const Case cases[] = {
      {"empty", u"", kAnswerNone},
      {"no tags", u"garbage", kAnswerNone},
      {"no printer tag", FormatRequestXml(good) + u" buttonStyle=49 clientComputerNameTag=" + host, kAnswerNone},
      {"no computer tag", FormatRequestXml(good) + u" buttonStyle=49 printerNameTag=Orvanta", kAnswerNone},
      {"no buttonStyle", request(FormatRequestXml(good), u""), kAnswerNotShown},
      {"no document", request(u""), kAnswerNotShown},
      {"not XML", request(u"<v1><requestOpen"), kAnswerNotShown},
      {"no messageBoxUI", request(u"<a><b/></a>"), kAnswerNotShown},
      {"a DOCTYPE with an entity",
       request(u"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a><messageBoxUI><title stringID=\"105\" "
               u"resourceDll=\"vlq07enu.dll\"/><body stringID=\"&e;\"/></messageBoxUI></a>"),
       kAnswerNotShown},
      {"a library path with ..", withDll(u"..\\x.dll"), kAnswerNotShown},
      {"a library with a drive", withDll(u"C:\\x.dll"), kAnswerNotShown},
      {"a library in a folder", withDll(u"a/b.dll"), kAnswerNotShown},
      {"no library", withDll(u""), kAnswerNotShown},
      {"a library that is not there", withDll(u"vlq07xyz.dll"), kAnswerNotShown},
      {"no title string", withIds(99999, 1105), kAnswerNotShown},
      {"no body string", withIds(105, 99999), kAnswerNotShown},
      {"1 MiB of text", request(std::u16string(512 * 1024, u'x')), kAnswerNotShown},
  };
  BoxRecorder boxes(IDOK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HandleNotificationRequest(c.request), c.code);
  }
  // Checked before the next request, which does show a box with the same recorder.
  EXPECT_TRUE(boxes.Boxes().empty());
  // A style without digits is style 0: one OK button.
  EXPECT_EQ(HandleNotificationRequest(request(FormatRequestXml(good), u" buttonStyle=x")), kAnswerOk);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  // Style 0 leaves just the 0x50000 that is added to each style.
  EXPECT_EQ(boxes.Boxes()[0].type, 0x50000u);
}

TEST_F(ClientNotifyTest, CodesWithoutAnswerLeaveTheChannelOpen) {
  // Through the callback: a payload of odd size and without terminator is read within its bytes.
  spooler::RecordingCallback opener;
  const std::u16string host = HostName();
  struct Case {
    const char* name;
    std::vector<BYTE> payload;
  };
  // The computer name must not be this host's, so that the request is dropped without an answer.
  const std::u16string foreign = u" buttonStyle=49 printerNameTag=Orvanta clientComputerNameTag=elsewhere";
  // Copies the bytes of the characters only, without the terminator that follows them in the
  // string.
  std::vector<BYTE> odd(reinterpret_cast<const BYTE*>(foreign.data()),
                        reinterpret_cast<const BYTE*>(foreign.data() + foreign.size()));
  // Makes the size odd. The extra byte is read as the low half of one more unit, so the computer
  // name becomes "elsewhereA", still not this host.
  odd.push_back(0x41);
  const Case cases[] = {{"another computer, odd size", odd}, {"empty", {}}};
  auto* callback = new CPrintOEMAsyncNotifyCallback();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* data = new CPrintOEMAsyncNotifyDataObject(c.payload.data(), static_cast<ULONG>(c.payload.size()),
                                                    MessageBoxNotificationType);
    // The channel is null, which works here because neither payload leads to an answer that would
    // have to be sent on it.
    EXPECT_EQ(callback->OnEventNotify(nullptr, data), S_OK);
    data->Release();
  }
  // A notification without data fails, and so does a close without a channel; with a channel, the
  // close's data may be absent.
  EXPECT_EQ(callback->OnEventNotify(nullptr, nullptr), E_FAIL);
  EXPECT_EQ(callback->ChannelClosed(nullptr, nullptr), E_FAIL);
  // A close from the other side: the content is not used; with data, AcquireData's result.
  auto* answer =
      new CPrintOEMAsyncNotifyDataObject(odd.data(), static_cast<ULONG>(odd.size()), MessageBoxNotificationType);
  auto* channel = reinterpret_cast<IPrintAsyncNotifyChannel*>(answer);  // never called on this path
  EXPECT_EQ(callback->ChannelClosed(channel, nullptr), S_OK);
  EXPECT_EQ(callback->ChannelClosed(channel, answer), S_OK);
  // The count falls to 0 with the test's own reference, so ChannelClosed kept none.
  EXPECT_EQ(answer->Release(), 0u) << "the close's data was released";
  IUnknown* unknown = nullptr;
  EXPECT_EQ(callback->QueryInterface(IID_IPrintAsyncNotifyCallback, reinterpret_cast<void**>(&unknown)), S_OK);
  // QueryInterface added a reference for the caller; giving it back leaves the one from new, which
  // the last line of the test releases.
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(callback->QueryInterface(IID_IPrintAsyncNotifyDataObject, reinterpret_cast<void**>(&unknown)),
            E_NOINTERFACE);
  EXPECT_EQ(callback->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // With a null channel sending fails for a code that has no answer as well as for one that has.
  EXPECT_EQ(SendMessageBoxReply(nullptr, kAnswerNone), E_FAIL);
  EXPECT_EQ(SendMessageBoxReply(nullptr, kAnswerNotShown), E_FAIL);
  EXPECT_EQ(callback->Release(), 0u);
}

// The client program, installed in the driver folder and started as a child process.
PROCESS_INFORMATION StartClient() {
  Install("vlq07ClientNotify", "vlq07ClientNotify");
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  // The path is quoted, since it may hold blanks. The string is not const because CreateProcessW
  // may write into the command line it is given.
  std::u16string command = u"\"" + std::u16string(folder) + u"\\3\\vlq07ClientNotify.exe\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  EXPECT_TRUE(
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  // Only the process handle is used afterwards; it passes to the caller, and EndOfClient closes
  // it.
  if (process.hThread) CloseHandle(process.hThread);
  return process;
}

// Waits (bounded) for the client's end; its exit code, or -1 when it still runs.
long EndOfClient(const PROCESS_INFORMATION& process) {
  if (!process.hProcess) return -1;
  DWORD code = 0;
  // Waits up to 30 seconds. The result is kept, because the exit code of a process that still runs
  // would not say so clearly.
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  GetExitCodeProcess(process.hProcess, &code);
  if (!ended) {
    // A client that does not end is stopped, so it cannot take the messages of later tests.
    TerminateProcess(process.hProcess, 99);
  }
  CloseHandle(process.hProcess);
  return ended ? static_cast<long>(code) : -1;
}

void SignalClient(const char16_t* name) {
  // Opens the event but does not create it, so this fails when no client has made it. Callers
  // first wait until the client is ready.
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
  ASSERT_NE(event, nullptr);
  SetEvent(event);
  CloseHandle(event);
}

TEST_F(ClientNotifyTest, TheProgramEndsAtOnceWithoutEveryQueueOfTheDriverRegistered) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::u16string, std::u16string>> queues;  // besides "Orvanta"
    bool withOrvanta;
    std::u16string refused;
  };
  // The driver name "orvanta" differs only in case and does not count as the driver's. In the
  // second case one queue can be registered and the other is refused, which must end the program
  // too.
  const Case cases[] = {
      {"no queue of the driver", {{u"Other", u"orvanta"}}, false, u""},
      {"the second registration refused", {{u"Second", u"Orvanta"}}, true, u"Second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.withOrvanta) {
      ASSERT_EQ(SpoolerStore::DeletePrinter(kQueue), ERROR_SUCCESS);
    }
    for (const auto& [queue, driver] : c.queues) AddQueue(queue, driver);
    // Set before the client starts, because it registers its queues right away; the empty name in
    // the first case refuses none.
    spooler::SetRefusedNotificationPrinter(c.refused);
    const PROCESS_INFORMATION client = StartClient();
    // 0 is the program's normal exit code; a client that went on waiting would give -1.
    EXPECT_EQ(EndOfClient(client), 0);
    spooler::SetRefusedNotificationPrinter(u"");
    // Restores the queues of SetUp, so the next case starts from the same state.
    for (const auto& [queue, driver] : c.queues) ASSERT_EQ(SpoolerStore::DeletePrinter(queue), ERROR_SUCCESS);
    if (!c.withOrvanta) {
      AddQueue(kQueue, u"Orvanta");
    }
  }
}

TEST_F(ClientNotifyTest, TheProgramReceivesOnEveryQueueAndRenewsWhenThePrintersChange) {
  const std::u16string host = HostName();
  const PROCESS_INFORMATION client = StartClient();
  ASSERT_NE(client.hProcess, nullptr);
  // The client reports itself ready after its first registration, so a message sent from here on
  // finds a receiver.
  ASSERT_EQ(WaitForInputIdle(client.hProcess, 30000), 0u) << "the client registers, then waits";
  // The child's box is a window of the machine: closed from here without a button, it answers
  // Cancel.
  Display()(kQueue, host.c_str(), kPort, 0, 7, 105, 4, u"", u"", u"", u"");
  HWND box = WaitForBox(kQueue);
  ASSERT_NE(box, nullptr);
  // The box belongs to another process, so its style is read from the window table that the
  // processes share.
  EXPECT_EQ(ui::MachineWindow(box)->style, 0x50031u);
  EXPECT_TRUE(PostMessageW(box, WM_CLOSE, 0, 0));
  EXPECT_EQ(WaitForPrinterAction(), std::vector<std::string>{"100"});

  // A queue added: its messages arrive once the client has registered again.
  AddQueue(u"Second", u"Orvanta");
  // Removes the action 100 from above; otherwise the loop below would take it for the new queue's
  // answer.
  std::filesystem::remove_all(win32::MachineFolder("testmonitor"));
  SignalClient(u"Global\\VLQ07PrinterChange");
  std::vector<std::string> actions;
  // The time at which the client has registered again is not known, and a message sent before that
  // reaches nobody. So it is sent anew, up to 100 times, with up to 20 looks 10 ms apart after
  // each.
  for (int attempt = 0; attempt < 100 && actions.empty(); ++attempt) {
    Display()(u"Second", host.c_str(), kPort, 0, 8, 105, 4, u"", u"", u"", u"");
    for (int i = 0; i < 20 && actions.empty(); ++i) {
      // The box is looked for in each round, because it appears some time after the message, and
      // the action only after a button was pressed.
      if (HWND second = FindWindowW(u"#32770", u"Second")) ui::PressButton(second, IDOK);
      actions = PrinterActions();
      if (actions.empty()) Sleep(10);
    }
  }
  ASSERT_FALSE(actions.empty()) << "the added queue never reached the client";
  // Only the first action is compared: a repeated message may have led to more than one box.
  EXPECT_EQ(actions[0], "101");

  // The driver-upgrade event is followed too; then the exit event ends it.
  SignalClient(u"Global\\VLQ07MireldaDriverUpgrade");
  SignalClient(u"Global\\VLQ07PrinterDisplayExit");
  EXPECT_EQ(EndOfClient(client), 0);
}

// Three queues cover both conditions: the driver's name must match, and the queue's own section
// must hold PrintEngine=1.
TEST_F(ClientNotifyTest, AfterAnUpgradeOnlyRetransferQueuesGetTheRetransferCard) {
  AddQueue(u"Retransfer", u"Orvanta");
  spooler::DriverRecord other;
  other.name = u"Card Printer";
  ASSERT_EQ(SpoolerStore::AddDriver(other), ERROR_SUCCESS);
  AddQueue(u"Other driver", other.name);
  // The other driver's queue has PrintEngine=1 as well, so only its driver name keeps it out; the
  // standard queue has the right driver but the value 0.
  WriteSettings("[Retransfer]\nPrintEngine=1\n[Orvanta]\nPrintEngine=0\n[Other driver]\nPrintEngine=1\n");
  HandleDriverUpgrade();
  struct Case {
    const char16_t* queue;
    bool retransfer;
  };
  for (const Case& c : {Case{u"Retransfer", true}, Case{kQueue, false}, Case{u"Other driver", false}}) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.queue));
    spooler::PrinterRecord record;
    ASSERT_EQ(SpoolerStore::GetPrinter(c.queue, record), ERROR_SUCCESS);
    if (!c.retransfer) {
      EXPECT_TRUE(record.devmode.empty()) << "untouched";
      continue;
    }
    // The stored bytes must at least cover the structure that is copied out of them next.
    ASSERT_GE(record.devmode.size(), sizeof(DEVMODEW));
    DEVMODEW mode;
    // Copied and not cast, since a byte buffer need not be aligned for the structure.
    std::memcpy(&mode, record.devmode.data(), sizeof mode);
    EXPECT_EQ(std::u16string(mode.dmFormName), u"ISO ID-1 Retransfer");
    // Paper sizes are in tenths of a millimetre: 56.7 by 89.1 mm.
    EXPECT_EQ(mode.dmPaperWidth, 567);
    EXPECT_EQ(mode.dmPaperLength, 891);
  }
}

TEST_F(ClientNotifyTest, WithoutTheUpgradeEventTheProgramStillFollowsTheOthers) {
  // Another object holds the upgrade event's name: the client cannot make that event.
  HANDLE holder = CreateMutexW(nullptr, FALSE, u"Global\\VLQ07MireldaDriverUpgrade");
  // Named kernel objects of different kinds share one namespace, so creating an event under a
  // mutex's name fails.
  ASSERT_NE(holder, nullptr);
  const PROCESS_INFORMATION client = StartClient();
  ASSERT_NE(client.hProcess, nullptr);
  ASSERT_EQ(WaitForInputIdle(client.hProcess, 30000), 0u);
  // The client must survive this renewal: it goes on waiting on two events, and the exit event
  // then ends it with code 0.
  SignalClient(u"Global\\VLQ07PrinterChange");
  SignalClient(u"Global\\VLQ07PrinterDisplayExit");
  EXPECT_EQ(EndOfClient(client), 0);
  // Held until the client has ended, so the name stays taken for its whole run.
  CloseHandle(holder);
}

TEST(ClientNotifyProgram, ItsVersionBlockNamesTheProgram) {
  CFileVersionInfo version;
  ASSERT_TRUE(version.Load(testsupport::BinaryFolder() + "/vlq07ClientNotify"));
  EXPECT_EQ(version.QueryString("FileDescription"), "Client Notify Executable");
}

TEST(ClientNotifyDataObject, AcquireDataFillsWhatIsAsked) {
  const BYTE bytes[] = {1, 2, 3};
  auto* data = new CPrintOEMAsyncNotifyDataObject(bytes, 3, MessageBoxNotificationType);
  // Asking for nothing at all is refused; one non-null argument is enough, as the calls below
  // show.
  EXPECT_EQ(data->AcquireData(nullptr, nullptr, nullptr), E_INVALIDARG);
  ULONG size = 0;
  EXPECT_EQ(data->AcquireData(nullptr, &size, nullptr), S_OK);
  EXPECT_EQ(size, 3u);
  BYTE* payload = nullptr;
  PrintAsyncNotificationType* type = nullptr;
  EXPECT_EQ(data->AcquireData(&payload, nullptr, &type), S_OK);
  ASSERT_NE(payload, nullptr);
  // The last of the three bytes, so the copy is shown to be complete.
  EXPECT_EQ(payload[2], 3);
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(*type == MessageBoxNotificationType);
  EXPECT_EQ(data->ReleaseData(), S_OK);
  // A second release without another AcquireData succeeds as well.
  EXPECT_EQ(data->ReleaseData(), S_OK);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(data->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  EXPECT_EQ(data->QueryInterface(IID_IPrintAsyncNotifyCallback, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  // The interface reference was given back above and the refused query added none, so this is the
  // last one.
  EXPECT_EQ(data->Release(), 0u);
  // No payload: no copy.
  auto* empty = new CPrintOEMAsyncNotifyDataObject(nullptr, 0, MessageBoxNotificationType);
  // Starts as a value that is not null, so the check below proves that AcquireData wrote a null.
  payload = reinterpret_cast<BYTE*>(1);
  EXPECT_EQ(empty->AcquireData(&payload, &size, &type), S_OK);
  EXPECT_EQ(payload, nullptr);
  EXPECT_EQ(size, 0u);
  empty->ReleaseData();
  EXPECT_EQ(empty->Release(), 0u);
}

TEST(ClientNotifyHelp, TheHelpButtonOpensTheKnowledgeBasePage) {
  // Opening an address runs this harmless program in place of a browser; the journal records the
  // call with its arguments.
  sys::SetOpener({"/bin/true"});
  struct Case {
    DWORD context;
    const char* ending;  // "" opens nothing
  };
  // From the fourth digit on the number is split after the first three: 1234 becomes "123-4" and
  // 12345 becomes "123-45". Up to three digits stay as they are, and 0 opens nothing.
  const Case cases[] = {{7, "7"}, {42, "42"}, {123, "123"}, {1234, "123-4"}, {12345, "123-45"}, {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    // The journal grows over the cases, so each one compares with the length before its own call.
    const std::size_t before = sys::JournalLines().size();
    HELPINFO help{};
    help.cbSize = sizeof help;
    help.iContextType = HELPINFO_WINDOW;
    help.dwContextId = c.context;
    MessageBoxHelpCallback(&help);
    const auto lines = sys::JournalLines();
    if (!*c.ending) {
      EXPECT_EQ(lines.size(), before);
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), std::string("shell open /bin/true https://support.orvanta.example/knowledgebase/hardware/"
                                        "error-code-") +
                                c.ending);
  }
  // A null pointer must simply return; there is no result to compare.
  MessageBoxHelpCallback(nullptr);
}

}  // namespace
