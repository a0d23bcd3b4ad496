/*
 * Covers three ways in which EnsureStatusProgramRunning gives up: no service program, no installed
 * service, and five runs that bring up no status program. A shell script in the driver folder
 * plays the service program and logs its runs. The clock advances by itself, so the tick count
 * shows how many settling pauses were made without spending that time. The tests share the driver
 * folder, so each first removes or writes the program there.
 */
#include "StatusProgram.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "spooler/winspool.h"
#include "system/winsvc.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"

namespace {

namespace fs = std::filesystem;

std::string DriverFolder() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  const std::string target = win32::MapPath(std::u16string_view(folder)) + "/3";
  fs::create_directories(target);
  return target;
}

TEST(StatusProgram, MissingServiceProgramGivesUpAtOnce) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  // Removing a file that does not exist is no error, so this works whether or not another test
  // left its script.
  fs::remove(DriverFolder() + "/vlq07XPSWinService.exe");
  EXPECT_FALSE(EnsureStatusProgramRunning());
  EXPECT_EQ(clock.TickCount64(), 0u);
}

// A service program that records its arguments, one a line, and never starts the status program.
std::string RecordingServiceProgram(const std::string& record) {
  const std::string program = DriverFolder() + "/vlq07XPSWinService.exe";
  {
    // The inner block closes the stream, so the script is fully written before it is made
    // executable and run.
    std::ofstream script(program);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record << "'; done\necho run >> '"
           << record << "'\n";
  }
  chmod(program.c_str(), 0755);
  return program;
}

TEST(StatusProgram, WithoutTheWebProxyServiceTheProgramIsNotRun) {
  // The script appends to its record, so each test uses a file name of its own.
  const std::string record = win32::MachineRoot() + "/service-runs-uninstalled.txt";
  RecordingServiceProgram(record);
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  EXPECT_FALSE(EnsureStatusProgramRunning());
  EXPECT_EQ(clock.TickCount64(), 0u);
  EXPECT_FALSE(fs::exists(record));
}

TEST(StatusProgram, RunsTheServiceProgramFiveTimesWithItsArgumentsIntact) {
  const std::string record = win32::MachineRoot() + "/service-runs.txt";
  const std::string program = RecordingServiceProgram(record);
  // The web proxy service is installed (the program's own start of it is not looked at).
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  // The service only has to exist: the code under test opens it but does not ask for its state, so
  // the program path need not lead anywhere.
  SC_HANDLE service = CreateServiceW(manager, u"OrvantaUSBWatcher", u"OrvantaUSBWatcher", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     u"C:\\nothing.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  EXPECT_FALSE(EnsureStatusProgramRunning());
  // Removed again, because the test for the uninstalled service depends on its absence.
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_EQ(clock.TickCount64(), 10000u) << "five runs, two seconds each";
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += "-s\nrun\n";
  // The runs are started, not waited for: give the last of them time to write its lines.
  std::string seen;
  // Waits in real time, at most 200 * 50 ms = 10 seconds; the manual clock has no part in it.
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream in(record);
    std::stringstream all;
    all << in.rdbuf();
    seen = all.str();
    // Also stops when there is too much output, which the comparison below then reports.
    if (seen.size() >= expected.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
