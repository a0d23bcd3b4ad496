// The toolbox as a person starts it: a real process in the console user's session over the
// test's machine root, the spooler daemon with the language monitor asking the printer emulator
// (plugged in as a network printer and as the USB printer on "USB001"), the shell's openings in
// the machine's journal, and the dialog worked from this process through the window table.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorTestSupport.h"
#include "PrinterToolBox.h"
#include "ProxyUrlStore.h"
#include "TestPrinter_testhelper.h"
#include "UsbNodes.h"
#include "common/BidiPrinterInfo.h"
#include "common/PrinterWebLink.h"
#include "common/UserSession.h"
#include "common/status/PrinterInfo.h"
#include "spooler/FakeSpooler.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerSocket.h"
#include "spooler/SpoolerStore.h"
#include "system/FakeDevices.h"
#include "system/Processes.h"
#include "testsupport/Eventually.h"
#include "testsupport/TestRoot.h"
#include "ui/WindowTable.h"
#include "win32/Clock.h"
#include "win32/Handle.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

extern char** environ;

namespace {

using spooler::SpoolerStore;
using testsupport::Eventually;

constexpr char16_t kCaption[] = u"Start Printer Dashboard";
// The printer's serial number as it reports it, also its USB serial.
constexpr char kSerial[] = "CX7-000001";

std::string Program() { return testsupport::BinaryFolder() + "/vlq07PrinterToolBox"; }

// What the shell opened since `from` (journal lines).
std::vector<std::string> OpenedSince(std::size_t from) {
  std::vector<std::string> opened;
  const std::vector<std::string> journal = sys::JournalLines();
  for (std::size_t i = from; i < journal.size(); ++i)
    if (journal[i].rfind("shell open ", 0) == 0)
      opened.push_back(journal[i].substr(std::strlen("shell open /bin/true ")));
  return opened;
}

// The toolbox started in the console user's session, as the shortcut or a person starts it.
class ToolBoxProcess {
 public:
  // With a command line (UTF-8): as CreateProcessAsUserW starts it with the console user's token.
  explicit ToolBoxProcess(const std::string& arguments) {
    HANDLE token = nullptr;
    if (!GetActiveConsoleUserToken(&token)) return;
    std::u16string line = u"\"" + win32::Utf8ToUtf16(Program()) + u"\"" + win32::Utf8ToUtf16(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                                    nullptr, &startup, &process_) != FALSE;
    CloseHandle(token);
  }
  // With one argument of raw bytes, as a shell runs it (in session 1).
  static ToolBoxProcess WithArgumentBytes(const std::string& argument) {
    ToolBoxProcess p;
    std::string program = Program();
    std::string arg = argument;
    char* argv[] = {program.data(), arg.data(), nullptr};
    setenv("VLQ07_SESSION_ID", "1", 1);
    p.started_ = ::posix_spawn(&p.pid_, program.c_str(), nullptr, nullptr, argv, environ) == 0;
    unsetenv("VLQ07_SESSION_ID");
    return p;
  }
  ToolBoxProcess(ToolBoxProcess&& other) noexcept
      : started_(other.started_), process_(other.process_), pid_(other.pid_) {
    other.started_ = false;
  }
  ~ToolBoxProcess() {
    if (!started_) return;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      return;
    }
    TerminateProcess(process_.hProcess, 99);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  bool Started() const { return started_; }
  // The exit code once it ended (within 30 s); -2 when it did not end.
  long ExitCode() {
    if (!started_) return -2;
    if (pid_ > 0) {
      int status = 0;
      bool ended = Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
      if (!ended) return -2;
      started_ = false;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return -2;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(static_cast<int>(code));
  }

 private:
  ToolBoxProcess() = default;
  bool started_ = false;
  PROCESS_INFORMATION process_{};
  pid_t pid_ = -1;
};

// The dialog of the toolbox once it stands in the window table of the console user's session.
HWND WaitForDashboard() {
  HWND found = nullptr;
  setenv("VLQ07_SESSION_ID", "1", 1);
  Eventually([&] { return (found = FindWindowW(nullptr, kCaption)) != nullptr; });
  unsetenv("VLQ07_SESSION_ID");
  return found;
}

bool DashboardGone(HWND dialog) { return !ui::MachineWindow(dialog); }

void AddQueue(const std::u16string& name, const std::u16string& port, const std::u16string& driver = u"Orvanta") {
  spooler::PrinterRecord queue;
  queue.name = name;
  queue.ports = port;
  queue.driver = driver;
  queue.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
  ASSERT_EQ(SpoolerStore::AddPrinter(queue), ERROR_SUCCESS);
}

// The shell's openings in the machine's journal, and the console user logged on.
class ToolBoxProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sys::SetConsoleUser("cardadmin", 1);
    sys::SetOpener({"/bin/true"});
  }
  void TearDown() override { spooler::RemoveAllQueues(); }
};

// The printer emulator as one printer on a Standard TCP/IP port and as the USB printer on
// "USB001", and the spooler daemon with the language monitor for the driver.
class ToolBoxWithPrinters : public ToolBoxProgram {
 protected:
  static void SetUpTestSuite() {
    ToolBoxProgram::SetUpTestSuite();
    address_ = emulatortest::TestAddress();
    const std::string socket = testsupport::MakeTempFolder("usb") + "/printer.sock";
    emulator::EmulatorOptions options = emulatortest::UsbOnlyOptions(socket);
    options.httpPort = 9100;
    options.usbPrinterSerial = kSerial;
    printer_ = new emulatortest::TestPrinter(emulatortest::TestPrinter::NotStarted);
    printer_->Start(options);
    networkPort_ = u"IP_" + win32::Utf8ToUtf16(address_);
    ASSERT_EQ(spooler::AddTcpPort(networkPort_, win32::Utf8ToUtf16(address_), 9100, u""), ERROR_SUCCESS);
    ASSERT_EQ(spooler::AddUsbPort(u"USB001", emulator::UsbPrinterNode(kSerial, socket)), ERROR_SUCCESS);
    ASSERT_EQ(spooler::RegisterLanguageMonitor(u"VLQ Language Monitor", u"vlq07mon.dll"), ERROR_SUCCESS);
    for (const char16_t* name : {u"Orvanta", u"Not Yet Orvanta"}) {
      spooler::DriverRecord driver;
      driver.name = name;
      driver.monitor = u"VLQ Language Monitor";
      ASSERT_EQ(SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    }
    std::string program = testsupport::BinaryFolder() + "/vlq07-spooler";
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&daemon_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(Eventually([] { return std::filesystem::exists(spooler::SpoolerSocketPath()); }));
  }
  static void TearDownTestSuite() {
    spooler::RemoveAllQueues();
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    delete printer_;
  }

  static inline std::string address_;
  static inline std::u16string networkPort_;
  static inline emulatortest::TestPrinter* printer_ = nullptr;
  static inline pid_t daemon_ = -1;
};

TEST_F(ToolBoxWithPrinters, OneNetworkPrinterIsOpenedAtOnceThenWithTheUsbPrinterTheDialogOpensItsProxy) {
  AddQueue(u"Orvanta", networkPort_);
  // The USB printer's queue, of another driver until the second part, has its port opened by the
  // monitor meanwhile (the monitor takes seconds to open a port).
  AddQueue(u"Orvanta (Copy 1)", u"USB001", u"Not Yet Orvanta");
  std::thread warmUp([] {
    CPrinterInfo record;
    BidiGetPrinterInfo(u"Orvanta (Copy 1)", u"\\Printer.PrinterOptionsUI:Read", record);
  });

  // One printer: its page at once, with the scheme its firmware asks for, and no window stays.
  std::size_t journal = sys::JournalLines().size();
  {
    ToolBoxProcess toolbox(" ");  // the shortcut's argument
    ASSERT_TRUE(toolbox.Started());
    EXPECT_EQ(toolbox.ExitCode(), 0);
  }
  CPrinterInfo record;
  ASSERT_EQ(BidiGetPrinterInfo(u"Orvanta", u"\\Printer.PrinterOptionsUI:Read", record), S_OK);
  EXPECT_EQ(OpenedSince(journal),
            std::vector<std::string>{win32::Utf16ToUtf8(SelectUrlScheme(record.FirmwareNumber)) + address_});
  setenv("VLQ07_SESSION_ID", "1", 1);
  EXPECT_EQ(FindWindowW(nullptr, kCaption), nullptr);
  unsetenv("VLQ07_SESSION_ID");
  warmUp.join();

  // With the USB printer, whose proxy the web proxy service published.
  spooler::PrinterRecord usb;
  ASSERT_EQ(SpoolerStore::GetPrinter(u"Orvanta (Copy 1)", usb), ERROR_SUCCESS);
  usb.driver = u"Orvanta";
  ASSERT_EQ(SpoolerStore::UpdatePrinter(u"Orvanta (Copy 1)", usb), ERROR_SUCCESS);
  usb_web_proxy::UsbDevice device;
  device.serial = kSerial;
  device.registryKey = std::string("SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\") + kSerial;
  const std::string proxy = std::string("http://") + kSerial + ".localhost:8631";
  usb_web_proxy::ProxyUrlStore(HKEY_LOCAL_MACHINE).SetProxyUrl(device, proxy);

  journal = sys::JournalLines().size();
  ToolBoxProcess toolbox(" ");
  ASSERT_TRUE(toolbox.Started());
  HWND dialog = WaitForDashboard();
  ASSERT_NE(dialog, nullptr);
  // The USB printer is listed last and selected: Start opens its proxy, and the dialog stays.
  EXPECT_TRUE(ui::PressButton(dialog, IDC_START));
  EXPECT_TRUE(Eventually([&] { return !OpenedSince(journal).empty(); }));
  EXPECT_EQ(OpenedSince(journal), std::vector<std::string>{proxy});
  EXPECT_TRUE(ui::MachineWindow(dialog));
  EXPECT_TRUE(PostMessageW(dialog, WM_CLOSE, 0, 0));
  EXPECT_EQ(toolbox.ExitCode(), 0);
  EXPECT_TRUE(DashboardGone(dialog));
}

TEST_F(ToolBoxProgram, CommandLinesThroughTheRealProgram) {
  struct Case {
    const char* what;
    std::string arguments;  // after the quoted program name
    bool rawBytes;          // one argument of these bytes, as a shell passes it
    bool dialog;
    std::string opened;
  } cases[] = {
      {"an address", " http://127.0.0.5/", false, false, "http://127.0.0.5/"},
      {"the shortcut's blank", " ", false, true, ""},
      {"UTF-8", "http://\xC3\xBC.example/", true, false, "http://\xC3\xBC.example/"},
      {"a lone byte 0xFF", "\xFF", true, false, "\xEF\xBF\xBD"},
      {"not an address", " calc", false, false, "calc"},
      {"a quote", " http://a\"b", false, false, "http://a\"b"},
      {"10,000 characters", " " + std::string(10000, 'x'), false, false, std::string(10000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = sys::JournalLines().size();
    ToolBoxProcess toolbox = c.rawBytes ? ToolBoxProcess::WithArgumentBytes(c.arguments) : ToolBoxProcess(c.arguments);
    ASSERT_TRUE(toolbox.Started());
    if (c.dialog) {
      HWND dialog = WaitForDashboard();
      ASSERT_NE(dialog, nullptr);
      EXPECT_TRUE(ui::PressButton(dialog, IDC_CLOSE));
    }
    EXPECT_EQ(toolbox.ExitCode(), 0);
    const std::vector<std::string> opened = OpenedSince(before);
    if (c.dialog) {
      EXPECT_TRUE(opened.empty());
    } else {
      EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    }
  }
}

}  // namespace
