// The service keeps the status program alive over real processes: the real service program, the
// manager, and the recording status program.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "ServiceTestSupport_testhelper.h"
#include "StatusProgram.h"
#include "win32/MachineRoot.h"

namespace {

using namespace service_test;

TEST(StatusProgramWatchdog, AKilledStatusProgramRunsAgainAndStoppingEndsItWithQuit) {
  const std::string program = InstallServiceAndRecorder(DriverFolder());
  ASSERT_EQ(RunProgram(program, {"-i"}).exitCode, 0);
  ASSERT_TRUE(WaitFor([] { return RecorderStarts().size() == 1; }));
  const long first = RecorderStarts()[0].pid;
  // SIGKILL leaves the program no chance to write its quit line. That is how the check on the
  // first pid below tells a killed program from one the service ended itself.
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(WaitFor([] { return RecorderStarts().size() == 2; })) << "the watchdog starts it again";
  const long second = RecorderStarts()[1].pid;
  EXPECT_NE(second, first);
  EXPECT_FALSE(RecorderQuit(first));

  // The switch returns once the stop is sent, so the quit and the STOPPED state have to be polled
  // for.
  ASSERT_EQ(RunProgram(program, {"-k"}).exitCode, 0);
  EXPECT_TRUE(WaitFor([&] { return RecorderQuit(second); })) << "ended by WM_QUIT on its main thread";
  EXPECT_TRUE(WaitFor([] { return ServiceStateOf(u"OrvantaUSBWatcher") == SERVICE_STOPPED; }));
  // Checked only after STOPPED: the watchdog must not have taken the program's end during the stop
  // for a crash and started a third.
  EXPECT_EQ(RecorderStarts().size(), 2u);
  RunProgram(program, {"-u"});
}

TEST(StatusProgramWatchdog, OneMissingBesideTheServiceStartsFromTheDriverDirectoryUnwatched) {
  // Must come before the first program run, which hands on this process's environment; the waits
  // below read the service's trace file.
  TraceServiceToFile();
  const std::string driverFolder = DriverFolder();
  // The recorder goes into the driver directory only and the service into another folder, so the
  // service finds no status program beside it.
  Install("vlq07StatusRecorder", driverFolder, "vlq07USBPrinterStatus");
  const std::string program = Install(
      "vlq07XPSWinService", win32::MapPath(std::string_view("C:\\Program Files\\Orvanta")), "vlq07XPSWinService");
  ASSERT_EQ(RunProgram(program, {"-i"}).exitCode, 0);
  ASSERT_TRUE(WaitFor([] { return RecorderStarts().size() == 1; }));
  EXPECT_EQ(RecorderStarts()[0].file, driverFolder + "/vlq07USBPrinterStatus");
  ASSERT_TRUE(
      WaitFor([] { return CountOf(ReadText(TraceFile()), "started from the driver directory, unwatched") == 1; }));

  // Killed, it is not started again: three more watchdog cycles pass without a start.
  ASSERT_EQ(::kill(static_cast<pid_t>(RecorderStarts()[0].pid), SIGKILL), 0);
  // Counted after the kill, so the cycles waited for are traced with the program already gone.
  // With 5 cycles in the file, the wait ends at 8; only then does an unchanged start count show
  // that nobody restarts it.
  const std::size_t cycles = CountOf(ReadText(TraceFile()), "watchdog cycle");
  ASSERT_TRUE(WaitFor([&] { return CountOf(ReadText(TraceFile()), "watchdog cycle") >= cycles + 3; }));
  EXPECT_EQ(RecorderStarts().size(), 1u);
  EXPECT_EQ(ServiceStateOf(u"OrvantaUSBWatcher"), static_cast<DWORD>(SERVICE_RUNNING));
  ASSERT_EQ(RunProgram(program, {"-u"}).exitCode, 0);
  EXPECT_TRUE(WaitFor([] { return ServiceStateOf(u"OrvantaUSBWatcher") == SERVICE_STOPPED; }));
}

TEST(StatusProgramWatchdog, TheMonitorsStartThroughTheInstalledServiceStartsTheStatusProgram) {
  const std::string program = InstallServiceAndRecorder(DriverFolder());
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  // The buffer size is passed in bytes, not characters. The folder returned lacks the "3"
  // subfolder where the programs were installed, so it is added to the image path below.
  ASSERT_TRUE(
      GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed));
  const std::u16string imagePath = u"\"" + std::u16string(folder) + u"\\3\\vlq07XPSWinService.exe\"";
  // Registers the service by hand because "-i" would also start it. Automatic start takes effect
  // only at system start, so the service stays stopped and the status program is not yet running,
  // as the assertion before the call requires.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateServiceW(manager, u"OrvantaUSBWatcher", u"OrvantaUSBWatcher", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  ASSERT_FALSE(IsUsbPrinterStatusRunning());

  EXPECT_TRUE(EnsureStatusProgramRunning());
  // Neither the service state nor the recorder's start is polled for: both must be in place when
  // EnsureStatusProgramRunning returns.
  EXPECT_EQ(ServiceStateOf(u"OrvantaUSBWatcher"), static_cast<DWORD>(SERVICE_RUNNING));
  ASSERT_FALSE(RecorderStarts().empty());
  EXPECT_TRUE(IsUsbPrinterStatusRunning());
  // Uninstalling also stops the service, which then ends its status program; that can finish after
  // the switch returns, hence the wait.
  ASSERT_EQ(RunProgram(program, {"-u"}).exitCode, 0);
  EXPECT_TRUE(WaitFor([] { return !IsUsbPrinterStatusRunning(); }));
}

}  // namespace
