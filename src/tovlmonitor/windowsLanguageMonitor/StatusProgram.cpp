#include "StatusProgram.h"

#include <string>
#include <vector>

#include "com/OleAuto.h"
#include "common/UserSession.h"
#include "common/files/DriverFiles.h"
#include "system/Processes.h"
#include "system/winsvc.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Handle.h"
#include "win32/Wait.h"

namespace {

constexpr int kTries = 5;
constexpr DWORD kSettleMs = 2000;
// The web proxy service, which starts the status program.
constexpr char16_t kWebProxyServiceName[] = u"OrvantaUSBWatcher";

// True when the service control manager knows the web proxy service. Without it, "-s" only makes
// the program's thirty attempts a second apart to open it, and the job waits for five such runs.
bool WebProxyServiceInstalled() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = OpenServiceW(manager, kWebProxyServiceName, SERVICE_QUERY_STATUS);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

// Runs the program with exactly these arguments (no command processor, so blanks and special
// characters of the path stay part of it) and waits until it ends.
bool RunProgram(const std::u16string& program, const std::vector<std::u16string>& arguments) {
  std::vector<std::u16string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::u16string commandLine = sys::JoinCommandLine(argv);
  std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    TRACE_ERROR(u"EnsureStatusProgramRunning: cannot start %s (error %u)", program.c_str(), GetLastError());
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  TRACE_INFO(u"EnsureStatusProgramRunning: %s ended with exit code %u", commandLine.c_str(), exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

}  // namespace

bool EnsureStatusProgramRunning() {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    BSTR path = GetDriverFilePath(SysAllocString(u"vlq07XPSWinService.exe"));
    const std::u16string program = path ? std::u16string(path, SysStringLen(path)) : std::u16string();
    SysFreeString(path);
    // The program lookup finds the installed program under its Windows name or its file name.
    if (program.empty() || sys::FindProgramFile(program).empty()) {
      TRACE_ERROR(u"EnsureStatusProgramRunning: %s does not exist", program.c_str());
      return false;
    }
    if (!WebProxyServiceInstalled()) {
      TRACE_ERROR(u"EnsureStatusProgramRunning: the service %s is not installed", kWebProxyServiceName);
      return false;
    }
    RunProgram(program, {u"-s"});
    Sleep(kSettleMs);
    if (IsUsbPrinterStatusRunning()) return true;
  }
  return false;
}

bool IsUsbPrinterStatusRunning() {
  if (IsProcessRunning(u"vlq07USBPrinterStatus.exe")) return true;
  TRACE_ERROR("IsUsbPrinterStatusRunning: FAILURE");
  return false;
}
