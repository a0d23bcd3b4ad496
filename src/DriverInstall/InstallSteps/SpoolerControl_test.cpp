// The spooler control over the real service "Spooler" (the platform's spoolsv) and the platform's
// net, the job counting and purging over the spooler store, and the web proxy service program
// runs with a recording stand-in program.
#include "SpoolerControl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/UserSession.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/shlobj.h"
#include "system/winsvc.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

// POSIX leaves the declaration to the program. It is handed to posix_spawn so that the spooler
// started by hand runs with the test's own environment.
extern char** environ;

namespace spoolercontroltest {

// The status starts zeroed, so a service that cannot be opened gives 0, which is none of the
// service states and fails either comparison in the test.
DWORD SpoolerState() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, u"Spooler", SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  if (service) QueryServiceStatus(service, &status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return status.dwCurrentState;
}

// Waits in real time (bounded) for the spooler process to be gone.
bool SpoolerProcessEnds() {
  // 1000 looks 10 ms apart allow about ten seconds. The pause is the standard library's, since the
  // Windows Sleep would wait on the manual clock in use at that point.
  for (int i = 0; i < 1000; ++i) {
    if (!IsProcessRunning(u"spoolsv.exe")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// ASSERT_EQ leaves only the function it stands in, and needs that function to return void, hence a
// helper without a result.
void AddJobs(const std::u16string& queue, int count) { ASSERT_EQ(spooler::AddFakeJobs(queue, count), ERROR_SUCCESS); }

// A stand-in for the web proxy service program: records its arguments, one line per run.
void PlantRecordingProgram(const std::u16string& windowsPath, const std::string& record) {
  const std::string file = win32::MapPath(std::u16string_view(windowsPath));
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  // The shell splits the arguments, so " -i" is recorded as "-i". Lines are appended, which lets
  // several planted programs share one record and keeps the order of their runs.
  std::ofstream(file) << "#!/bin/sh\necho \"$@\" >> '" << record << "'\n";
  ::chmod(file.c_str(), 0755);
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace spoolercontroltest

TEST(SpoolerControl, StartsAndStopsTheSpoolerServiceAndEndsAWaitThatLastsTooLong) {
  trace::TraceCapture capture;
  RestartSpooler(true);
  EXPECT_EQ(spoolercontroltest::SpoolerState(), SERVICE_RUNNING);
  EXPECT_TRUE(IsProcessRunning(u"spoolsv.exe"));
  {
    // Starting a running spooler returns after the first look.
    win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
    win32::ScopedClock use(clock);
    RestartSpooler(true);
    // A single sleep would have moved this clock by 1000 ms, so 0 shows that the first look was
    // enough.
    EXPECT_EQ(clock.TickCount64(), 0u);
  }
  {
    // The stop: the clock moves on only once the process is gone, so the wait ends by the look.
    win32::ManualClock clock;
    std::thread stopper;
    {
      win32::ScopedClock use(clock);
      // The stop runs on its own thread because its sleep ends only when this thread moves the
      // clock on.
      stopper = std::thread([] { RestartSpooler(false); });
      ASSERT_TRUE(spoolercontroltest::SpoolerProcessEnds());
      while (clock.WaitForWaiters(1, 200)) clock.Advance(1000);
      stopper.join();
    }
    // If the first look still saw the process, one sleep of 1000 ms passed before the next found
    // it gone; otherwise none did. More would mean that a look missed the end.
    EXPECT_LE(clock.TickCount64(), 1000u);
    EXPECT_EQ(spoolercontroltest::SpoolerState(), SERVICE_STOPPED);
    EXPECT_FALSE(capture.HasError());
  }
  {
    // A spooler started by hand is no service: net cannot stop it, and the wait ends after 60 s.
    const std::string program = testsupport::BinaryFolder() + "/spoolsv";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // The process needs a moment to appear. Stopping before that would find no spooler at the
    // first look and return at once, without testing the limit.
    for (int i = 0; i < 1000 && !IsProcessRunning(u"spoolsv.exe"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(IsProcessRunning(u"spoolsv.exe"));
    win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
    {
      win32::ScopedClock use(clock);
      RestartSpooler(false);
    }
    EXPECT_GE(clock.TickCount64(), kSpoolerWaitLimitMs);
    // The limit is checked once per sleep, so the wait may run over by one step of 1000 ms at
    // most.
    EXPECT_LE(clock.TickCount64(), kSpoolerWaitLimitMs + 1000);
    EXPECT_TRUE(capture.Contains("did not stop")) << "the bound is traced";
    ::kill(pid, SIGTERM);
    // Waiting for the child collects its exit status and leaves no zombie process behind; exit
    // code 0 shows that it handled SIGTERM instead of being ended by it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the hand-started spooler stops cleanly";
  }
}

TEST(SpoolerControl, CountsAndPurgesOnlyTheJobsOfTheDriversQueues) {
  EXPECT_EQ(CountPrinterJobs(u"No Such Queue"), 0u);
  EXPECT_FALSE(PurgePendingPrintJobs()) << "no printers";
  struct Queue {
    const char16_t* name;
    const char16_t* driver;
    int jobs;
    int afterPurge;
  };
  // The jobs column is the state before the purge. Only the two queues with both the exact driver
  // name and jobs change, from 2 and 1 to 0; the others must keep their numbers.
  const Queue queues[] = {{u"Orvanta", u"Orvanta", 2, 0},
                          {u"Orvanta (Copy 1)", u"Orvanta", 1, 0},
                          {u"Other", u"Other Driver", 3, 3},
                          {u"Lower", u"orvanta", 1, 1},  // the driver name as written
                          {u"Idle", u"Orvanta", 0, 0}};
  for (const Queue& q : queues) {
    spooler::FakeQueue fake;
    fake.name = q.name;
    fake.driver = q.driver;
    fake.ports = u"USB001";
    ASSERT_EQ(spooler::InstallFakeQueue(fake), ERROR_SUCCESS);
  }
  // The other drivers' queues get their four jobs first, so the check below runs while jobs exist
  // but none of them belongs to the driver.
  spoolercontroltest::AddJobs(u"Other", 3);
  spoolercontroltest::AddJobs(u"Lower", 1);
  EXPECT_FALSE(AnyDriverQueueHasJobs()) << "jobs of other drivers do not count";
  spoolercontroltest::AddJobs(u"Orvanta", 2);
  spoolercontroltest::AddJobs(u"Orvanta (Copy 1)", 1);
  for (const Queue& q : queues) EXPECT_EQ(CountPrinterJobs(q.name), static_cast<DWORD>(q.jobs));
  EXPECT_TRUE(AnyDriverQueueHasJobs());
  EXPECT_TRUE(PurgePendingPrintJobs());
  for (const Queue& q : queues) {
    EXPECT_EQ(CountPrinterJobs(q.name), static_cast<DWORD>(q.afterPurge)) << win32::Utf16ToUtf8(q.name);
    spooler::PrinterRecord record;
    EXPECT_EQ(spooler::SpoolerStore::GetPrinter(q.name, record), ERROR_SUCCESS) << "the queue stays";
  }
  EXPECT_FALSE(AnyDriverQueueHasJobs());
}

TEST(SpoolerControl, RunsTheWebProxyServiceProgramOnlyWhereItIs) {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  ASSERT_TRUE(
      GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed));
  // Files of version 3 printer drivers lie in the subfolder "3" of the driver directory. The call
  // above takes the buffer size in bytes, hence sizeof, and the buffer is used again for the next
  // folder.
  const std::u16string driverProgram = std::u16string(folder) + u"\\3\\vlq07XPSWinService.exe";
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  const std::u16string deployedProgram =
      std::u16string(folder) + u"\\Mirelda\\Orvanta\\Service\\vlq07XPSWinService.exe";
  const std::string record = win32::MachineFolder("test") + "/runs.txt";

  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  // Missing programs: nothing runs and nothing waits.
  EXPECT_EQ(RunWebProxyServiceProgram(u" -i"), 0u);
  EXPECT_EQ(RunDeployedWebProxyServiceProgram(u" -k"), 0u);
  // The pause belongs to a run, so a clock still at 0 shows that both functions returned before
  // it.
  EXPECT_EQ(clock.TickCount64(), 0u);

  spoolercontroltest::PlantRecordingProgram(driverProgram, record);
  spoolercontroltest::PlantRecordingProgram(deployedProgram, record);
  EXPECT_EQ(RunWebProxyServiceProgram(u" -i"), 0u);
  EXPECT_EQ(clock.TickCount64(), 2000u);
  EXPECT_EQ(RunDeployedWebProxyServiceProgram(u" -k"), 0u);
  EXPECT_EQ(RunDeployedWebProxyServiceProgram(u" -u"), 0u);
  // Three runs at 2000 ms each make 6000, whichever of the two folders the program came from.
  EXPECT_EQ(clock.TickCount64(), 6000u);
  // The shared record shows that each run happened once, in order, and with its own argument.
  EXPECT_EQ(spoolercontroltest::ReadAll(record), "-i\n-k\n-u\n");
}
