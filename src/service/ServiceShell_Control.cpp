// The service itself: its main function, its control handler and the current host.
#include <utility>

#include "ServiceShell.h"
#include "trace/Trace.h"

namespace usb_web_proxy {

namespace {

constexpr DWORD kControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
// Tells the manager how long the pending stop may take before the next status report.
constexpr DWORD kStopWaitHintMs = 10000;

// Reports the status record; with the shell's mutex held.
void ReportStatus(ServiceProcessState& state) {
  if (!SetServiceStatus(state.statusHandle, &state.serviceStatus))
    TRACE_ERROR("SetServiceStatus (state %u) failed: error %u", state.serviceStatus.dwCurrentState, GetLastError());
}

// The zero defaults suit settled states such as running or stopped; only the pending stop passes a
// check point and a wait hint.
void SetState(ServiceProcessState& state, DWORD current, DWORD checkPoint = 0, DWORD waitHint = 0) {
  state.serviceStatus.dwCurrentState = current;
  state.serviceStatus.dwCheckPoint = checkPoint;
  state.serviceStatus.dwWaitHint = waitHint;
}

// The copy is taken under the lock but used outside it: it keeps the host alive while another
// thread replaces the current one.
std::shared_ptr<UsbWebProxyHost> CurrentHost(ServiceProcessState& state) {
  std::lock_guard<std::mutex> hold(state.shellMutex);
  return state.currentHost;
}

// STOP and SHUTDOWN: stop pending, the host stopped and gone, the status program ended, stopped.
void StopTheService(ServiceProcessState& state) {
  {
    std::lock_guard<std::mutex> hold(state.shellMutex);
    SetState(state, SERVICE_STOP_PENDING, 1, kStopWaitHintMs);
    // Cleared before the status program is ended below. Launches check this flag under the
    // record's mutex, so neither the watchdog nor a late ServiceMain can bring the program back.
    state.watchdogRun = false;
    state.serviceStatus.dwControlsAccepted = 0;
    ReportStatus(state);
  }
  if (std::shared_ptr<UsbWebProxyHost> host = CurrentHost(state)) {
    // Called without the shell's mutex, which ResetProxyHost takes itself. ResetProxyHost stops
    // the host it removes as well, so Stop must bear a second call.
    host->Stop();
    host.reset();
    ResetProxyHost(nullptr);
    TRACE_INFO("the USB web proxy host is stopped and gone");
  }
  TerminateStatusProgram();
  std::lock_guard<std::mutex> hold(state.shellMutex);
  // Reported last, since the dispatcher can return after it and the process may then end.
  SetState(state, SERVICE_STOPPED);
  ReportStatus(state);
}

}  // namespace

void ResetProxyHost(std::shared_ptr<UsbWebProxyHost> host) {
  ServiceProcessState& state = ProcessState();
  std::shared_ptr<UsbWebProxyHost> previous;
  {
    std::lock_guard<std::mutex> hold(state.shellMutex);
    // Only the swap is done under the lock. The old host is stopped and released after it, so a
    // slow stop does not hold up status reports.
    previous = std::exchange(state.currentHost, std::move(host));
  }
  if (previous) previous->Stop();
}

void ServiceMain(DWORD, LPWSTR*) {
  ServiceProcessState& state = ProcessState();
  std::shared_ptr<UsbWebProxyHost> host;
  {
    // The lock is held until the status handle is stored. A control that arrives right after the
    // registration waits for it before it reports, and so finds both record and handle set.
    std::lock_guard<std::mutex> hold(state.shellMutex);
    state.serviceStatus = SERVICE_STATUS{SERVICE_WIN32, SERVICE_START_PENDING, kControlsAccepted, 0, 0, 0, 0};
    state.statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, ServiceCtrlHandlerEx, nullptr);
    if (!state.statusHandle) {
      TRACE_ERROR("RegisterServiceCtrlHandlerExW failed: error %u", GetLastError());
      return;
    }
    host = std::make_shared<UsbWebProxyHost>(state.statusHandle);
  }
  // Published before Start, so that a stop control arriving during the start can find the host and
  // stop it.
  ResetProxyHost(host);

  // The host stays alive for its Start even when a stop control takes it out meanwhile.
  try {
    if (host->Start())
      TRACE_INFO("the USB web proxy host started");
    else
      TRACE_ERROR("the USB web proxy host did not start; the service runs without it");
  } catch (const std::exception& e) {
    TRACE_ERROR("the USB web proxy host's start threw: %s", e.what());
  } catch (...) {
    TRACE_ERROR("the USB web proxy host's start threw");
  }
  // Gives up this thread's share now; otherwise a host removed by a stop would live on through the
  // launch below.
  host.reset();

  {
    std::lock_guard<std::mutex> hold(state.shellMutex);
    // A stop that came while the host started has ended the service: it is not reported running.
    const DWORD current = state.serviceStatus.dwCurrentState;
    if (current == SERVICE_STOP_PENDING || current == SERVICE_STOPPED) {
      TRACE_INFO("the service was stopped while it started");
      return;
    }
    SetState(state, SERVICE_RUNNING);
    ReportStatus(state);
  }
  {
    // From here on the program is launched from this program's own folder instead of by its bare
    // name. The watchdog reads command and record under the same mutex.
    std::lock_guard<std::mutex> hold(state.statusProgramMutex);
    state.statusProgramCommand = FolderOf(state.imagePath) + kStatusProgramName;
    if (state.statusProgram.hProcess) CloseHandle(state.statusProgram.hProcess);
    if (state.statusProgram.hThread) CloseHandle(state.statusProgram.hThread);
    state.statusProgram = PROCESS_INFORMATION{};
  }
  LaunchStatusProgram();
}

DWORD ServiceCtrlHandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID) {
  ServiceProcessState& state = ProcessState();
  switch (control) {
    case SERVICE_CONTROL_STOP:
    // StopTheService reports its own states, so this case returns without the common report at the
    // end.
    case SERVICE_CONTROL_SHUTDOWN: StopTheService(state); return NO_ERROR;
    case SERVICE_CONTROL_DEVICEEVENT: {
      const std::shared_ptr<UsbWebProxyHost> host = CurrentHost(state);
      if (!host) {
        TRACE_WARNING("device event 0x%X before the host exists", eventType);
        return ERROR_CALL_NOT_IMPLEMENTED;
      }
      const DWORD result = host->OnDeviceEvent(eventType, eventData);
      if (result != NO_ERROR) TRACE_WARNING("device event 0x%X: the host answered %u", eventType, result);
      return result;
    }
    case SERVICE_CONTROL_PAUSE: {
      std::lock_guard<std::mutex> hold(state.shellMutex);
      // Pausing changes only the reported state; the host and the status program are left as they
      // are.
      state.serviceStatus.dwCurrentState = SERVICE_PAUSED;
      break;
    }
    case SERVICE_CONTROL_CONTINUE: {
      std::lock_guard<std::mutex> hold(state.shellMutex);
      state.serviceStatus.dwCurrentState = SERVICE_RUNNING;
      break;
    }
    case SERVICE_CONTROL_INTERROGATE: break;
    default:
      if (control >= 128 && control <= 255) {
        // Keeps the low seven bits of a user-defined control: 128 gives 0 and 255 gives 127, which
        // both restart the status program. 129 gives 1, which does nothing beyond the report.
        const DWORD action = control & 0x7F;
        if (action == 0 || action == 127) {
          TRACE_INFO("control %u: the status program is started again", control);
          TerminateStatusProgram();
          LaunchStatusProgram();
        }
      } else {
        TRACE_WARNING("control %u is not handled", control);
      }
      break;
  }
  // Reached by pause, continue, interrogate and the default branch: each answers with the current
  // record.
  std::lock_guard<std::mutex> hold(state.shellMutex);
  ReportStatus(state);
  return NO_ERROR;
}

}  // namespace usb_web_proxy
