// The print UI entry as rundll32 calls it ("rundll32 printui.dll,PrintUIEntry <arguments>"), the
// arguments split by the Windows command-line rules:
//   /ia /m "<model>" /f "<inf>"                  installs the printer driver of a package's model
//   /if /b "<queue>" /r "<port>" /m "<model>" [/f "<inf>"]   adds a queue on a port with the
//                                                 driver of the model (installed from the INF
//                                                 first when one is given)
//   /p /n "<queue>" /t<n>                         the queue's properties, on page n
// "/q" (no messages) may come anywhere. There is no window here: the properties request is
// journalled. PrintUIEntryW gives 0 or the Win32 error; a failure is written to standard error
// unless "/q" was given. Unknown or incomplete arguments change nothing (ERROR_INVALID_PARAMETER).
#include <cstdio>
#include <string>
#include <vector>

#include "spooler/winspool.h"
#include "system/DriverPackage.h"
#include "system/MachineState.h"
#include "system/Processes.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

struct Request {
  enum class Action { kNone, kInstallDriver, kInstallQueue, kProperties } action = Action::kNone;
  bool quiet = false;
  std::u16string model, inf, queue, port, name, page;
};

bool Same(std::u16string_view a, std::u16string_view b) { return win32::EqualIgnoreAsciiCase(a, b); }

// Reads the arguments; false with the reason when one is unknown, lacks its value or an action
// is missing or repeated.
bool ParseRequest(const std::vector<std::u16string>& args, Request& request, std::string& reason) {
  auto setAction = [&](Request::Action action, const std::u16string& arg) {
    if (request.action != Request::Action::kNone) {
      reason = "more than one action: " + win32::Utf16ToUtf8(arg);
      return false;
    }
    request.action = action;
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    std::u16string* value = nullptr;
    if (Same(arg, u"/ia")) {
      if (!setAction(Request::Action::kInstallDriver, arg)) return false;
    } else if (Same(arg, u"/if")) {
      if (!setAction(Request::Action::kInstallQueue, arg)) return false;
    } else if (Same(arg, u"/p")) {
      if (!setAction(Request::Action::kProperties, arg)) return false;
    } else if (Same(arg, u"/q")) {
      request.quiet = true;
    } else if (arg.size() > 2 && Same(arg.substr(0, 2), u"/t") &&
               arg.find_first_not_of(u"0123456789", 2) == std::u16string::npos) {
      request.page = arg.substr(2);
    } else if (Same(arg, u"/m")) {
      value = &request.model;
    } else if (Same(arg, u"/f")) {
      value = &request.inf;
    } else if (Same(arg, u"/b")) {
      value = &request.queue;
    } else if (Same(arg, u"/r")) {
      value = &request.port;
    } else if (Same(arg, u"/n")) {
      value = &request.name;
    } else {
      reason = "unknown argument: " + win32::Utf16ToUtf8(arg);
      return false;
    }
    if (value) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        reason = win32::Utf16ToUtf8(arg) + " needs a value";
        return false;
      }
      *value = args[++i];
    }
  }
  switch (request.action) {
    case Request::Action::kNone: reason = "no action (/ia, /if or /p)"; return false;
    case Request::Action::kInstallDriver:
      if (request.model.empty() || request.inf.empty()) reason = "/ia needs /m and /f";
      break;
    case Request::Action::kInstallQueue:
      if (request.queue.empty() || request.port.empty() || request.model.empty()) reason = "/if needs /b, /r and /m";
      break;
    case Request::Action::kProperties:
      if (request.name.empty()) reason = "/p needs /n";
      break;
  }
  return reason.empty();
}

DWORD InstallQueue(const Request& request) {
  if (!request.inf.empty())
    if (DWORD e = sys::InstallDriverFromInf(request.model, request.inf)) return e;
  std::u16string queue = request.queue, port = request.port, driver = request.model, processor = u"winprint",
                 datatype = u"RAW";
  PRINTER_INFO_2W info{};
  info.pPrinterName = queue.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  info.pPrintProcessor = processor.data();
  info.pDatatype = datatype.data();
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!printer) return GetLastError();
  ClosePrinter(printer);
  return ERROR_SUCCESS;
}

DWORD ShowProperties(const Request& request) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(request.name.c_str(), &printer, nullptr)) return GetLastError();
  ClosePrinter(printer);
  sys::AppendJournal("printui /p /n " + win32::Utf16ToUtf8(request.name) +
                     (request.page.empty() ? "" : " /t" + win32::Utf16ToUtf8(request.page)));
  return ERROR_SUCCESS;
}

DWORD Run(LPCWSTR commandLine) {
  const std::vector<std::u16string> args = sys::SplitCommandLine(commandLine ? commandLine : u"");
  Request request;
  std::string reason;
  if (!ParseRequest(args, request, reason)) {
    std::fprintf(stderr, "printui: %s\n", reason.c_str());
    return ERROR_INVALID_PARAMETER;
  }
  DWORD result = ERROR_SUCCESS;
  switch (request.action) {
    case Request::Action::kInstallDriver: result = sys::InstallDriverFromInf(request.model, request.inf); break;
    case Request::Action::kInstallQueue: result = InstallQueue(request); break;
    default: result = ShowProperties(request); break;
  }
  if (result && !request.quiet) std::fprintf(stderr, "printui: the operation failed (error %u)\n", result);
  return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) DWORD PrintUIEntryW(HWND, HINSTANCE, LPCWSTR commandLine, int) {
  try {
    return Run(commandLine);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The narrow entry has rundll32's entry type: rundll32 calls it and ends with 0 whatever it does.
extern "C" __attribute__((visibility("default"))) void PrintUIEntry(HWND window, HINSTANCE instance, LPSTR commandLine,
                                                                    int show) {
  try {
    const std::u16string wide = win32::Utf8ToUtf16(commandLine ? commandLine : "");
    PrintUIEntryW(window, instance, wide.c_str(), show);
  } catch (...) {
    std::fprintf(stderr, "printui: out of memory\n");
  }
}
