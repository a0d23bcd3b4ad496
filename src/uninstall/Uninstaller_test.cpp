// The uninstaller's entry: its switches, its message boxes with scripted answers, the order of its
// steps and its exit codes, run in the test's own process over its machine root.
#include "Uninstaller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UninstallTrace_testhelper.h"
#include "spooler/FakeSpooler.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "system/MachineServices.h"
#include "system/MachineState.h"
#include "system/winsvc.h"
#include "trace/TraceCapture.h"
#include "ui/Frontend.h"
#include "win32/FakeClock.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace uninstaller_test {

using namespace uninstall;

namespace fs = std::filesystem;
using namespace std::string_literals;

// Checks the switch parsing on its own and then whole uninstaller runs in this process, against a
// fake spooler, registry and file tree. The fixture copies the resource library into the driver
// folder, disables the spooler service and answers message boxes by turning each shown text back
// into its string identifier. A test first prepares the machine (queue, port, sibling key, restart
// answer), then calls Run, and last compares the exit code, the recorded boxes and what is left on
// the machine. Where the order of steps matters, it is read from the captured trace.
constexpr char16_t kDriverKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\Orvanta";
constexpr char16_t kProgram[] = u"\"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlq07uninst.exe\"";

TEST(UninstallerSwitches, SwitchesCountOnlyAfterTheProgramsPath) {
  const struct {
    std::u16string line;
    bool quiet, automatic, jobCount;
  } cases[] = {
      {u"\"C:\\x\\vlq07uninst.exe\" -q -s", true, false, true},
      {u"C:\\x\\vlq07uninst.exe -a", false, true, false},
      {u"C:\\x\\vlq07uninst.exe\t-a", false, true, false},
      {u"\"C:\\x\\vlq07uninst.exe\"-q", true, false, false},  // the quote ends the path
      {u"\"C:\\Users\\ann-smith\\vlq07uninst.exe\"", false, false, false},
      {u"C:\\Setup-s\\network\\AMD64\\vlq07uninst.exe", false, false, false},
      {u"\"C:\\Program Files\\My-a Folder-s\\vlq07uninst.exe\" -q", true, false, false},
      {u"\"C:\\no closing quote -q -a -s", false, false, false},
      {u"vlq07uninst.exe -Q -A -S", false, false, false},  // letter case counts
      {u"vlq07uninst.exe x-qy-az", true, true, false},     // two characters anywhere
      {u"vlq07uninst.exe -", false, false, false},
      {u"", false, false, false},
      {u"   ", false, false, false},
      {u"vlq07uninst.exe " + std::u16string(241, u'x') + u" -q", false, false, false},  // past 259 characters
      {u"vlq07uninst.exe " + std::u16string(241, u'x') + u"-q", true, false, false},    // ends at 259
      {u"vlq07uninst.exe \0-s"s, false, false, true},
  };
  for (const auto& c : cases) {
    const UninstallSwitches s = ReadUninstallSwitches(c.line);
    EXPECT_EQ(s.quiet, c.quiet) << win32::Utf16ToUtf8(c.line);
    EXPECT_EQ(s.automatic, c.automatic) << win32::Utf16ToUtf8(c.line);
    EXPECT_EQ(s.jobCount, c.jobCount) << win32::Utf16ToUtf8(c.line);
  }
}

// A run of the uninstaller in this process: the driver folder holds the language resource library,
// boxes are answered by script and recorded by their string, waits run on a self-advancing clock.
class UninstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The print spooler service stays disabled unless a test enables it: its stop and start are
    // asked for and refused, and each wait for it ends at its bound on the clock.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    CloseServiceHandle(manager);
    SetSpoolerStart(SERVICE_DISABLED);
    driverFolder_ = win32::MapPath(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3");
    fs::create_directories(driverFolder_);
    // The built libraries are looked for beside the test binary, so the working directory does not
    // matter.
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    // As the installation medium holds it: the module under its Windows name.
    fs::copy_file(bin / "libvlq07enu.so", driverFolder_ / "vlq07enu.dll", fs::copy_options::overwrite_existing);
    texts_ = LoadLibraryExW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlq07enu.dll", nullptr,
                            LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(texts_, nullptr);
    // A box is recorded before onBox_ runs, so the hook sees its identifier while the uninstaller
    // still waits for the answer. The restart question gets restartAnswer_, other boxes get IDOK.
    previous_ = ui::SetMessageBoxAnswerer([this](const ui::MessageBoxRecord& box) {
      boxes_.push_back(BoxId(box.text));
      styles_.push_back(box.type);
      EXPECT_EQ(box.caption, Text(kCaptionString));
      if (onBox_) onBox_(boxes_.back());
      return boxes_.back() == kRestartString ? restartAnswer_ : IDOK;
    });
  }
  void TearDown() override {
    // The answerer captures the fixture, so it has to be replaced before the fixture is destroyed.
    ui::SetMessageBoxAnswerer(previous_);
    if (texts_) FreeLibrary(texts_);
  }

  std::u16string Text(UINT id) {
    WCHAR buffer[260] = {};
    const int n = LoadStringW(texts_, id, buffer, 260);
    return std::u16string(buffer, n > 0 ? n : 0);
  }
  // Finds the identifier by comparing texts; 0 stands for a text that is none of these five, which
  // then fails the comparison with the expected list.
  UINT BoxId(const std::u16string& text) {
    for (UINT id : {kNoPrinterString, kRemovedString, kUsbPortString, kRestartString, kNoDriverDirectoryString})
      if (Text(id) == text) return id;
    return 0;
  }

  int Run(const std::u16string& arguments) { return RunLine(std::u16string(kProgram) + u" " + arguments); }
  // Takes the whole line, so a test can choose the program path too. The clock is declared before
  // its scope object and therefore outlives it.
  static int RunLine(const std::u16string& commandLine) {
    win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
    win32::ScopedClock use(clock);
    return RunUninstaller(commandLine);
  }

  // Makes the driver look installed: a queue on the USB port and the driver's file names in its
  // registry key. A failed assertion leaves just this helper, not the calling test.
  void InstallProductQueue(const std::u16string& name) {
    spooler::FakeQueue queue;
    queue.name = name;
    queue.ports = u"VLQ07 USB Port";
    ASSERT_EQ(spooler::InstallFakeQueue(queue), ERROR_SUCCESS);
    const char16_t data[] = u"vlq07drv.gpd";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDriverKey, u"Data File", REG_SZ, data, sizeof data), ERROR_SUCCESS);
    // The written null after the last name and the literal's own terminator form the double null
    // that ends a REG_MULTI_SZ; sizeof counts both.
    const char16_t files[] = u"vlq07enu.dll\0vlq07UI.dll\0UNIDRV.DLL\0";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDriverKey, u"Dependent Files", REG_MULTI_SZ, files, sizeof files),
              ERROR_SUCCESS);
  }

  static bool QueueExists(const std::u16string& name) {
    spooler::PrinterRecord record;
    return spooler::SpoolerStore::GetPrinter(name, record) == ERROR_SUCCESS;
  }
  // A requested restart shows as a line in the machine's journal, which is how yes and no are told
  // apart although both end with code 100.
  static bool Restarted() {
    for (const std::string& line : sys::ReadJournal())
      if (line.find("restart requested") != std::string::npos) return true;
    return false;
  }
  static void SetSpoolerStart(DWORD start) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Spooler", u"Start", REG_DWORD,
                              &start, sizeof start),
              ERROR_SUCCESS);
  }
  // Looks at the one port key the tests create; a failed open counts as gone.
  static bool AnyPortKeyLeft() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\VLQ07 USB Port", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
  // Writing the value creates the service key. Tests that set it expect the run to find a restart
  // necessary.
  static void SetSiblingKey() {
    const char16_t v[] = u"x";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\TessalyUSBLan", u"x", REG_SZ,
                              v, sizeof v),
              ERROR_SUCCESS);
  }

  fs::path driverFolder_;
  // Null once a test has released the library itself, so that TearDown does not free it twice.
  HMODULE texts_ = nullptr;
  ui::MessageBoxAnswerer previous_;
  std::vector<UINT> boxes_;
  // Runs parallel to boxes_: the same index is the same box.
  std::vector<UINT> styles_;
  // No by default, so a test has to ask for a restart explicitly.
  int restartAnswer_ = IDNO;
  // Lets a test change the machine in the middle of a run, while a given box is open.
  std::function<void(UINT)> onBox_;
};

// Two jobs give exit code 2. The second run gets the same answer because the first left queue and
// jobs alone.
TEST_F(UninstallerRun, QuietJobCountAnswersTheJobsAndRemovesNothing) {
  InstallProductQueue(u"Orvanta");
  ASSERT_EQ(spooler::AddFakeJobs(u"Orvanta", 2), ERROR_SUCCESS);
  EXPECT_EQ(Run(u"-q -s"), 2);
  EXPECT_EQ(Run(u"-s"), 2) << "-s alone shows nothing either";
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(QueueExists(u"Orvanta"));
  EXPECT_TRUE(fs::exists(driverFolder_ / "vlq07enu.dll"));
}

// The folder names hold "-s" and "-a". The queue has no jobs, so a wrongly read "-s" would also
// end with 0, the value of kUninstallDone; the vanished queue is what proves that the removal ran.
TEST_F(UninstallerRun, AProgramPathHoldingASwitchChangesNothing) {
  InstallProductQueue(u"Orvanta");
  const int code = RunLine(u"\"C:\\Users\\ann-smith\\Setup-s-a\\vlq07uninst.exe\" -q");
  EXPECT_EQ(code, kUninstallDone) << "the removal ran, it is not a job count";
  EXPECT_FALSE(QueueExists(u"Orvanta"));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(UninstallerRun, WithoutPrintersOfTheDriverTheUsbPortNoticeComesFirstThenTheRemoval) {
  ASSERT_EQ(spooler::AddUsbPort(u"VLQ07 USB Port", u"", u""), ERROR_SUCCESS);
  trace::TraceCapture capture;
  EXPECT_EQ(Run(u""), kUninstallDone);
  EXPECT_EQ(boxes_, (std::vector<UINT>{kUsbPortString, kNoPrinterString, kRemovedString}));
  for (UINT style : styles_) EXPECT_EQ(style, MB_SETFOREGROUND | MB_SYSTEMMODAL | MB_ICONINFORMATION);
  EXPECT_LT(uninstall_test::TraceIndex(capture, "box 53"), uninstall_test::TraceIndex(capture, "spooler cycle"))
      << "the notice comes before the removal";
  EXPECT_FALSE(AnyPortKeyLeft());
}

// A restart is needed here, but "-a" suppresses the question: the need is reported by code 100
// alone and the machine is not restarted.
TEST_F(UninstallerRun, AutomaticShowsOnlyTheUsbPortNotice) {
  ASSERT_EQ(spooler::AddUsbPort(u"VLQ07 USB Port", u"", u""), ERROR_SUCCESS);
  SetSiblingKey();
  EXPECT_EQ(Run(u"-a"), kUninstallRestartNeeded);
  EXPECT_EQ(boxes_, (std::vector<UINT>{kUsbPortString}));
  EXPECT_FALSE(Restarted());
}

// The question comes last, after the removal was reported, and differs from the notices in its
// icon and its yes and no buttons.
TEST_F(UninstallerRun, ARestartAnsweredYesRestartsTheMachine) {
  SetSiblingKey();
  restartAnswer_ = IDYES;
  EXPECT_EQ(Run(u""), kUninstallRestartNeeded);
  EXPECT_EQ(boxes_, (std::vector<UINT>{kNoPrinterString, kRemovedString, kRestartString}));
  EXPECT_EQ(styles_.back(), MB_SETFOREGROUND | MB_SYSTEMMODAL | MB_ICONQUESTION | MB_YESNO);
  EXPECT_TRUE(Restarted()) << "SeShutdownPrivilege was enabled, so the restart is recorded";
}

TEST_F(UninstallerRun, ARestartAnsweredNoEndsWithTheRestartCodeOnly) {
  SetSiblingKey();
  restartAnswer_ = IDNO;
  EXPECT_EQ(Run(u""), kUninstallRestartNeeded);
  EXPECT_EQ(boxes_.back(), kRestartString);
  EXPECT_FALSE(Restarted());
}

// The directory is spoiled at box 53 and not earlier, because that box already shows a text of the
// resource library. The new path has 303 characters ("C:\" and 300 letters). Box 59 follows the
// restart question, and its code -1 replaces the 100.
TEST_F(UninstallerRun, AnUnreadableDriverDirectoryShowsItsBoxAndEndsWithMinusOne) {
  SetSiblingKey();  // a restart is needed too: -1 still wins
  // While box 53 is open the spooler's driver directory becomes unreadable (too long a path).
  onBox_ = [](UINT id) {
    if (id == kNoPrinterString)
      spooler::SpoolerStore::SetDriverDirectory(u"Windows x64", u"C:\\" + std::u16string(300, u'd'));
  };
  restartAnswer_ = IDNO;
  EXPECT_EQ(Run(u""), kUninstallNoDriverDirectory);
  EXPECT_EQ(boxes_, (std::vector<UINT>{kNoPrinterString, kRemovedString, kRestartString, kNoDriverDirectoryString}));
}

TEST_F(UninstallerRun, QuietShowsNoBoxAndALockedDriverFileNeedsARestart) {
  InstallProductQueue(u"Orvanta");
  std::ofstream(driverFolder_ / "vlq07mon.dll") << "x";
  const std::u16string monitor = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlq07mon.dll";
  // Shared for reading but not for deletion, so the uninstaller cannot delete the file while this
  // handle is open.
  HANDLE held = CreateFileW(monitor.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Run(u"-q"), kUninstallRestartNeeded);
  // Closed before the simulated start below, at which the file's postponed deletion has to
  // succeed.
  CloseHandle(held);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(Restarted());
  EXPECT_FALSE(QueueExists(u"Orvanta"));
  EXPECT_FALSE(fs::exists(driverFolder_ / "vlq07enu.dll")) << "the released resource library went";
  EXPECT_TRUE(fs::exists(driverFolder_ / "vlq07mon.dll"));
  sys::StartAutomaticServices();  // the machine's next start
  sys::StopRunningServices();
  EXPECT_FALSE(fs::exists(driverFolder_ / "vlq07mon.dll")) << "the held file went at the next start";
}

// No "-q" is given in either run; the boxes stay away because their texts cannot be had.
TEST_F(UninstallerRun, AMissingResourceLibraryOrOneWithoutTheCaptionMakesTheRunQuiet) {
  fs::remove(driverFolder_ / "vlq07enu.dll");
  SetSiblingKey();
  EXPECT_EQ(Run(u""), kUninstallRestartNeeded);
  EXPECT_TRUE(boxes_.empty());

  // A resource library without string 52 (the USB-LAN driver's, which holds a version block only).
  FreeLibrary(texts_);
  texts_ = nullptr;
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  fs::copy_file(bin / "libvlq07bdblan.so", driverFolder_ / "vlq07enu.dll", fs::copy_options::overwrite_existing);
  // Ends with 0 although the sibling key was set before the first run: it no longer calls for a
  // restart.
  EXPECT_EQ(Run(u""), kUninstallDone);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(UninstallerRun, StepsRunInTheirOrderAroundTheSpoolersStopsAndStarts) {
  SetSpoolerStart(SERVICE_AUTO_START);  // the one run with the spooler service itself
  InstallProductQueue(u"Orvanta");
  trace::TraceCapture capture;
  EXPECT_EQ(Run(u"-q"), kUninstallDone);
  using uninstall_test::TraceIndex;
  // Each search from here on that takes a start index begins at the step found before it, so a
  // step out of order is not found. That also separates the two "net start spooler" lines, one
  // before the driver's removal and one after the files went.
  const int printers = TraceIndex(capture, "DeleteProductPrinters: deleted Orvanta");
  const int cycle = TraceIndex(capture, "RunUninstaller: spooler cycle");
  const int started = TraceIndex(capture, "net start spooler", cycle);
  const int removed = TraceIndex(capture, "RunUninstaller: driver, ports and monitor removed", started);
  const int stopped = TraceIndex(capture, "net stop spooler", removed);
  const int released = TraceIndex(capture, "language resource library released", stopped);
  const int files = TraceIndex(capture, "RunUninstaller: files, folders and shortcuts removed", released);
  const int restarted = TraceIndex(capture, "net start spooler", files);
  const int fonts = TraceIndex(capture, "RunUninstaller: fonts removed", restarted);
  EXPECT_GE(printers, 0);
  EXPECT_LT(printers, cycle);
  // The cycle needs no check here: it lies behind the printers' index, which is at least 0.
  for (int step : {started, removed, stopped, released, files, restarted, fonts}) EXPECT_GE(step, 0);
}

}  // namespace uninstaller_test
