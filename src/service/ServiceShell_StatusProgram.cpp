// Keeping the USB printer status program alive: its launch beside this program or from the
// driver directory, its end, and the watchdog that launches it again when it has exited.
#include <string>
#include <vector>

#include "ServiceShell.h"
#include "com/OleAuto.h"
#include "common/files/DriverFiles.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/ThreadQueue.h"

namespace usb_web_proxy {

namespace {

constexpr DWORD kSettleMs = 1000;
constexpr DWORD kWatchdogCycleMs = 1000;

// Starts the program (its path quoted, so a blank in a folder cannot split it) without handle
// inheritance, with this process's environment and current folder.
bool CreateStatusProcess(const std::u16string& program, STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
  const std::u16string commandLine = u"\"" + program + u"\"";
  std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &process) != FALSE;
}

void CloseRecord(PROCESS_INFORMATION& record) {
  if (record.hProcess) CloseHandle(record.hProcess);
  if (record.hThread) CloseHandle(record.hThread);
  record = PROCESS_INFORMATION{};
}

// Launches the status program command into the record, with the record's mutex held. The handles
// of the program recorded before are closed first. Nothing is launched once the service stops.
bool LaunchIntoRecord(ServiceProcessState& state, DWORD& error) {
  CloseRecord(state.statusProgram);
  if (!state.watchdogRun) {
    error = ERROR_SERVICE_NOT_ACTIVE;
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (CreateStatusProcess(state.statusProgramCommand, startup, state.statusProgram)) return true;
  error = GetLastError();
  state.statusProgram = PROCESS_INFORMATION{};
  return false;
}

// Whether the recorded program has exited: its handle is set, its exit code can be read and it is
// not STILL_ACTIVE. With the record's mutex held.
bool RecordedProgramExited(const ServiceProcessState& state) {
  DWORD exitCode = 0;
  return state.statusProgram.hProcess && GetExitCodeProcess(state.statusProgram.hProcess, &exitCode) &&
         exitCode != STILL_ACTIVE;
}

// The launch of LaunchStatusProgram and of the watchdog (`whenExited`: only when the recorded
// program has exited, decided under the same hold of the record): true when the program started.
bool LaunchAndSettle(const char* who, bool whenExited) {
  ServiceProcessState& state = ProcessState();
  std::u16string command;
  DWORD error = 0;
  bool launched = false;
  {
    std::lock_guard<std::mutex> hold(state.statusProgramMutex);
    if (whenExited && !RecordedProgramExited(state)) return false;
    command = state.statusProgramCommand;
    launched = LaunchIntoRecord(state, error);
  }
  if (launched) {
    TRACE_INFO(u"%S: status program %s started", who, command.c_str());
    Sleep(kSettleMs);
    return true;
  }
  if (error == ERROR_SERVICE_NOT_ACTIVE) {
    TRACE_INFO("%s: the service stops, the status program is not started", who);
    return false;
  }
  TRACE_ERROR(u"%S: status program %s cannot start: error %u", who, command.c_str(), error);
  LaunchStatusProgramFromDriverDirectory();
  return false;
}

}  // namespace

bool LaunchStatusProgram() { return LaunchAndSettle("LaunchStatusProgram", false); }

bool LaunchStatusProgramFromDriverDirectory() {
  BSTR found = GetDriverFilePath(SysAllocString(kStatusProgramName));
  const std::u16string path = found ? std::u16string(found, SysStringLen(found)) : std::u16string();
  SysFreeString(found);
  if (path.empty() || sys::FindProgramFile(path).empty()) {
    TRACE_ERROR(u"no status program at %s", path.c_str());
    return false;
  }
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  PROCESS_INFORMATION process{};
  if (!CreateStatusProcess(path, startup, process)) {
    TRACE_ERROR(u"status program %s cannot start: error %u", path.c_str(), GetLastError());
    return false;
  }
  TRACE_INFO(u"status program %s started from the driver directory, unwatched", path.c_str());
  Sleep(kSettleMs);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

void TerminateStatusProgram() {
  ServiceProcessState& state = ProcessState();
  std::lock_guard<std::mutex> hold(state.statusProgramMutex);
  if (!state.statusProgram.hProcess) return;
  if (!PostThreadMessageW(state.statusProgram.dwThreadId, WM_QUIT, 0, 0))
    TRACE_WARNING("WM_QUIT to the status program's thread %u: error %u", state.statusProgram.dwThreadId,
                  GetLastError());
  Sleep(kSettleMs);
  TerminateProcess(state.statusProgram.hProcess, 0);
  TRACE_INFO("status program %u ended", state.statusProgram.dwProcessId);
  CloseRecord(state.statusProgram);
}

void StatusProgramWatchdog() {
  ServiceProcessState& state = ProcessState();
  while (state.watchdogRun) {
    TRACE_VERBOSE("watchdog cycle");
    LaunchAndSettle("StatusProgramWatchdog", true);
    Sleep(kWatchdogCycleMs);
  }
}

}  // namespace usb_web_proxy
