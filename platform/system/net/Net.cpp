// The system's network command as far as the driver's installers run it:
//   net start NAME [/y]      starts the service and waits until it runs
//   net stop NAME [/y]       stops the service and waits until it stopped
// The service is named by its key name (letters without regard to case); the words after the
// command that are not options make the name. "/y" (and "/yes", "/n", "/no") answer the question
// about dependent services, which services here do not have. The texts and exit codes are the
// system's: 0 when done, 2 when the service does not exist, already runs (start), does not run
// (stop) or could not be started or stopped, 1 for a wrong command line.
#include <cstdio>
#include <string>
#include <vector>

#include "system/ServiceState.h"
#include "system/winsvc.h"
#include "win32/Clock.h"
#include "win32/ErrorText.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// How long a start or a stop may stay pending before net gives up on the service.
constexpr ULONGLONG kPendingLimitMs = 60000;
// A service's own exit code stands in dwServiceSpecificExitCode.
constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;

int Syntax(const char* command) {
  if (!command) {
    std::printf(
        "The syntax of this command is:\n\nNET\n"
        "    [ ACCOUNTS | COMPUTER | CONFIG | CONTINUE | FILE | GROUP | HELP |\n"
        "      HELPMSG | LOCALGROUP | PAUSE | SESSION | SHARE | START |\n"
        "      STATISTICS | STOP | TIME | USE | USER | VIEW ]\n\n");
  } else {
    std::printf("The syntax of this command is:\n\nNET %s\n%s\n\n", command,
                std::string(command) == "START" ? "[service]" : "service");
  }
  return 1;
}

int HelpMessage(const char* text, int number) {
  if (*text) std::printf("%s\n\n", text);
  std::printf("More help is available by typing NET HELPMSG %d.\n\n", number);
  return 2;
}

// The system's text of an error code, without its line end.
std::string SystemText(DWORD code) {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
                 code, 0, text, sizeof text, nullptr);
  return text;
}

int SystemError(DWORD code) {
  std::printf("System error %lu has occurred.\n\n%s\n\n", static_cast<unsigned long>(code), SystemText(code).c_str());
  return 2;
}

// The service's display name, else its name as given.
std::string DisplayName(const std::u16string& name) {
  WCHAR text[256] = {};
  DWORD size = sizeof text - sizeof(WCHAR), type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sys::ServiceKeyPath(name).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    const LSTATUS e = RegQueryValueExW(key, u"DisplayName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (e == ERROR_SUCCESS && type == REG_SZ && text[0]) return win32::Utf16ToUtf8(text);
  }
  return win32::Utf16ToUtf8(name);
}

// Waits while the service stays in `pending`; the state it left it for (or `pending` when the
// time ran out).
DWORD WaitWhile(SC_HANDLE service, DWORD pending, SERVICE_STATUS& status) {
  const ULONGLONG start = GetTickCount64();
  while (QueryServiceStatus(service, &status) && status.dwCurrentState == pending) {
    if (GetTickCount64() - start >= kPendingLimitMs) return pending;
    Sleep(100);
  }
  return status.dwCurrentState;
}

int Start(SC_HANDLE service, const std::string& display) {
  SERVICE_STATUS status{};
  if (!StartServiceW(service, 0, nullptr)) {
    const DWORD e = GetLastError();
    if (e == ERROR_SERVICE_ALREADY_RUNNING) return HelpMessage("The requested service has already been started.", 2182);
    return SystemError(e);
  }
  std::printf("The %s service is starting.\n", display.c_str());
  std::fflush(stdout);
  const DWORD state = WaitWhile(service, SERVICE_START_PENDING, status);
  if (state == SERVICE_RUNNING) {
    std::printf("The %s service was started successfully.\n\n", display.c_str());
    return 0;
  }
  if (state == SERVICE_START_PENDING)
    return HelpMessage("The service is not responding to the control function.", 2186);
  std::printf("The %s service could not be started.\n\n", display.c_str());
  if (status.dwWin32ExitCode != NO_ERROR && status.dwWin32ExitCode != ERROR_SERVICE_SPECIFIC_ERROR) {
    std::printf("A system error has occurred.\n\n");
    return SystemError(status.dwWin32ExitCode);
  }
  if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
    std::printf("A service specific error occurred: %lu.\n\n",
                static_cast<unsigned long>(status.dwServiceSpecificExitCode));
    return HelpMessage("", 3547);
  }
  return HelpMessage("The service did not report an error.", 3534);
}

int Stop(SC_HANDLE service, const std::string& display) {
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    const DWORD e = GetLastError();
    if (e == ERROR_SERVICE_NOT_ACTIVE) {
      std::printf("The %s service is not started.\n\n", display.c_str());
      return HelpMessage("", 3521);
    }
    if (e == ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
      return HelpMessage("The requested pause, continue, or stop is not valid for this service.", 2191);
    return SystemError(e);
  }
  std::printf("The %s service is stopping.\n", display.c_str());
  std::fflush(stdout);
  if (WaitWhile(service, SERVICE_STOP_PENDING, status) == SERVICE_STOPPED) {
    std::printf("The %s service was stopped successfully.\n\n", display.c_str());
    return 0;
  }
  std::printf("The %s service could not be stopped.\n\n", display.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Syntax(nullptr);
  const std::string command = argv[1];
  const bool start = _stricmp(command.c_str(), "start") == 0;
  if (!start && _stricmp(command.c_str(), "stop") != 0) return Syntax(nullptr);
  const char* name = start ? "START" : "STOP";
  std::string service;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.empty() && word[0] == '/') {
      const char* option = word.c_str() + 1;
      if (_stricmp(option, "y") != 0 && _stricmp(option, "yes") != 0 && _stricmp(option, "n") != 0 &&
          _stricmp(option, "no") != 0) {
        std::printf("The option %s is unknown.\n\n", word.c_str());
        Syntax(name);
        HelpMessage("", 3506);
        return 1;
      }
      continue;
    }
    if (!service.empty()) service += ' ';
    service += word;
  }
  if (service.empty()) return Syntax(name);

  const std::u16string wide = win32::Utf8ToUtf16(service);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return SystemError(GetLastError());
  SC_HANDLE handle = OpenServiceW(manager, wide.c_str(), SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
  int code;
  if (!handle) {
    const DWORD e = GetLastError();
    code = e == ERROR_SERVICE_DOES_NOT_EXIST || e == ERROR_INVALID_NAME
               ? HelpMessage("The service name is invalid.", 2185)
               : SystemError(e);
  } else {
    const std::string display = DisplayName(wide);
    code = start ? Start(handle, display) : Stop(handle, display);
    CloseServiceHandle(handle);
  }
  CloseServiceHandle(manager);
  return code;
}
