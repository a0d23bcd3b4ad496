/*
 * Checks the text logs by writing through the real functions and comparing the bytes that reach
 * the disk. The fixture removes both log folders before each test, so a test that expects output
 * must create the folder itself. Time is fixed either by a hand-filled std::tm or by a manual
 * clock, and the concurrency test starts child processes that append to one shared file.
 */
#include "common/files/TextLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/files/LogLocations.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ReadFile_testhelper.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"
#include "win32/Thread.h"

namespace {

namespace fs = std::filesystem;

// Monday, 14 December 2026, 23:47:23 UTC on the FILETIME scale.
constexpr ULONGLONG kMonday234723 = 134417656430000000ull;

std::string DriverLogFolder() { return win32::MapPath(kDebugFolder); }
std::string DriverLogFile() { return DriverLogFolder() + "/log.txt"; }
std::string UsbLogFolder() { return win32::MapPath(std::string("c:\\XPSPrinterDriverUSBLog")); }
std::string UsbLogFile() { return win32::MapPath(kUsbLogFile); }

class TextLogTest : public ::testing::Test {
 protected:
  // The time zone is set to UTC so that the fixed clock reads 23:47:23 whatever the zone of the
  // machine.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    fs::remove_all(DriverLogFolder());
    fs::remove_all(UsbLogFolder());
    // The tests make the log folders with create_directory, which adds one level only, so the
    // parent must be there already.
    fs::create_directories(win32::MachineRoot() + "/c");
  }
};

TEST_F(TextLogTest, DriverLogOnlyOnceItsFolderExists) {
  WriteLogLine("x");
  EXPECT_FALSE(fs::exists(DriverLogFolder()));
  fs::create_directory(DriverLogFolder());
  WriteLogLine("x");
  WriteLogLine("PrinterChangeEvent: set the event to signaled state");
  EXPECT_EQ(testsupport::ReadFileBytes(DriverLogFile()),
            "x\r\nPrinterChangeEvent: set the event to signaled state\r\n");
}

TEST_F(TextLogTest, DriverLogWritesLineFeedsAsTextLineEnds) {
  fs::create_directory(DriverLogFolder());
  WriteLogLine("a\nb");
  // An empty text still writes a line end, which accounts for the last "\r\n" of the expected
  // bytes.
  WriteLogLine("");
  EXPECT_EQ(testsupport::ReadFileBytes(DriverLogFile()), "a\r\nb\r\n\r\n");
}

TEST_F(TextLogTest, NeverWritesThroughASymbolicLink) {
  const std::string elsewhere = win32::MachineRoot() + "/elsewhere";
  fs::create_directories(elsewhere);
  // A linked folder.
  fs::create_directory_symlink(elsewhere, DriverLogFolder());
  // lstat looks at the link and not at the folder behind it, so the open is refused before a file
  // is created.
  WriteLogLine("secret");
  EXPECT_FALSE(fs::exists(elsewhere + "/log.txt"));
  // A linked file in a real folder.
  fs::remove(DriverLogFolder());
  fs::create_directory(DriverLogFolder());
  // The target does not exist yet. An open that followed the link would create it, so its absence
  // shows that the link was not followed.
  fs::create_symlink(elsewhere + "/target.txt", DriverLogFile());
  WriteLogLine("secret");
  EXPECT_FALSE(fs::exists(elsewhere + "/target.txt"));
  fs::remove_all(elsewhere);
}

TEST_F(TextLogTest, TimestampTwelveHourClock) {
  struct Case {
    int wday, mon, mday, hour, min, sec;
    const char* stamp;
  } cases[] = {
      {1, 11, 14, 23, 47, 23, "Mon_Dec_14_11_47_23_PM"}, {1, 11, 14, 0, 5, 9, "Mon_Dec_14_12_05_09_AM"},
      {1, 11, 14, 12, 30, 0, "Mon_Dec_14_12_30_00_PM"},  {1, 11, 14, 13, 0, 0, "Mon_Dec_14_01_00_00_PM"},
      {0, 0, 4, 11, 59, 59, "Sun_Jan_04_11_59_59_AM"},   {6, 6, 31, 1, 0, 0, "Sat_Jul_31_01_00_00_AM"},
  };
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_wday = c.wday, t.tm_mon = c.mon, t.tm_mday = c.mday, t.tm_hour = c.hour, t.tm_min = c.min, t.tm_sec = c.sec;
    // Year 126 counts from 1900 and means 2026; the stamp does not contain it.
    t.tm_year = 126;
    EXPECT_EQ(FormatLogTimestamp(t), c.stamp);
  }
  std::tm bad{};
  // The day is set to 1 because a zeroed structure has day 0, which is refused too. Month 12 is
  // then the only value out of range.
  bad.tm_mday = 1, bad.tm_mon = 12;
  EXPECT_EQ(FormatLogTimestamp(bad), "");
}

TEST_F(TextLogTest, UsbLogLineFormat) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance, 0, kMonday234723);
  win32::ScopedClock use(clock);
  EXPECT_EQ(GetLogTimestamp(), "Mon_Dec_14_11_47_23_PM");
  EXPECT_EQ(GetCurrentTimeText(), "2026-12-14 23:47:23");

  WriteUsbLogLine("RestartNetworkAdapter::ExitApp", kUsbLogFile);
  EXPECT_FALSE(fs::exists(UsbLogFolder()));
  fs::create_directory(UsbLogFolder());
  WriteUsbLogLine("RestartNetworkAdapter::ExitApp", kUsbLogFile);
  WriteUsbLogLine("", kUsbLogFile);
  // The thread number can be taken here because the lines were written by this same thread.
  const std::string prefix =
      "Mon_Dec_14_11_47_23_PM\tvlq07common_tests\tThreadID:" + std::to_string(GetCurrentThreadId()) + "\t";
  EXPECT_EQ(testsupport::ReadFileBytes(UsbLogFile()), prefix + "RestartNetworkAdapter::ExitApp\r\n" + prefix + "\r\n");
}

TEST_F(TextLogTest, ProgramBaseName) { EXPECT_EQ(GetProgramBaseName(), "vlq07common_tests"); }

// This runs in the child process; args holds the word that tells the two writers' lines apart.
VLQ07_CHILD_ROLE(TextLogWriter) {
  for (int i = 0; i < 500; ++i) WriteUsbLogLine(args.at(0) + " line " + std::to_string(i), kUsbLogFile);
  return 0;
}

TEST_F(TextLogTest, ConcurrentWritersKeepLinesWhole) {
  fs::create_directory(UsbLogFolder());
  const pid_t a = testsupport::StartChild("TextLogWriter", {"first"});
  const pid_t b = testsupport::StartChild("TextLogWriter", {"second"});
  ASSERT_EQ(testsupport::WaitChild(a), 0);
  ASSERT_EQ(testsupport::WaitChild(b), 0);
  std::istringstream lines(testsupport::ReadFileBytes(UsbLogFile()));
  int first = 0, second = 0, total = 0;
  // getline splits at the line feed, so an unbroken line still ends in its carriage return.
  for (std::string line; std::getline(lines, line); ++total) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    // Time stamp, program, thread and message are parted by three tabs. Two lines run together
    // would show more.
    const std::size_t tabs = std::count(line.begin(), line.end(), '\t');
    ASSERT_EQ(tabs, 3u) << line;
    first += line.find("\tfirst line ") != std::string::npos;
    second += line.find("\tsecond line ") != std::string::npos;
  }
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(first, 500);
  EXPECT_EQ(second, 500);
}

}  // namespace
