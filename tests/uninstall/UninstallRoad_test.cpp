// The package taken off the machine as a user does it: on a fresh machine root the medium's
// "vlq07netinstall.exe network <address>" installs the driver, port, queue and services, a card
// prints through "Orvanta" to the printer emulator, and "vlq07netinstall.exe uninstall" runs the
// medium's uninstaller. What the machine holds then is what it held before, but for the logs, the
// card-image folder "C:\CardPrinter", the Start-menu folder "Orvanta" with its two shortcuts and
// the deletions left for the next start, which the machine's next start applies.
// The same after "vlq07netinstall.exe usb", a printing-class printer plugged in (the USB install
// service gives it its driver and the spooler its queue), a card printed on it and the printer
// unplugged: the printer's devices, its port and both services go too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "InstallRuns.h"
#include "MachineListing.h"
#include "PrintRoad.h"
#include "PrinterModel.h"
#include "SpoolerControl.h"
#include "spooler/winspool.h"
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

// Whether the spooler knows the queue, and the port it prints to.
bool HasQueue(const char16_t* name) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name), &printer, nullptr)) return false;
  ClosePrinter(printer);
  return true;
}

std::u16string QueuePort(const char16_t* name) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name), &printer, nullptr)) return std::u16string();
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> info(needed);
  std::u16string port;
  if (needed && GetPrinterW(printer, 2, info.data(), needed, &needed)) {
    const auto* queue = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    if (queue->pPortName) port = queue->pPortName;
  }
  ClosePrinter(printer);
  return port;
}

// After the uninstall, with the services stopped: nothing the machine held before is gone, and
// only the leftovers are new; the deletions left for the next start are applied by that start,
// which drops their value.
void ExpectOnlyLeftovers(const std::vector<std::string>& before) {
  sys::StopRunningServices();
  const machinelisting::ListingDifference left = machinelisting::CompareListings(before, machinelisting::ListMachine());
  EXPECT_TRUE(left.gone.empty()) << machinelisting::FormatDifference(left);
  std::vector<std::string> unexpected;
  bool pending = false;
  for (const std::string& line : left.added) {
    if (!machinelisting::IsUninstallLeftover(line, left.added)) unexpected.push_back(line);
    pending = pending || line.find("PendingFileRenameOperations") != std::string::npos;
  }
  EXPECT_TRUE(unexpected.empty()) << machinelisting::FormatDifference({{}, unexpected});
  EXPECT_TRUE(pending) << "the sibling's folders wait for the next start";

  sys::StartAutomaticServices();
  sys::StopRunningServices();
  const machinelisting::ListingDifference started =
      machinelisting::CompareListings(before, machinelisting::ListMachine());
  for (const std::string& line : started.added) EXPECT_EQ(line.find("PendingFileRenameOperations"), std::string::npos);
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
  ExpectOnlyLeftovers(before);
}

TEST(UninstallRoad, AfterAUsbInstallAndACardOnAPluggedPrinterTheMachineIsAsItWasButForTheLeftovers) {
  ASSERT_EQ(win32::MachineRoot(), testsupport::TestMachineRoot());
  const ServicesStopped stopAtEnd;
  sys::StartAutomaticServices();
  sys::StopRunningServices();
  const std::vector<std::string> before = machinelisting::ListMachine();
  ASSERT_EQ(RunNetworkInstaller({"usb"}), 0);
  EXPECT_FALSE(HasQueue(u"Orvanta")) << "a USB run makes no queue";

  // The machine with its services, as after a restart; a printing-class printer is plugged in
  // and the USB install service gives it its driver, and the spooler its queue on the printer's
  // USB Monitor port.
  sys::StartAutomaticServices();
  // The spooler, the USB install service and the web proxy service the driver folder's program
  // installed.
  ASSERT_TRUE(testsupport::Eventually(
      [] { return TakesStop(u"Spooler") && TakesStop(u"OrvantaUSBInstall") && TakesStop(u"OrvantaUSBWatcher"); }));
  const std::string root = win32::MachineRoot();
  emulator::EmulatorOptions options;
  options.httpPort = -1;
  options.httpsPort = -1;
  options.usbSocket = root + "/usb-printer.sock";
  options.usbPrinterSerial = "UNINSTUSB1";
  options.usbPrintClass = true;
  options.outputFolder = root + "/printed-cards";
  options.scenario.actionMilliseconds = 0;
  emulator::PrinterEmulator printer;
  std::string error;
  ASSERT_TRUE(printer.Start(emulatortest::TestAddress(), options, error)) << error;
  ASSERT_TRUE(testsupport::Eventually([] { return HasQueue(u"Orvanta"); })) << "the plugged printer gets its queue";
  EXPECT_EQ(QueuePort(u"Orvanta").rfind(u"USB", 0), 0u) << win32::Utf16ToUtf8(QueuePort(u"Orvanta"));

  // The installer's sample card through the machine's spooler, its pipeline and language monitor
  // and the USB port to the printer; then the printer is unplugged.
  EXPECT_EQ(PrintSampleCardOnQueue(u"Orvanta"), 0);
  EXPECT_TRUE(testsupport::Eventually([&] { return printer.Model().PreviewsComposed() > 0; })) << "a card printed";
  EXPECT_TRUE(testsupport::Eventually([] { return CountPrinterJobs(u"Orvanta") == 0; })) << "the job ended";
  printer.Stop();

  EXPECT_EQ(RunNetworkInstaller({"uninstall"}), 0);
  ExpectOnlyLeftovers(before);
}

}  // namespace uninstallroad
