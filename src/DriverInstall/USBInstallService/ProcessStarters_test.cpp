// The process starters: exit codes of tools run and waited for, the fall-back to the console
// user's session, and the blank test of paths.
#include "ProcessStarters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "system/FakeDevices.h"
#include "system/FakeProcesses.h"
#include "system/Processes.h"
#include "testsupport/ChildProcess.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace fs = std::filesystem;

// Ends with the exit code its first argument gives.
VLQ07_CHILD_ROLE(exit_with) { return args.empty() ? 0 : std::atoi(args[0].c_str()); }

// Writes its session, desktop and user name to the file its first argument names, then ends with 5.
VLQ07_CHILD_ROLE(report_session) {
  // A start value that the test does not expect, so a failed session query shows in the report.
  DWORD session = 99;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  const char* user = std::getenv("USERNAME");
  // One value a line, in the order the test reads them back. The temporary stream closes at the
  // end of this statement, so the report is complete before the child ends.
  std::ofstream(args.at(0)) << session << "\n"
                            << win32::Utf16ToUtf8(startup.lpDesktop ? startup.lpDesktop : u"") << "\n"
                            << (user ? user : "") << "\n";
  // Not 0, so the test can tell a start reported as 0 from an exit code that was really read.
  return 5;
}

namespace {

// The command line that runs this test program again in a child role. Its own path comes from
// /proc/self/exe and is quoted in case it holds a blank.
std::u16string SelfCommand(const std::string& role, const std::string& args) {
  return u"\"" + win32::Utf8ToUtf16(fs::read_symlink("/proc/self/exe").string()) + u"\" --vlq07-child " +
         win32::Utf8ToUtf16(role + " " + args);
}

TEST(ProcessStarters, ExitCodesOfToolsRunAndWaitedFor) {
  // Without a console user the fall-back cannot start anything either, so a failed direct start
  // ends in -1.
  sys::SetConsoleUser("");
  struct Case {
    std::u16string commandLine;
    DWORD exitCode;
  };
  const Case cases[] = {
      {SelfCommand("exit_with", "2"), 2},
      {SelfCommand("exit_with", "0"), 0},
      {u"\"c:\\no such folder\\nothing.exe\" /x", static_cast<DWORD>(-1)},  // nobody at the console
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunProcessAndWait(c.commandLine), c.exitCode) << win32::Utf16ToUtf8(c.commandLine);
}

TEST(ProcessStarters, AProgramRefusedHereRunsInTheConsoleUsersSession) {
  sys::SetConsoleUser("cardadmin", 3);
  const std::string report = win32::MachineFolder("report") + "/session.txt";
  // Makes the direct start fail, which sends RunProcessAndWait to the user's session.
  sys::RefuseCreateProcess(1);
  EXPECT_EQ(RunProcessAndWait(SelfCommand("report_session", "\"" + report + "\"")), 0u)
      << "started in the user's session: its exit code (5) is not read";
  // No further wait is needed: the fall-back is called with waitForExit set, so the child has
  // ended by now.
  std::ifstream in(report);
  std::string session, desktop, user;
  std::getline(in, session);
  std::getline(in, desktop);
  std::getline(in, user);
  EXPECT_EQ(session, "3");
  EXPECT_EQ(desktop, "Winsta0\\Default");
  EXPECT_EQ(user, "cardadmin");

  // True although the child ends with 7: the result tells only that it started.
  EXPECT_TRUE(RunProcessInUserSession(SelfCommand("exit_with", "7"), 0, false, true));
  EXPECT_FALSE(RunProcessInUserSession(u"\"c:\\no such folder\\nothing.exe\"", 0, true, true));
  sys::SetConsoleUser("");
  // Even a program that exists cannot be started this way once nobody is at the console.
  EXPECT_FALSE(RunProcessInUserSession(SelfCommand("exit_with", "0"), 0, true, true));
}

TEST(ProcessStarters, PathsWithAndWithoutBlanks) {
  struct Case {
    const char16_t* path;
    bool withoutSpaces;
  };
  const Case cases[] = {
      {u"C:\\Program Files\\Orvanta\\vlq07drv.inf", false},
      {u"C:\\PROGRA~1\\Orvanta\\vlq07drv.inf", true},
      {u"", true},
      {u" ", false},
      {u"C:\\a\tb", true},  // only U+0020 counts
  };
  for (const Case& c : cases) EXPECT_EQ(IsPathWithoutSpaces(c.path), c.withoutSpaces) << win32::Utf16ToUtf8(c.path);
}

}  // namespace
