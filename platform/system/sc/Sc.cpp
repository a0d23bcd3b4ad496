// The system's service control program as far as the driver's installers run it:
//   sc query NAME | sc start NAME | sc stop NAME | sc delete NAME
// It prints what the real program prints in those cases; a failing call prints
// "[SC] <call> FAILED <code>:", an empty line and the system's text, and the program ends with
// that code.
#include <cstdio>
#include <string>

#include "system/ServiceProcess.h"
#include "system/winsvc.h"
#include "win32/ErrorText.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// Performs one service command per run. The command word selects the access rights, then main
// opens the manager, opens the service with those rights, makes the call and prints either a
// status block or the failure. Failures go through Failed, which reads the thread's last error and
// turns it into both the printed text and the exit code, so it has to run straight after the
// failing call and before any handle is closed.
std::string ErrorText(DWORD code) {
  char text[512] = {};
  // No insert arguments are passed, so placeholders in the system's text must be left alone. A
  // code without a text gives an empty string, and the failure is still printed with its number.
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                     nullptr) == 0)
    return "";
  // System messages normally end in a line break: "Access is denied.\r\n" becomes "Access is
  // denied.", and the caller adds its own spacing.
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

int Failed(const char* call) {
  // Read before anything else, because formatting the message makes further system calls that may
  // replace the last error.
  const DWORD code = GetLastError();
  std::printf("[SC] %s FAILED %lu:\n\n%s\n\n", call, static_cast<unsigned long>(code), ErrorText(code).c_str());
  return static_cast<int>(code);
}

// Tests bits and not equality, since a type can carry further flags: 0x110 still gives
// WIN32_OWN_PROCESS. A type with neither bit is shown as a kernel driver.
const char* TypeName(DWORD type) {
  if (type & SERVICE_WIN32_SHARE_PROCESS) return "WIN32_SHARE_PROCESS";
  if (type & SERVICE_WIN32_OWN_PROCESS) return "WIN32_OWN_PROCESS";
  return "KERNEL_DRIVER";
}

// The type is printed in hexadecimal without a prefix, the state in decimal, and the exit codes in
// both: 1066 appears as "1066  (0x42a)".
void PrintStatus(const std::string& name, const SERVICE_STATUS& s) {
  std::printf("\nSERVICE_NAME: %s \n", name.c_str());
  std::printf("        TYPE               : %lx  %s  \n", static_cast<unsigned long>(s.dwServiceType),
              TypeName(s.dwServiceType));
  std::printf("        STATE              : %lu  %s \n", static_cast<unsigned long>(s.dwCurrentState),
              sys::ServiceStateName(s.dwCurrentState));
  // Each word depends on its own bit. An accepted mask of 5 (stop 1, shutdown 4) prints STOPPABLE,
  // NOT_PAUSABLE, ACCEPTS_SHUTDOWN.
  std::printf("                                (%s, %s, %s)\n",
              s.dwControlsAccepted & SERVICE_ACCEPT_STOP ? "STOPPABLE" : "NOT_STOPPABLE",
              s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE ? "PAUSABLE" : "NOT_PAUSABLE",
              s.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
  std::printf("        WIN32_EXIT_CODE    : %lu  (0x%lx)\n", static_cast<unsigned long>(s.dwWin32ExitCode),
              static_cast<unsigned long>(s.dwWin32ExitCode));
  std::printf("        SERVICE_EXIT_CODE  : %lu  (0x%lx)\n", static_cast<unsigned long>(s.dwServiceSpecificExitCode),
              static_cast<unsigned long>(s.dwServiceSpecificExitCode));
  std::printf("        CHECKPOINT         : 0x%lx\n", static_cast<unsigned long>(s.dwCheckPoint));
  std::printf("        WAIT_HINT          : 0x%lx\n", static_cast<unsigned long>(s.dwWaitHint));
}

int Usage(int status = static_cast<int>(ERROR_INVALID_PARAMETER)) {
  std::printf(
      "DESCRIPTION:\n        SC is a command line program used for communicating with the\n"
      "        Service Control Manager and services.\nUSAGE:\n"
      "        sc <server> [command] [service name] ...\n\n"
      "        Commands: query, start, stop, delete.\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "/?")) return Usage(0);
  if (argc != 3) return Usage();
  const std::string command = argv[1];
  const std::string name = argv[2];
  const std::u16string wide = win32::Utf8ToUtf16(name);
  // Has no initial value: each branch below sets it or returns. Choosing it before anything is
  // opened means an unknown command has no handle to close. Command words are matched in lower
  // case only.
  DWORD access;
  if (command == "query")
    access = SERVICE_QUERY_STATUS;
  else if (command == "start")
    access = SERVICE_START | SERVICE_QUERY_STATUS;
  else if (command == "stop")
    access = SERVICE_STOP | SERVICE_QUERY_STATUS;
  else if (command == "delete")
    access = SERVICE_DELETE;
  else
    return Usage();

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return Failed("OpenSCManager");
  SC_HANDLE service = OpenServiceW(manager, wide.c_str(), access);
  if (!service) {
    // Must come before the close, which could change the last error that Failed reads.
    const int code = Failed("OpenService");
    CloseServiceHandle(manager);
    return code;
  }
  int code = 0;
  SERVICE_STATUS status{};
  if (command == "query") {
    if (QueryServiceStatus(service, &status))
      PrintStatus(name, status);
    else
      code = Failed("QueryServiceStatus");
  } else if (command == "start") {
    // Starting returns no status, so a query follows, which is why "start" also asks for the query
    // right. It does not wait: the state shown may still be start pending.
    if (StartServiceW(service, 0, nullptr) && QueryServiceStatus(service, &status))
      PrintStatus(name, status);
    else
      code = Failed("StartService");
  } else if (command == "stop") {
    // The control call fills `status` itself, so no query is needed. The service may still be
    // stopping when this is printed.
    if (ControlService(service, SERVICE_CONTROL_STOP, &status))
      PrintStatus(name, status);
    else
      code = Failed("ControlService");
  } else {
    // The handle carries only the delete right here, so no status is queried or printed.
    if (DeleteService(service))
      std::printf("[SC] DeleteService SUCCESS\n");
    else
      code = Failed("DeleteService");
  }
  // Success and failure both pass here. The exit code is already stored, so closing the handles
  // cannot affect it.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return code;
}
