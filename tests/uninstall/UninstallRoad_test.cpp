// The package taken off the machine as a user does it: on a fresh machine root the medium's
// "vlq07netinstall.exe network <address>" installs the driver, port, queue and services, a card
// prints through "Orvanta" to the printer emulator, and "vlq07netinstall.exe uninstall" runs the
// medium's uninstaller. What the machine holds then is what it held before, but for the logs, the
// card-image folder "C:\CardPrinter", the Start-menu folder "Orvanta" with its two shortcuts and
// the deletions left for the next start, which the machine's next start applies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "InstallRuns.h"
#include "MachineListing.h"
#include "PrintRoad.h"
#include "system/MachineServices.h"
#include "system/Processes.h"
#include "system/winsvc.h"
#include "testsupport/Eventually.h"
#include "testsupport/TestRoot.h"
#include "win32/FakeClock.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace uninstallroad {

const std::string kMedium = VLQ07_MEDIUM_DIR;

// Runs the medium's network installer with the medium as its working folder; its exit code.
int RunNetworkInstaller(const std::vector<std::string>& words) {
  std::vector<std::u16string> arguments{win32::Utf8ToUtf16(kMedium + "/vlq07netinstall.exe")};
  for (const std::string& word : words) arguments.push_back(win32::Utf8ToUtf16(word));
  std::u16string commandLine = sys::JoinCommandLine(arguments);
  const std::u16string folder = win32::Utf8ToUtf16(kMedium);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder.c_str(),
                      &startup, &process))
    return -2;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Whether a line the uninstall may leave behind: the logs, the card-image folder with its
// recorded access rules, the Start-menu folder "Orvanta" with its two shortcuts, the deletions
// left for the next start, and the folders and keys that hold them (empty ones a machine has
// anyway: its system folders and the print system's keys).
bool MayStay(const std::string& line, const std::vector<std::string>& added) {
  static const char* const kLeftovers[] = {
      "file C:\\CardPrinter\\",
      "folder C:\\CardPrinter",
      "file C:\\.CardPrinter.security",
      "file C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Orvanta\\Orvanta Uninstall.lnk ",
      "file C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Orvanta\\Printer Dashboard.LNK ",
      "file C:\\XPSDriverLog\\",
      "file C:\\XPSPrinterDriverUSBLog\\",
      "value HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager \"PendingFileRenameOperations\"",
      // The print system's own: the port monitor Windows ships, registered here with the first
      // port of its kind, and the store's record of its keys.
      "monitor Standard TCP/IP Port",
      "value HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print \"StoreKeysKept\"",
  };
  for (const char* leftover : kLeftovers)
    if (StartsWith(line, leftover)) return true;
  // A folder or key that only holds what may stay, or nothing at all.
  std::string holder;
  if (StartsWith(line, "folder ")) holder = line.substr(7) + "\\";
  if (StartsWith(line, "key ")) holder = line.substr(4) + "\\";
  if (holder.empty()) return false;
  for (const std::string& other : added) {
    if (other == line) continue;
    const std::size_t space = other.find(' ');
    const std::string rest = space == std::string::npos ? other : other.substr(space + 1);
    if ((StartsWith(rest, holder) || StartsWith(rest, holder.substr(0, holder.size() - 1) + " ")) &&
        !MayStay(other, added))
      return false;
  }
  return true;
}

// Whether the service runs and takes a stop.
bool TakesStop(const char16_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, name, SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status{};
  const bool takes = service && QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING &&
                     (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return takes;
}

// Stops the machine's running services when the test ends, however it ends.
struct ServicesStopped {
  ~ServicesStopped() { sys::StopRunningServices(); }
};

TEST(UninstallRoad, AfterANetworkInstallAndACardTheMachineIsAsItWasButForTheLeftovers) {
  ASSERT_EQ(win32::MachineRoot(), testsupport::TestMachineRoot());
  const ServicesStopped stopAtEnd;
  // The machine before the installation, after its first start: the services it ships with.
  sys::StartAutomaticServices();
  sys::StopRunningServices();
  const std::vector<std::string> before = machinelisting::ListMachine();
  const std::string address = emulatortest::TestAddress();
  ASSERT_EQ(RunNetworkInstaller({"network", address}), 0);
  {
    // The road's print system takes the spooler service's place while the card prints; the
    // monitor's pauses run on the test's clock.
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
    // The installer's sample card on the queue it made.
    const printroad::DocumentResult card = road.RunInstallStep("sample card", [](std::string& failure) {
      if (PrintSampleCardOnQueue(u"Orvanta") == 0) return true;
      failure = "PrintSampleCardOnQueue failed";
      return false;
    });
    EXPECT_TRUE(card.ok) << card.failedStage << ": " << card.message;
    EXPECT_EQ(card.cards.size(), 1u);
    road.Stop();
  }

  // The machine as its user meets it again: its services running.
  sys::StartAutomaticServices();
  ASSERT_TRUE(testsupport::Eventually([] { return TakesStop(u"Spooler"); }));
  EXPECT_EQ(RunNetworkInstaller({"uninstall"}), 0);
  sys::StopRunningServices();
  const machinelisting::ListingDifference left = machinelisting::CompareListings(before, machinelisting::ListMachine());
  EXPECT_TRUE(left.gone.empty()) << machinelisting::FormatDifference(left);
  std::vector<std::string> unexpected;
  bool pending = false;
  for (const std::string& line : left.added) {
    if (!MayStay(line, left.added)) unexpected.push_back(line);
    pending = pending || line.find("PendingFileRenameOperations") != std::string::npos;
  }
  EXPECT_TRUE(unexpected.empty()) << machinelisting::FormatDifference({{}, unexpected});
  EXPECT_TRUE(pending) << "the sibling's folders wait for the next start";

  // The machine's next start applies the deletions and drops their value.
  sys::StartAutomaticServices();
  sys::StopRunningServices();
  const machinelisting::ListingDifference started =
      machinelisting::CompareListings(before, machinelisting::ListMachine());
  for (const std::string& line : started.added) EXPECT_EQ(line.find("PendingFileRenameOperations"), std::string::npos);
}

}  // namespace uninstallroad
