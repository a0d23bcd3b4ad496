#include "StatusProgram.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "spooler/winspool.h"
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
  fs::remove(DriverFolder() + "/vlq07XPSWinService.exe");
  EXPECT_FALSE(EnsureStatusProgramRunning());
  EXPECT_EQ(clock.TickCount64(), 0u);
}

TEST(StatusProgram, RunsTheServiceProgramFiveTimesWithItsArgumentsIntact) {
  // A service program that records its arguments, one a line, and never starts the status program.
  const std::string record = win32::MachineRoot() + "/service-runs.txt";
  const std::string program = DriverFolder() + "/vlq07XPSWinService.exe";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record << "'; done\necho run >> '"
           << record << "'\n";
  }
  chmod(program.c_str(), 0755);
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  EXPECT_FALSE(EnsureStatusProgramRunning());
  EXPECT_EQ(clock.TickCount64(), 10000u) << "five runs, two seconds each";
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += "-s\nrun\n";
  // The runs are started, not waited for: give the last of them time to write its lines.
  std::string seen;
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream in(record);
    std::stringstream all;
    all << in.rdbuf();
    seen = all.str();
    if (seen.size() >= expected.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
