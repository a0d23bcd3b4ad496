/*
 * Starts child processes either directly, waiting for the exit code, or in the console user's
 * session. The direct route falls back on the session route when CreateProcessW fails, and can
 * then report only whether the start worked.
 */
#include "ProcessStarters.h"

#include <vector>

#include "common/UserSession.h"
#include "system/Processes.h"
#include "trace/Trace.h"
#include "win32/Wait.h"

DWORD RunProcessAndWait(std::u16string commandLine) {
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line it is given, so it gets a writable copy with
  // its own terminator.
  std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    TRACE_ERROR(u"RunProcessAndWait: CreateProcessW failed for %s (error %u)", commandLine.c_str(), GetLastError());
    if (RunProcessInUserSession(commandLine, 0, true, true)) return 0;
    return static_cast<DWORD>(-1);
  }
  // A console program has no input queue, so this returns early for it; the next wait is the one
  // that lasts until the end.
  WaitForInputIdle(process.hProcess, INFINITE);
  WaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.hProcess, &exitCode)) exitCode = 0;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  TRACE_INFO(u"RunProcessAndWait: %s ended with %u", commandLine.c_str(), exitCode);
  return exitCode;
}

bool RunProcessInUserSession(std::u16string commandLine, DWORD, bool waitForInputIdle, bool waitForExit) {
  return StartProcessInUserSession(commandLine, waitForInputIdle, waitForExit);
}

bool IsPathWithoutSpaces(std::u16string path) {
  if (path.find(u' ') == std::u16string::npos) return true;
  TRACE_ERROR(u"IsPathWithoutSpaces: %s holds a blank", path.c_str());
  return false;
}
