/*
 * Starts, finds and signals programs on behalf of driver code that may run outside the user's
 * session. A start in the user's session goes from the console user's token to an environment
 * block and then to the new process on the interactive desktop. The notification client is
 * controlled through two named events: whether an event already exists tells whether somebody is
 * listening, and setting it delivers the message. The process list serves as the second source for
 * whether a client runs and as the check that it has ended.
 */
#include "UserSession.h"

#include <vector>

#include "com/OleAuto.h"
#include "common/files/DriverFiles.h"
#include "common/files/TextLog.h"
#include "system/Processes.h"
#include "system/Sessions.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kClientProgram[] = u"vlq07ClientNotify.exe";
constexpr char16_t kPrinterChangeEvent[] = u"Global\\VLQ07PrinterChange";
constexpr char16_t kDisplayExitEvent[] = u"Global\\VLQ07PrinterDisplayExit";
constexpr DWORD kStopPollMs = 1000;
// Checked after each one-second pause, so the tenth pass, at about 10000 ms, is the last.
constexpr DWORD kStopBoundMs = 10000;

// The number of running processes of the program.
int CountProcesses(const std::u16string& programFileName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    TRACE_ERROR("CountProcesses: no process snapshot (error %u)", GetLastError());
    return 0;
  }
  int count = 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // Compares the bare file name with its extension, and letter case counts; a full path would
    // not match.
    if (programFileName == entry.szExeFile) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// A running client holds its exit event for as long as it runs (a client killed by a signal loses
// its hold with its life), so an exit event that opens finds the client without reading the
// machine's process list. The event is also held for a moment by a driver process telling the
// client to end; the client is then still running too.
bool ClientHoldsItsExitEvent() {
  // OpenEventW never creates the event, so the probe cannot itself make a client seem present.
  // SYNCHRONIZE is enough, as only the event's existence matters here.
  HANDLE exitEvent = OpenEventW(SYNCHRONIZE, FALSE, kDisplayExitEvent);
  if (!exitEvent) return false;
  CloseHandle(exitEvent);
  return true;
}

}  // namespace

// On success the caller owns the token and must close it. WTSQueryUserToken needs the SE_TCB_NAME
// privilege, which a LocalSystem service has, and it fails when nobody is logged on at the
// console.
bool GetActiveConsoleUserToken(HANDLE* token) {
  if (!token) return false;
  HANDLE queried = nullptr;
  const DWORD session = WTSGetActiveConsoleSessionId();
  if (!WTSQueryUserToken(session, &queried)) {
    TRACE_WARNING("GetActiveConsoleUserToken: no user token for session %u (error %u)", session, GetLastError());
    return false;
  }
  // An access mask of 0 asks for the same rights as the queried token. A primary token is needed
  // because CreateProcessAsUserW does not take an impersonation token.
  const BOOL duplicated = DuplicateTokenEx(queried, 0, nullptr, SecurityImpersonation, TokenPrimary, token);
  if (!duplicated) TRACE_ERROR("GetActiveConsoleUserToken: DuplicateTokenEx failed (error %u)", GetLastError());
  CloseHandle(queried);
  return duplicated != FALSE;
}

// Returns whether the process was started; its exit code is not reported, even with waitForExit.
// Both waits are unbounded, so a program that hangs also holds the caller.
bool StartProcessInUserSession(const std::u16string& commandLine, bool waitForInputIdle, bool waitForExit) {
  HANDLE token = nullptr;
  if (!GetActiveConsoleUserToken(&token)) {
    TRACE_ERROR("StartProcessInUserSession: no console user");
    return false;
  }
  LPVOID environment = nullptr;
  // FALSE builds the environment from the user's own settings without adding the caller's
  // variables. The block is Unicode, which is why the start below must pass
  // CREATE_UNICODE_ENVIRONMENT.
  if (!CreateEnvironmentBlock(&environment, token, FALSE)) {
    TRACE_ERROR("StartProcessInUserSession: CreateEnvironmentBlock failed (error %u)", GetLastError());
    CloseHandle(token);
    return false;
  }
  // Names the interactive desktop, without which the windows of a process started by a service
  // might not appear to the user.
  std::u16string desktop = u"Winsta0\\Default";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop.data();
  PROCESS_INFORMATION process{};
  // CreateProcessAsUserW may write into the command line, so it gets a zero-terminated copy of its
  // own instead of the caller's constant string.
  std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  bool started = false;
  if (CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE,
                           CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, environment, nullptr, &startup, &process)) {
    if (waitForInputIdle) WaitForInputIdle(process.hProcess, INFINITE);
    if (waitForExit) WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    started = true;
  } else {
    TRACE_ERROR(u"StartProcessInUserSession: CreateProcessAsUserW failed for %s (error %u)", commandLine.c_str(),
                GetLastError());
  }
  DestroyEnvironmentBlock(environment);
  CloseHandle(token);
  return started;
}

// Runs cmd.exe as the caller's own user, without a window, and waits without limit for its end.
// The arguments must include cmd's switch, such as /c, or cmd does not end after the command. True
// means that cmd ran: a non-zero exit code is only traced.
bool RunCmdCommand(const std::u16string& arguments) {
  WCHAR folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // When the buffer is too small, the call returns the size it needs, so a length of MAX_PATH or
  // more means that the folder was not filled in.
  if (length == 0 || length >= MAX_PATH) {
    TRACE_ERROR("RunCmdCommand: no system folder (error %u)", GetLastError());
    return false;
  }
  std::u16string commandLine = std::u16string(folder, length) + u"\\cmd.exe " + arguments;
  std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    TRACE_ERROR(u"RunCmdCommand: cannot start %s (error %u)", commandLine.c_str(), GetLastError());
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  TRACE_INFO(u"RunCmdCommand: %s ended with exit code %u", commandLine.c_str(), exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

bool IsProcessRunning(const std::u16string& programFileName) {
  const bool running = CountProcesses(programFileName) > 0;
  TRACE_INFO(u"IsProcessRunning: %s: %s", programFileName.c_str(), running ? u"Yes" : u"No");
  return running;
}

// Does nothing if a client is found by either check. Otherwise it starts one for the console user
// and waits until it is ready for input; failures are only traced.
void StartClientNotify() {
  // Each plug-in object checks, so the common case (the client runs) is the cheap one.
  if (ClientHoldsItsExitEvent() || IsProcessRunning(kClientProgram)) return;
  BSTR path = GetDriverFilePath(SysAllocString(kClientProgram));
  if (!path) {
    TRACE_ERROR("StartClientNotify: the driver directory is unknown");
    return;
  }
  // Quoted, so that a driver folder with blanks stays one program path.
  const std::u16string commandLine = u"\"" + std::u16string(path, SysStringLen(path)) + u"\"";
  SysFreeString(path);
  if (!StartProcessInUserSession(commandLine, true))
    TRACE_ERROR(u"StartClientNotify: cannot start %s", commandLine.c_str());
}

// Asks the running clients to end and blocks until none is left or the time is up. Without a
// client it returns at once.
void StopClientNotify() {
  HANDLE exitEvent = CreateEventW(nullptr, FALSE, FALSE, kDisplayExitEvent);
  if (!exitEvent) {
    TRACE_ERROR("StopClientNotify: cannot open the exit event (error %u)", GetLastError());
    return;
  }
  // Must be read directly after the creation, before another call changes it. If the event did not
  // exist before, no client holds it, and closing the handle removes it again.
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    CloseHandle(exitEvent);
    return;
  }
  // One setting of the auto-reset event releases one client, and one client runs per session:
  // each pass sets it once for every client still running, and the wait is bounded.
  const ULONGLONG start = GetTickCount64();
  int running = CountProcesses(kClientProgram);
  // The event exists although the list shows no client, so it is still set once for whoever holds
  // it.
  if (running == 0) running = 1;
  for (;;) {
    // Setting an event that is still signaled adds nothing: with two clients, two quick settings
    // may release just one, and the next pass reaches the other.
    for (int i = 0; i < running; ++i) SetEvent(exitEvent);
    Sleep(kStopPollMs);
    running = CountProcesses(kClientProgram);
    if (running == 0) break;
    if (GetTickCount64() - start >= kStopBoundMs) {
      TRACE_ERROR("StopClientNotify: %d notification client(s) still running after %u ms", running, kStopBoundMs);
      break;
    }
  }
  CloseHandle(exitEvent);
}

// Tells a listening program that printers have changed. If the event is new, nobody was listening;
// it is closed without being set, so no signal is left over for a program that starts later.
void PrinterChangeEvent() {
  HANDLE changeEvent = CreateEventW(nullptr, FALSE, FALSE, kPrinterChangeEvent);
  if (!changeEvent) {
    WriteLogLine("PrinterChangeEvent: failed to open the event");
    return;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    SetEvent(changeEvent);
    CloseHandle(changeEvent);
    WriteLogLine("PrinterChangeEvent: set the event to signaled state");
  } else {
    CloseHandle(changeEvent);
    WriteLogLine("PrinterChangeEvent: The application was not running.");
  }
}
