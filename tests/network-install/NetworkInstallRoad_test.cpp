// The network installer as a user runs it: "vlq07netinstall.exe network <address>" started from the
// built installation medium (its working folder) on a fresh machine root. The first run deploys
// the data, starts the spooler service, installs the driver, port and queue and the web proxy
// service last; a second run makes the next free port and queue; then the sample card and a card
// document printed through the installed queue reach the printer emulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "InstallRuns.h"
#include "InstalledDriver_testhelper.h"
#include "PrintRoad.h"
#include "TcpIpPortValue_testhelper.h"
#include "common/files/DriverFiles.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/MachineServices.h"
#include "system/Processes.h"
#include "system/winsvc.h"
#include "testsupport/TestRoot.h"
#include "win32/FakeClock.h"
#include "win32/KnownFolders.h"
#include "win32/MachineRoot.h"
#include "win32/Profile.h"
#include "win32/Registry.h"
#include "win32/Sddl.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace networkinstallroad {

namespace fs = std::filesystem;

const std::string kMedium = VLQ07_MEDIUM_DIR;
using tcpipporttest::PortValue;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct InstallerRun {
  int exitCode = -1;
  std::vector<std::string> trace;  // the installer's trace lines
};

// Runs the medium's installer with the medium as its working folder and waits for it.
InstallerRun RunInstaller(const std::vector<std::string>& words, const std::string& name) {
  const std::string traceFile = win32::MachineRoot() + "/" + name + "-trace.txt";
  ::setenv("VLQ07_TRACE", "vlq07netinstall:verbose", 1);
  ::setenv("VLQ07_TRACE_FILE", traceFile.c_str(), 1);
  std::vector<std::u16string> arguments{win32::Utf8ToUtf16(kMedium + "/vlq07netinstall.exe")};
  for (const std::string& word : words) arguments.push_back(win32::Utf8ToUtf16(word));
  std::u16string commandLine = sys::JoinCommandLine(arguments);
  const std::u16string folder = win32::Utf8ToUtf16(kMedium);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  InstallerRun run;
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                      folder.c_str(), &startup, &process);
  ::unsetenv("VLQ07_TRACE");
  ::unsetenv("VLQ07_TRACE_FILE");
  EXPECT_TRUE(started) << GetLastError();
  if (!started) return run;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.exitCode = static_cast<int>(code);
  std::ifstream in(traceFile);
  for (std::string line; std::getline(in, line);) run.trace.push_back(line);

  return run;
}

// The index of the first trace line holding the text, -1 when none does.
int LineOf(const InstallerRun& run, const std::string& text) {
  for (std::size_t i = 0; i < run.trace.size(); ++i)
    if (run.trace[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

std::string Traced(const InstallerRun& run) {
  std::string text;
  for (const std::string& line : run.trace) text += line + "\n";
  return text;
}

// The port number of a Standard TCP/IP port's key (a DWORD), 0 when there is none.
DWORD TcpPortNumber(const std::u16string& port) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kTcpIpPortsKey) + port).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return 0;
  DWORD number = 0, size = sizeof number, type = 0;
  RegQueryValueExW(key, u"PortNumber", nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size);
  RegCloseKey(key);
  return number;
}

DWORD ServiceState(const std::u16string& name) {
  for (const sys::ServiceSummary& service : sys::ListServices())
    if (service.name == name) return service.state;
  return 0;
}

std::string ShellFolder(int csidl) {
  WCHAR path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return win32::MapPath(std::u16string(path));
}

TEST(NetworkInstallRoad, TheMediumsInstallerMakesTheQueueACardPrintsThrough) {
  // The driver the print road installs, in a root of its own.
  const std::set<std::string> roadDriver = installeddrivertest::PrintRoadDriverTable();
  ASSERT_EQ(win32::MachineRoot(), testsupport::TestMachineRoot());
  const std::string address = emulatortest::TestAddress();

  // The first install: nothing runs on the machine yet, not even the spooler.
  ASSERT_EQ(ServiceState(u"Spooler"), static_cast<DWORD>(SERVICE_STOPPED));
  const InstallerRun first = RunInstaller({"network", address}, "first");
  ASSERT_EQ(first.exitCode, 0) << Traced(first);
  {
    SCOPED_TRACE("the first install");
    const std::set<std::string> installed = installeddrivertest::InstalledDriverTable();
    std::set<std::string> missing;
    std::set_difference(roadDriver.begin(), roadDriver.end(), installed.begin(), installed.end(),
                        std::inserter(missing, missing.end()));
    EXPECT_EQ(installeddrivertest::Rows(missing), "") << installeddrivertest::Rows(installed);

    spooler::PortRecord port;
    ASSERT_EQ(spooler::SpoolerStore::GetPort(u"VLQ07 Network Port", port), 0u);
    EXPECT_EQ(port.monitor, u"Standard TCP/IP Port");
    EXPECT_EQ(PortValue(u"VLQ07 Network Port", u"HostName"), win32::Utf8ToUtf16(address));
    EXPECT_EQ(TcpPortNumber(u"VLQ07 Network Port"), 9100u);
    spooler::PrinterRecord queue;
    ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Orvanta", queue), 0u);
    EXPECT_EQ(queue.ports, u"VLQ07 Network Port");
    EXPECT_EQ(queue.driver, u"Orvanta");
    EXPECT_NE(queue.attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI, 0u);

    // The data folders, the card-image folder with its access rules, the medium's files.
    const std::string data = ShellFolder(CSIDL_COMMON_APPDATA) + "/Mirelda/Orvanta";
    for (const char* sub :
         {"/Bitmaps/300x300Bitmaps", "/Bitmaps/600x600Bitmaps", "/SampleINI", "/SampleImages", "/StaticImages"})
      EXPECT_TRUE(fs::is_directory(data + sub)) << sub;
    EXPECT_TRUE(fs::exists(data + "/SampleINI/SampleCard.ini"));
    EXPECT_TRUE(fs::exists(data + "/Bitmaps/300x600Bitmaps/CardMask.PNG"));
    EXPECT_TRUE(fs::exists(data + "/Orvanta_Driver_Open_Source_Attribution_Table.html"));
    EXPECT_EQ(win32::RecordedSecurityDescriptor(u"C:\\CardPrinter"), u"D:(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)");
    EXPECT_TRUE(fs::exists(win32::MapPath(u"C:\\CardPrinter\\CRD001.BMP")));
    EXPECT_TRUE(fs::exists(win32::MapPath(u"C:\\CardPrinter\\DriverSampleCardSetup.zip")));
    EXPECT_TRUE(fs::exists(ShellFolder(CSIDL_COMMON_STARTMENU) + "/Orvanta/Orvanta Uninstall.lnk"));
    const std::u16string settings = GetPrinterSettingsFilePath();
    WCHAR locale[64] = {};
    GetPrivateProfileStringW(u"Global", u"Locale", u"", locale, 64, settings.c_str());
    EXPECT_EQ(win32::Utf16ToUtf8(locale), "Use System Language");

    // In the order of the run: the spooler started, the driver packages, the queue, and the web
    // proxy service's program with " -i" last.
    const int spooler = LineOf(first, "net start spooler /y"), package = LineOf(first, "pnputil.exe -a"),
              queueMade = LineOf(first, "PrintUIEntry /q /if"), proxy = LineOf(first, "vlq07XPSWinService.exe -i");
    EXPECT_GE(spooler, 0) << Traced(first);
    EXPECT_GT(package, spooler);
    EXPECT_GT(queueMade, package);
    EXPECT_GT(proxy, queueMade);
    EXPECT_EQ(ServiceState(u"Spooler"), static_cast<DWORD>(SERVICE_RUNNING));
    // The driver folder's programs run: the web proxy service its program installed runs.
    EXPECT_EQ(ServiceState(u"OrvantaUSBWatcher"), static_cast<DWORD>(SERVICE_RUNNING));
  }
  {
    SCOPED_TRACE("a second run over the same version");
    const InstallerRun again = RunInstaller({"NETWORK", address}, "again");
    ASSERT_EQ(again.exitCode, 0) << Traced(again);
    spooler::PrinterRecord queue;
    ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Orvanta (Copy 1)", queue), 0u);
    EXPECT_EQ(queue.ports, u"VLQ07 Network Port (Copy 1)");
    EXPECT_EQ(PortValue(u"VLQ07 Network Port (Copy 1)", u"HostName"), win32::Utf8ToUtf16(address));
    // Straight to the printer install step: no data, no spooler start, no driver package.
    EXPECT_EQ(LineOf(again, "net start spooler"), -1) << Traced(again);
    EXPECT_EQ(LineOf(again, "pnputil.exe -a"), -1);
    EXPECT_EQ(LineOf(again, "vlq07XPSWinService.exe -i"), -1) << "the web proxy service runs already";
  }
  {
    SCOPED_TRACE("bad command lines and the usage install nothing");
    const struct {
      std::vector<std::string> words;
      int exitCode;
    } cases[] = {{{"network", "", address}, 1},
                 {{"usb", "foo"}, 1},
                 {{"network", "256.1.1.1"}, 1},
                 {{"upgrade"}, 3},
                 {{"--help"}, 0}};
    for (const auto& c : cases) {
      const InstallerRun run = RunInstaller(c.words, "bad");
      EXPECT_EQ(run.exitCode, c.exitCode) << testing::PrintToString(c.words);
    }
    std::vector<spooler::PrinterRecord> printers;
    ASSERT_EQ(spooler::SpoolerStore::ListPrinters(printers), 0u);
    EXPECT_EQ(printers.size(), 2u);
  }

  // The print system of the road takes the spooler service's place; the monitor's pauses run on
  // the test's clock from here on.
  sys::StopRunningServices();
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock useClock(clock);
  printroad::RoadOptions options;
  options.address = address;
  options.root = win32::MachineRoot();
  options.binFolder = testsupport::BinaryFolder();
  options.sourceFolder = testsupport::SourceFolder();
  options.scenario.actionMilliseconds = 0;
  options.installedQueue = u"Orvanta";
  printroad::PrintRoad road;
  std::string error;
  ASSERT_TRUE(road.Start(options, error)) << error;
  // The sample-card step of the installer, on the queue it made.
  const printroad::DocumentResult card = road.RunInstallStep("sample card", [](std::string& failure) {
    if (PrintSampleCardOnQueue(u"Orvanta") == 0) return true;
    failure = "PrintSampleCardOnQueue failed";
    return false;
  });
  EXPECT_TRUE(card.ok) << card.failedStage << ": " << card.message;
  EXPECT_EQ(card.cards.size(), 1u);
  spooler::JobOutcome outcome;
  ASSERT_EQ(spooler::SpoolerStore::GetJobOutcome(card.jobId, outcome), 0u);
  EXPECT_EQ(outcome.printer, u"Orvanta");
  // A card document as an application prints it, through the filters of the installed driver: its
  // three pages are named as layer pages already ("1.Topcoat.0000.fpage" among them), and each
  // is a card.
  std::string package;
  ASSERT_TRUE(printroad::LoadDocument(testsupport::SourceFolder() + "/examples/card/card.xps", package, error))
      << error;
  const printroad::DocumentResult document = road.Print("card.xps", package);
  EXPECT_TRUE(document.ok) << document.failedStage << ": " << document.message;
  EXPECT_EQ(document.cards.size(), 3u);
  road.Stop();
}

}  // namespace networkinstallroad
