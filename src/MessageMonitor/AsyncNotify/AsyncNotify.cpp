// The notification library's entry point and its two exports: DisplayMessage opens one
// notification channel per message and sends the message-box request on it; DismissMessage
// withdraws a box, on this computer by the dismiss program in the user's session, through another
// computer by a dismissal request to that computer's client.
#include <string>
#include <vector>

#include "MessageMonitor/NotificationDocuments.h"
#include "acallback.h"
#include "com/OleAuto.h"
#include "common/UserSession.h"
#include "common/files/DriverFiles.h"
#include "common/system/HrError.h"
#include "inc/Vlq07Export.h"
#include "messageMonitor.h"
#include "notifydata.h"
#include "spooler/winsplp.h"
#include "system/Processes.h"
#include "trace/Trace.h"
#include "vlq07AsyncNotify.h"
#include "win32/CriticalSection.h"
#include "win32/Module.h"
#include "win32/Wait.h"

VLQ07_TRACE_PROVIDER("AsyncNotify", {0x0B20C32B, 0x3F9C, 0x4752, {0x95, 0x6C, 0x3E, 0x3D, 0x7A, 0xB9, 0xA0, 0x69}})

namespace {

CRITICAL_SECTION g_lock;
bool g_lockReady = false;

// The library's one lock: both exports run under it completely.
class LibraryLock {
 public:
  LibraryLock() { EnterCriticalSection(&g_lock); }
  ~LibraryLock() { LeaveCriticalSection(&g_lock); }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

constexpr std::int32_t kFirstMessage = 100;
constexpr std::int32_t kLastMessage = 531;

std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

// A name of a DismissRequest: up to its NUL, at most 255 units.
template <std::size_t N>
std::u16string FixedText(const WCHAR (&text)[N], const char* field) {
  std::size_t length = 0;
  while (length < N && text[length]) ++length;
  if (length == N) {
    TRACE_ERROR("DismissMessage: the %s holds no terminator; read up to %zu characters", field, N - 1);
    length = N - 1;
  }
  return std::u16string(text, length);
}

// Opens the message's channel with a callback holding a copy of the monitor; null (traced) when
// it cannot be opened.
IPrintAsyncNotifyChannel* OpenChannel(const std::u16string& printerName, const CMessageMonitor& monitor) {
  auto* callback = new (std::nothrow) CAsyncNotifyCallback(monitor);
  if (!callback) {
    TRACE_ERROR("no memory for the channel callback");
    return nullptr;
  }
  PrintAsyncNotificationType type = MessageBoxNotificationType;
  IPrintAsyncNotifyChannel* channel = nullptr;
  const HRESULT hr = RouterCreatePrintAsyncNotificationChannel(printerName.c_str(), &type, kAllUsers, kBiDirectional,
                                                               callback, &channel);
  callback->Release();  // the channel holds it from here
  if (FAILED(hr) || !channel) {
    TRACE_ERROR(u"RouterCreatePrintAsyncNotificationChannel failed for %s (0x%08X)", printerName.c_str(),
                static_cast<unsigned>(hr));
    return nullptr;
  }
  return channel;
}

// Sends the text with its terminator on the channel and releases the channel: the spooler keeps
// the conversation until the client closes it.
void SendRequest(IPrintAsyncNotifyChannel* channel, const std::u16string& request) {
  const ULONG size = static_cast<ULONG>((request.size() + 1) * sizeof(char16_t));
  auto* data = new (std::nothrow)
      CAsyncNotifyDataObject(reinterpret_cast<const BYTE*>(request.c_str()), size, &MessageBoxNotificationType);
  if (!data) {
    TRACE_ERROR("no memory for the request's data object");
  } else {
    const HRESULT hr = channel->SendNotification(data);
    if (FAILED(hr)) TRACE_ERROR("SendNotification failed (0x%08X)", static_cast<unsigned>(hr));
    data->Release();
  }
  channel->Release();
}

// Runs the dismiss program for the printer in the active user's session, else in this session,
// and waits until it has ended.
void StartDismissProgramInUserSession(const std::u16string& printerName) {
  BSTR path = GetDriverFilePath(SysAllocString(u"vlq07dismissnotification.exe"));
  if (!path) {
    TRACE_ERROR("StartDismissProgramInUserSession: the driver directory is not known");
    return;
  }
  const std::u16string program(path, SysStringLen(path));
  SysFreeString(path);
  const std::u16string commandLine = sys::JoinCommandLine({program, printerName});
  if (StartProcessInUserSession(commandLine, true, true)) return;
  TRACE_ERROR(u"StartDismissProgramInUserSession: %s did not start in the user's session; starting it here",
              commandLine.c_str());
  std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    TRACE_ERROR(u"StartDismissProgramInUserSession: %s cannot be started (error %u)", commandLine.c_str(),
                GetLastError());
    return;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
}

BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    if (!g_lockReady) {
      InitializeCriticalSection(&g_lock);
      g_lockReady = true;
    }
    DisableThreadLibraryCalls(module);
    trace::ModuleProvider().Register();
    TRACE_INFO("vlq07AsyncNotify loaded");
  }
  return TRUE;
}

}  // namespace

VLQ07_DLL_ENTRY(DllMain)

extern "C" VLQ07_EXPORT void DisplayMessage(const WCHAR* printerName, const WCHAR* clientComputerName,
                                            const WCHAR* portName, std::int32_t, std::int32_t printerJobId,
                                            std::int32_t messageNumber, std::int32_t severity, const WCHAR* serviceCode,
                                            const WCHAR* suppliesReorderUrl, const WCHAR* suppliesReorderUrlBodyText,
                                            const WCHAR* helpUrl) {
  LibraryLock hold;
  try {
    const std::u16string printer = Text(printerName);
    const std::u16string client = Text(clientComputerName);
    CMessageMonitor monitor(printer, printerJobId, messageNumber, severity, Text(portName));
    if (messageNumber < kFirstMessage || messageNumber > kLastMessage) {
      TRACE_ERROR("DisplayMessage: message %d is outside %d to %d; nothing is sent", messageNumber, kFirstMessage,
                  kLastMessage);
      return;
    }
    if (!isSeverityValid(severity)) {
      // The severity picks the buttons and what they mean: without a row there is no box to show.
      TRACE_ERROR("DisplayMessage: message %d has severity %d, outside 1 to 5; nothing is sent", messageNumber,
                  severity);
      return;
    }
    IPrintAsyncNotifyChannel* channel = OpenChannel(printer, monitor);
    if (!channel) return;
    std::u16string request =
        monitor.BuildRequest(printer, messageNumber, severity, Text(serviceCode), Text(suppliesReorderUrl),
                             Text(suppliesReorderUrlBodyText), Text(helpUrl));
    request = MessageBoxRequest(request, SeverityToButtonStyle(severity), printer, client);
    TRACE_INFO(u"DisplayMessage: message %d (severity %d) for %s on %s", messageNumber, severity, printer.c_str(),
               client.c_str());
    SendRequest(channel, request);
  } catch (...) {
    HresultFromCaughtException();
  }
}

extern "C" VLQ07_EXPORT DWORD DismissMessage(LPVOID argument) {
  LibraryLock hold;
  if (!argument) {
    TRACE_ERROR("DismissMessage: no request");
    return 0;
  }
  try {
    const auto* record = static_cast<const DismissRequest*>(argument);
    const std::u16string printer = FixedText(record->printerName, "printer name");
    const std::u16string client = FixedText(record->clientComputerName, "client computer name");
    const bool query = record->isErrorMessageDisplayed != 0;
    if (printer.empty() || printer.find(u'\\') == std::u16string::npos) {
      // A queue of this computer: its box is closed here, by the dismiss program.
      StartDismissProgramInUserSession(printer);
      return 0;
    }
    CMessageMonitor monitor(printer, 0, 0, 0, u"");
    IPrintAsyncNotifyChannel* channel = OpenChannel(printer, monitor);
    if (!channel) return 0;
    TRACE_INFO(u"DismissMessage: %s on %s%s", printer.c_str(), client.c_str(), query ? u" (displayed?)" : u"");
    SendRequest(channel, DismissNotificationRequest(printer, client, query));
  } catch (...) {
    HresultFromCaughtException();
  }
  return 0;
}
