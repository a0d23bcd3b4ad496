// The process's state, its switches and what they do on the service control manager.
#include "ServiceShell.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Files.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/WideString.h"

namespace usb_web_proxy {

namespace {

// Thirty attempts with a 1000 ms pause after each give a missing service about 30 seconds to
// appear.
constexpr int kOpenAttempts = 30;
constexpr DWORD kOpenPauseMs = 1000;
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";

// The manager and service handles of one operation, closed at its end.
struct ScHandle {
  SC_HANDLE h = nullptr;
  explicit ScHandle(SC_HANDLE handle) : h(handle) {}
  ~ScHandle() {
    if (h) CloseServiceHandle(h);
  }
  // Copying is ruled out because two owners would close the same handle twice.
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};

// The local manager; a failure is traced.
SC_HANDLE OpenManager(DWORD access) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, access);
  if (!manager) TRACE_ERROR("OpenSCManagerW failed: error %u", GetLastError());
  return manager;
}

// The whole argument (a NUL inside it included) equals the name without regard to case.
bool Matches(std::u16string_view argument, const char16_t* name) {
  // The lengths are compared first, so a longer argument cannot match by its beginning: "-i " has
  // 3 characters against 2 and fails. The counted compare also means the view needs no terminating
  // NUL.
  const std::size_t length = wcslen(name);
  return argument.size() == length && _wcsnicmp(argument.data(), name, length) == 0;
}

// Starts the watchdog and hands the main thread to the control dispatcher; 0 when the service ran
// and stopped, 1 when the dispatcher refused (the program was not started by the manager).
int DispatchService() {
  ServiceProcessState& state = ProcessState();
  std::thread watchdog;
  try {
    // The watchdog may run before ServiceMain does: it launches nothing until a recorded program
    // has exited. If the thread cannot be created, the service still runs, only without
    // relaunches.
    watchdog = std::thread(StatusProgramWatchdog);
  } catch (const std::system_error& e) {
    TRACE_ERROR("the status program's watchdog cannot start: %s", e.what());
  }
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), ServiceMain}, {nullptr, nullptr}};
  // Blocks the main thread until the service has stopped; a refusal comes back as FALSE.
  const BOOL dispatched = StartServiceCtrlDispatcherW(table);
  if (!dispatched) TRACE_ERROR("StartServiceCtrlDispatcherW failed: error %u", GetLastError());
  // The flag must be cleared before the join, or the watchdog's loop would not end. A stop control
  // has cleared it already, but after a refused dispatch this is the line that does.
  state.watchdogRun = false;
  if (watchdog.joinable()) watchdog.join();
  ResetProxyHost(nullptr);
  return dispatched ? 0 : 1;
}

}  // namespace

ServiceSwitch ParseServiceSwitch(std::u16string_view firstArgument) {
  if (Matches(firstArgument, u"-i")) return ServiceSwitch::Install;
  if (Matches(firstArgument, u"-k")) return ServiceSwitch::Stop;
  if (Matches(firstArgument, u"-u")) return ServiceSwitch::Uninstall;
  if (Matches(firstArgument, u"-s")) return ServiceSwitch::Start;
  if (Matches(firstArgument, u"-test")) return ServiceSwitch::SelfTest;
  return ServiceSwitch::RunService;
}

std::u16string ImagePathFromModuleName(std::u16string_view moduleName) {
  // The size test comes first because size() - 4 is unsigned and would wrap for a shorter name.
  // ".exe" is the shortest name accepted: its dot is at index 0.
  if (moduleName.size() < 4 || moduleName[moduleName.size() - 4] != u'.') return {};
  return std::u16string(moduleName);
}

std::u16string LogPathOf(std::u16string_view imagePath) {
  // The last dot counts, so a dot in a folder name does no harm once there is an extension:
  // "C:\a.b\service.EXE" gives "C:\a.b\service.log".
  const std::size_t dot = imagePath.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  return std::u16string(imagePath.substr(0, dot)) + u".log";
}

std::u16string FolderOf(std::u16string_view path) {
  const std::size_t cut = path.find_last_of(u"\\/");
  if (cut == std::u16string_view::npos) return {};
  // The separator stays in the result, so a caller can append a file name directly. Without a
  // folder the result is empty and the appended name stays bare.
  return std::u16string(path.substr(0, cut + 1));
}

ServiceProcessState& ProcessState() {
  // Built on the first call, which the language makes safe between threads, and kept until the
  // process ends. Callers share it by reference; its mutexes make it impossible to copy.
  static ServiceProcessState state;
  return state;
}

void InitProcessState(const std::vector<std::u16string>& args) {
  ServiceProcessState& state = ProcessState();
  WCHAR module[kImagePathMax] = {};
  const DWORD length = GetModuleFileNameW(nullptr, module, kImagePathMax);
  // GetModuleFileNameW returns 0 on failure and the buffer size when it had to cut the name. Both
  // become an empty path, so the longest name taken has 499 characters.
  state.imagePath = ImagePathFromModuleName(std::u16string_view(module, length < kImagePathMax ? length : 0));
  state.logPath = LogPathOf(state.imagePath);
  state.firstArgument = args.size() > 1 ? args[1] : std::u16string();
}

int RunServiceProgram(const std::vector<std::u16string>& args) {
  // Must come first: the switch is parsed from the stored first argument, and installing and
  // uninstalling read the stored paths.
  InitProcessState(args);
  switch (ParseServiceSwitch(ProcessState().firstArgument)) {
    case ServiceSwitch::Install: return InstallService() ? 0 : 1;
    case ServiceSwitch::Stop: return StopService() ? 0 : 1;
    case ServiceSwitch::Uninstall: return UninstallService() ? 0 : 1;
    case ServiceSwitch::Start: return StartServiceWithRetry() ? 0 : 1;
    case ServiceSwitch::SelfTest: return RunSelfTest() ? 0 : 1;
    case ServiceSwitch::RunService: break;
  }
  return DispatchService();
}

bool InstallService() {
  ScHandle manager(OpenManager(SC_MANAGER_CREATE_SERVICE));
  if (!manager) return false;
  // The quotes keep a path with blanks in one piece when the manager later splits the command
  // line.
  const std::u16string binaryPath = u"\"" + ProcessState().imagePath + u"\"";
  ScHandle service(CreateServiceW(manager.h, kServiceName, kServiceName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binaryPath.c_str(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr));
  // A failed creation does not end the function: a service that exists already can still be opened
  // and started below, and that start alone decides the result.
  if (service)
    TRACE_INFO(u"service %s created for %s", kServiceName, binaryPath.c_str());
  else
    TRACE_ERROR(u"CreateServiceW %s failed: error %u", kServiceName, GetLastError());
  return StartServiceWithRetry();
}

bool StopService() {
  ScHandle manager(OpenManager(SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  ScHandle service(OpenServiceW(manager.h, kServiceName, SERVICE_ALL_ACCESS));
  if (!service) {
    TRACE_ERROR(u"OpenServiceW %s failed: error %u", kServiceName, GetLastError());
    return false;
  }
  SERVICE_STATUS status{};
  if (!ControlService(service.h, SERVICE_CONTROL_STOP, &status)) {
    TRACE_ERROR(u"stopping %s failed: error %u", kServiceName, GetLastError());
    return false;
  }
  TRACE_INFO(u"stop sent to %s", kServiceName);
  return true;
}

bool UninstallService() {
  // The result is ignored because a service that is not running refuses the stop control, which
  // must not prevent its deletion.
  StopService();
  bool deleted = false;
  {
    // This block closes both handles before the registry clean-up. The manager only marks a
    // service for deletion and removes it once its handles are closed and it has stopped.
    ScHandle manager(OpenManager(SC_MANAGER_ALL_ACCESS));
    ScHandle service(manager ? OpenServiceW(manager.h, kServiceName, SERVICE_ALL_ACCESS) : nullptr);
    if (!service)
      TRACE_ERROR(u"opening %s for deletion failed: error %u", kServiceName, GetLastError());
    else if (!DeleteService(service.h))
      TRACE_ERROR(u"DeleteService %s failed: error %u", kServiceName, GetLastError());
    else
      deleted = true;
  }
  if (deleted) {
    HKEY services = nullptr;
    // The clean-up is best effort: neither a key that is missing nor a failed open changes the
    // result.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS, &services) == ERROR_SUCCESS) {
      RegDeleteKeyW(services, u"VLQ07USBWatcher");
      RegDeleteKeyW(services, u"OrvantaUSBWatcher");
      RegCloseKey(services);
    } else {
      TRACE_ERROR(u"the services key cannot be opened for the clean-up");
    }
  }
  const std::u16string& logPath = ProcessState().logPath;
  if (!DeleteFileW(logPath.c_str()))
    TRACE_VERBOSE(u"log file %s not deleted: error %u", logPath.c_str(), GetLastError());
  return deleted;
}

bool StartServiceWithRetry() {
  ScHandle manager(OpenManager(SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  SC_HANDLE opened = nullptr;
  // Ends at the first successful open. The pause follows every failed attempt, the last one
  // included, so a service that never appears costs 30 x 1000 ms.
  for (int attempt = 1; attempt <= kOpenAttempts && !opened; ++attempt) {
    opened = OpenServiceW(manager.h, kServiceName, SERVICE_ALL_ACCESS);
    if (!opened) {
      TRACE_ERROR(u"OpenServiceW %s, attempt %d: error %u", kServiceName, attempt, GetLastError());
      Sleep(kOpenPauseMs);
    }
  }
  ScHandle service(opened);
  if (!service) return false;
  if (StartServiceW(service.h, 0, nullptr)) {
    TRACE_INFO(u"service %s started", kServiceName);
    return true;
  }
  // Saved at once, because later calls, tracing among them, may overwrite the thread's last error.
  const DWORD error = GetLastError();
  if (error == ERROR_SERVICE_ALREADY_RUNNING) {
    TRACE_INFO(u"service %s runs already", kServiceName);
    return true;
  }
  TRACE_ERROR(u"StartServiceW %s failed: error %u", kServiceName, error);
  return false;
}

bool RunSelfTest() {
  // The results of these three steps are ignored; the launch below alone decides the verdict.
  // InstallService already tries to start the service, so the separate start normally finds it
  // running.
  UninstallService();
  InstallService();
  StartServiceWithRetry();
  // The launch happens in this process, where ServiceMain has not run, so the command is still the
  // bare program name. A fallback start from the driver directory still returns false here and
  // fails the test.
  const bool launched = LaunchStatusProgram();
  if (launched) {
    TerminateStatusProgram();
    std::puts("Test Passed");
  } else {
    std::puts("Test failed. Cannot start the USB exe. Check the file layout, program name change etc.");
  }
  // Puts the verdict out before the uninstall, which may take a while.
  std::fflush(stdout);
  UninstallService();
  return launched;
}

}  // namespace usb_web_proxy
