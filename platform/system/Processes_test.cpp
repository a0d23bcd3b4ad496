/*
 * Most of these tests start this same test program again as the child: Self() gives its path, and
 * the arguments after "--vlq07-child" pick a role whose return value comes back as the exit code.
 * StartAndWait does the start, wait and cleanup for tests that need just that code, while tests of
 * readiness, sessions and messages handle the process handles themselves. The remaining tests
 * cover command line splitting, program lookup, the command pipe and token privileges. Console
 * user, fake devices, privileges and files under the machine root outlast single calls, so each
 * test sets up what it relies on first.
 */
#include "system/Processes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "system/FakeDevices.h"
#include "system/Sessions.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/ThreadQueue.h"
#include "win32/Wait.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// Resolves the link to a real Linux path, which CreateProcessW takes here as a program name.
// Callers put it in double quotes so that a blank in the path does not split it.
std::u16string Self() { return win32::Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe").string()); }

// Takes the line by value because CreateProcessW wants a writable buffer; the caller's text stays
// as it was. Returns the error code of a failed start, and then leaves exitCode untouched.
DWORD StartAndWait(std::u16string commandLine, DWORD& exitCode) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return GetLastError();
  // The wait has to come first: while the child runs, its exit code reads as STILL_ACTIVE.
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &exitCode);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return ERROR_SUCCESS;
}

}  // namespace

VLQ07_CHILD_ROLE(exit_with) { return std::stoi(args.at(0)); }

// A message loop: says it is ready once its queue exists, ends with the wParam of WM_QUIT.
VLQ07_CHILD_ROLE(quit_loop) {
  // The queue must exist before readiness is reported, since the parent posts its message as soon
  // as its wait ends. The codes 100 and 101 tell a missing queue from a loop that ended without
  // WM_QUIT.
  if (!win32::EnsureThreadQueue()) return 100;
  sys::ReportInputIdle();
  for (win32::ThreadMessage m; win32::TakeThreadMessage(m, INFINITE);)
    if (m.message == WM_QUIT) return static_cast<int>(m.wParam);
  return 101;
}

// Writes its command line (UTF-8, as GetCommandLineA gives it) to the file named by its argument,
// and checks that the wide form is the same text.
VLQ07_CHILD_ROLE(write_command_line) {
  std::FILE* f = std::fopen(args.at(0).c_str(), "w");
  if (!f) return 1;
  std::fputs(GetCommandLineA(), f);
  std::fclose(f);
  STARTUPINFOW si{};
  GetStartupInfoW(&si);
  // Exit code 1 means the file could not be opened, 2 that the texts or the structure size differ.
  return win32::Utf16ToUtf8(GetCommandLineW()) == GetCommandLineA() && si.cb == sizeof si ? 0 : 2;
}

// Ends without ever saying it is ready.
VLQ07_CHILD_ROLE(never_ready) { return 0; }

// In the third case three backslashes before a quote give one backslash and a literal quote, so
// the argument is a\"b. In the fourth the two backslashes stay, as no quote follows them, and the
// empty quotes still make an argument. In the fifth the doubled quote inside quotes gives one
// literal quote.
TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"a b\tc", {u"a", u"b", u"c"}},
      {u"\"C:\\Program Files\\x.exe\" -s", {u"C:\\Program Files\\x.exe", u"-s"}},
      {u"a\\\\\\\"b \"c d\"", {u"a\\\"b", u"c d"}},
      {u"a\\\\b \"\" x", {u"a\\\\b", u"", u"x"}},
      {u"\"a\"\"b\"", {u"a\"b"}},
      {u"  ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::SplitCommandLine(c.line), c.args);
    if (!c.args.empty()) {
      // Compares arguments and not text, because joining adds quotes only where needed and may not
      // restore the original line.
      EXPECT_EQ(sys::SplitCommandLine(sys::JoinCommandLine(c.args)), c.args);
    }
  }
  EXPECT_EQ(sys::WindowsProgramName("vlq07ClientNotify"), u"vlq07ClientNotify.exe");
  EXPECT_EQ(sys::WindowsProgramName("libvlq07mon.so"), u"vlq07mon.dll");
  // The ".11" counts as an extension, so no ".exe" is added.
  EXPECT_EQ(sys::WindowsProgramName("python3.11"), u"python3.11");
}

TEST(Processes, ExitCodesThroughTheCommandProcessorAndDirectly) {
  DWORD code = 0;
  ASSERT_EQ(StartAndWait(u"\"" + Self() + u"\" --vlq07-child exit_with 7", code), ERROR_SUCCESS);
  EXPECT_EQ(code, 7u);
  ASSERT_EQ(StartAndWait(u"C:\\Windows\\system32\\cmd.exe /C \"" + Self() + u"\" --vlq07-child exit_with 3", code),
            ERROR_SUCCESS);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(StartAndWait(u"\"c:\\nowhere\\none.exe\"", code), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(StartAndWait(u"C:\\Windows\\system32\\cmd.exe", code), ERROR_NOT_SUPPORTED)
      << "no interactive command processor";
}

TEST(Processes, WaitForInputIdleEndsWhenTheChildEnds) {
  std::u16string line = u"\"" + Self() + u"\" --vlq07-child never_ready";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The answer 0 stands for ready as well as ended. This child never reports, so its end must
  // finish the wait; running out the 20 seconds would give WAIT_TIMEOUT.
  EXPECT_EQ(WaitForInputIdle(pi.hProcess, 20000), 0u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(Processes, SessionsOfStartedPrograms) {
  DWORD session = 99;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(session, 0u) << "a test runs as a service would";
  HANDLE token = nullptr;
  sys::SetConsoleUser("");
  EXPECT_FALSE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  // The 3 is the session number: it goes from the console user into the token and from there to
  // the child, where it is checked below.
  sys::SetConsoleUser("cardadmin", 3);
  ASSERT_TRUE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
  std::u16string line = u"\"" + Self() + u"\" --vlq07-child exit_with 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::u16string desktop = u"Winsta0\\Other";
  si.lpDesktop = desktop.data();
  PROCESS_INFORMATION pi{};
  EXPECT_FALSE(
      CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  desktop = u"Winsta0\\Default";
  // The pointer is taken again because the new text is longer (15 characters after 13), and the
  // assignment may have moved the string's buffer.
  si.lpDesktop = desktop.data();
  ASSERT_TRUE(
      CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  DWORD child = 0;
  EXPECT_TRUE(ProcessIdToSessionId(pi.dwProcessId, &child));
  EXPECT_EQ(child, 3u);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(token);
}

TEST(Processes, WmQuitPostedFromAnotherProcessEndsTheMessageLoop) {
  std::u16string line = u"\"" + Self() + u"\" --vlq07-child quit_loop";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Without this wait the message could be posted before the child has a queue.
  ASSERT_EQ(WaitForInputIdle(pi.hProcess, 30000), 0u);
  // The 42 travels as wParam, which the quit_loop role returns as its exit code.
  EXPECT_TRUE(PostThreadMessageW(pi.dwThreadId, WM_QUIT, 42, 0));
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(PostThreadMessageW(pi.dwThreadId, WM_QUIT, 0, 0)) << "its queue went with it";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(Processes, AChildsCommandLineIsItsCreatorsText) {
  const std::string file = testsupport::MakeTempFolder() + "/line.txt";
  // Extra blanks and quotes the Windows split would drop: the child sees the text as given.
  std::u16string line =
      u"\"" + Self() + u"\"   --vlq07-child  write_command_line \"" + win32::Utf8ToUtf16(file) + u"\"";
  DWORD code = 99;
  ASSERT_EQ(StartAndWait(line, code), ERROR_SUCCESS);
  EXPECT_EQ(code, 0u);
  std::ifstream in(file);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, win32::Utf16ToUtf8(line));
  // This test program was started from a shell: its arguments joined.
  EXPECT_EQ(sys::SplitCommandLine(GetCommandLineW()).at(0), Self());
}

TEST(Processes, ProgramLookupIgnoresCaseAndTheExeExtension) {
  const std::string folder = win32::MapPath(u"C:\\drivers\\3");
  std::filesystem::create_directories(folder);
  const std::string program = folder + "/vlq07USBPrinterStatus";
  std::filesystem::copy_file("/bin/true", program);
  struct Case {
    std::u16string name;
    bool found;
  } cases[] = {
      {u"C:\\drivers\\3\\vlq07USBPrinterStatus.exe", true},
      {u"C:\\drivers\\3\\VLQ07USBPRINTERSTATUS.EXE", true},
      {u"C:\\drivers\\3\\vlq07usbprinterstatus", true},
      {u"C:\\drivers\\3\\vlq07USBPrinterStatus.dll", false},
      {u"C:\\drivers\\3\\missing.exe", false},
  };
  // A lookup counts as found only if it gives the stored file's exact path, whatever case was
  // asked for. The ".dll" name fails because just ".exe" may be left off.
  for (const Case& c : cases) EXPECT_EQ(sys::FindProgramFile(c.name) == program, c.found) << win32::Utf16ToUtf8(c.name);
  EXPECT_EQ(sys::FindProgramFile(u"C:\\Windows\\system32\\PNPUTIL.EXE"), sys::PlatformProgramFolder() + "/pnputil");
}

TEST(Processes, PipeReadsTheSystemsPnpUtility) {
  sys::DeviceRecord d = sys::FakeDevice("USB\\VID_2B4C&PID_0300\\P1", "printer");
  d.disconnected = true;
  sys::AddFakeDevice(d);
  FILE* pipe = _popen("\"C:\\Windows\\system32\\pnputil.exe\" /enum-devices /disconnected", "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // The output is read to its end before closing, so the program cannot block on a full pipe while
  // _pclose waits for it.
  EXPECT_EQ(_pclose(pipe), 0);
  EXPECT_NE(output.find("USB\\VID_2B4C&PID_0300\\P1"), std::string::npos);
  EXPECT_EQ(_popen("\"C:\\Windows\\system32\\missing.exe\"", "r"), nullptr);
}

TEST(Privileges, AdjustReportsPrivilegesTheTokenLacks) {
  sys::SetProcessPrivileges({{u"SeLoadDriverPrivilege", 0}});
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
  TOKEN_PRIVILEGES request{};
  request.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &request.Privileges[0].Luid));
  request.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &request, 0, nullptr, nullptr));
  // The call returns TRUE even when the token lacks the privilege, so the last error alone tells
  // the two outcomes apart.
  EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeLoadDriverPrivilege", &request.Privileges[0].Luid));
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &request, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(sys::ProcessPrivileges()[0].attributes, SE_PRIVILEGE_ENABLED);
  CloseHandle(token);
}

namespace {

// Copies the test program into a folder of the machine under the given file name.
std::u16string InstallProgram(const std::string& windowsFolder, const std::string& fileName) {
  const std::string folder = win32::MapPath(win32::Utf8ToUtf16(windowsFolder));
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), folder + "/" + fileName,
                             std::filesystem::copy_options::overwrite_existing);
  // Gives back the Windows folder, not the mapped one, since callers build command lines from it.
  return win32::Utf8ToUtf16(windowsFolder);
}

}  // namespace

TEST(Processes, AProgramIsFoundWithoutRegardToLetterCase) {
  const std::u16string folder = InstallProgram("C:\\Drivers\\3", "vlq07DismissNotification");
  struct Case {
    const char16_t* name;
    DWORD result;
  };
  // One ".exe" at most is dropped: the last name becomes "vlq07dismissnotification.exe", which
  // matches no file.
  const Case cases[] = {
      {u"vlq07DismissNotification.exe", ERROR_SUCCESS},
      {u"vlq07dismissnotification.exe", ERROR_SUCCESS},
      {u"VLQ07DISMISSNOTIFICATION.EXE", ERROR_SUCCESS},
      {u"vlq07dismissnotification", ERROR_SUCCESS},
      {u"vlq07dismissnotificatio.exe", ERROR_FILE_NOT_FOUND},
      {u"vlq07dismissnotification.exe.exe", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.name));
    DWORD code = 0;
    EXPECT_EQ(StartAndWait(folder + u"\\" + c.name + u" --vlq07-child exit_with 5", code), c.result);
    // After a failed start the code is still its initial 0, so it is checked only for programs
    // that ran.
    if (c.result == ERROR_SUCCESS) {
      EXPECT_EQ(code, 5u);
    }
  }
}
