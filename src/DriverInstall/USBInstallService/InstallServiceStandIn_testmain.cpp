// The installer tests' stand-in of the USB install service program: connects to the service
// control manager as "OrvantaUSBInstall", journals "install service stand-in <pid> ran <its
// file>" once it runs, and stops on SERVICE_CONTROL_STOP or SHUTDOWN.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "system/MachineState.h"
#include "system/winsvc.h"

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;

void Report(DWORD state) {
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS,
                   state,
                   state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0u,
                   0,
                   0,
                   0,
                   0};
  SetServiceStatus(g_status, &s);
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    Report(SERVICE_STOPPED);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void ServiceMain(DWORD, LPWSTR*) {
  g_status = RegisterServiceCtrlHandlerExW(u"OrvantaUSBInstall", Handler, nullptr);
  if (!g_status) return;
  sys::AppendJournal("install service stand-in " + std::to_string(::getpid()) + " ran " +
                     std::filesystem::read_symlink("/proc/self/exe").string());
  Report(SERVICE_RUNNING);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf(
        "usage: vlq07InstallServiceStandIn: started as the service OrvantaUSBInstall, journals that it ran and "
        "stops on request\n");
    return 0;
  }
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"OrvantaUSBInstall"), ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}
