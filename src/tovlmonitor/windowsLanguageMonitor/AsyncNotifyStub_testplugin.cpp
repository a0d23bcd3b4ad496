// The tests' stand-in of the notification library: exports DisplayMessage and DismissMessage and
// records every call as one line of "<machine root>/AsyncNotifyStub.txt" (UTF-8, fields
// separated by "|"), so that a test sees what the monitor handed over and in which order.
//
// The script file "<machine root>/AsyncNotifyStub.script" (read at every call) makes it act:
//   answer <code>   answer each message as a user would: a "\Driver.Action:Set" PrinterAction
//                   document sent over IBidiSpl bound to the printer name, from a thread of its
//                   own after DisplayMessage has returned (recorded as "Answer|<hr>|<document>")
//   answer ask      a user asked somewhere else answers: the answer thread waits until the event
//                   "AsyncNotifyStub.Answer" is set, then answers with the script's line
//                   "reply <code>" ("reply none", or no such line: no answer, recorded as
//                   "Answer|none"); one message is answered for each time the event is set
//   dismiss-hold    DismissMessage waits until the event "AsyncNotifyStub.Release" is set
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NotificationMessage.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "spooler/bidispl.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

std::mutex g_lock;  // the library's one lock, as the real one has

// The answer threads, joined when the library is unloaded.
struct AnswerThreads {
  std::mutex lock;
  std::vector<std::thread> threads;
  ~AnswerThreads() {
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
} g_answers;

std::string Text(const WCHAR* text) { return text ? win32::Utf16ToUtf8(text) : std::string("(null)"); }

void Record(const std::string& line) {
  std::ofstream out(win32::MachineRoot() + "/AsyncNotifyStub.txt", std::ios::app | std::ios::binary);
  out << line << "\n";
}

// The value of the script's line "<word> <value>"; `found` tells whether the word is there.
std::string ScriptValue(const std::string& word, bool& found) {
  std::ifstream in(win32::MachineRoot() + "/AsyncNotifyStub.script");
  found = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first, value;
    fields >> first >> value;
    if (first == word) {
      found = true;
      return value;
    }
  }
  return {};
}

void Answer(std::u16string printer, std::u16string port, std::int32_t printerJobId, std::int32_t messageNumber,
            std::string action) {
  if (action == "ask") {
    HANDLE answered = CreateEventW(nullptr, FALSE, FALSE, u"AsyncNotifyStub.Answer");
    WaitForSingleObject(answered, INFINITE);
    CloseHandle(answered);
    bool found = false;
    action = ScriptValue("reply", found);
    if (!found || action.empty() || action == "none") {
      std::lock_guard<std::mutex> hold(g_lock);
      Record("Answer|none");
      return;
    }
  }
  const std::u16string document = u"<?xml version=\"1.0\"?><!--printer command xml--><PrinterAction><Action>" +
                                  win32::Utf8ToUtf16(action) + u"</Action><PrinterJobID>" +
                                  win32::Utf8ToUtf16(std::to_string(printerJobId)) + u"</PrinterJobID><ErrorCode>" +
                                  win32::Utf8ToUtf16(std::to_string(messageNumber)) + u"</ErrorCode><PortName>" + port +
                                  u"</PortName></PrinterAction>";
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = S_OK;
  {
    CComPtr<IBidiSpl> spl;
    CComPtr<IBidiRequest> request;
    hr = spl.CoCreateInstance(CLSID_BidiSpl);
    if (SUCCEEDED(hr)) hr = request.CoCreateInstance(CLSID_BidiRequest);
    if (SUCCEEDED(hr)) hr = spl->BindDevice(printer.c_str(), BIDI_ACCESS_USER);
    if (SUCCEEDED(hr)) hr = request->SetSchema(u"\\Driver.Action:Set");
    if (SUCCEEDED(hr))
      hr = request->SetInputData(BIDI_BLOB, reinterpret_cast<const BYTE*>(document.data()),
                                 static_cast<UINT>(document.size() * sizeof(char16_t)));
    if (SUCCEEDED(hr)) hr = spl->SendRecv(BIDI_ACTION_SET, request.p);
    if (spl) spl->UnbindDevice();
  }
  CoUninitialize();
  std::lock_guard<std::mutex> hold(g_lock);
  Record("Answer|" + std::to_string(static_cast<unsigned>(hr)) + "|" + win32::Utf16ToUtf8(document));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void DisplayMessage(
    const WCHAR* printerName, const WCHAR* clientComputerName, const WCHAR* portName, std::int32_t windowsJobId,
    std::int32_t printerJobId, std::int32_t messageNumber, std::int32_t severity, const WCHAR* serviceCode,
    const WCHAR* suppliesReorderUrl, const WCHAR* suppliesReorderUrlBodyText, const WCHAR* helpUrl) {
  std::lock_guard<std::mutex> hold(g_lock);
  Record("DisplayMessage|" + Text(printerName) + "|" + Text(clientComputerName) + "|" + Text(portName) + "|" +
         std::to_string(windowsJobId) + "|" + std::to_string(printerJobId) + "|" + std::to_string(messageNumber) + "|" +
         std::to_string(severity) + "|" + Text(serviceCode) + "|" + Text(suppliesReorderUrl) + "|" +
         Text(suppliesReorderUrlBodyText) + "|" + Text(helpUrl));
  bool answer = false;
  const std::string action = ScriptValue("answer", answer);
  if (answer && printerName && portName) {
    std::lock_guard<std::mutex> threads(g_answers.lock);
    g_answers.threads.emplace_back(Answer, std::u16string(printerName), std::u16string(portName), printerJobId,
                                   messageNumber, action);
  }
}

extern "C" __attribute__((visibility("default"))) DWORD DismissMessage(LPVOID argument) {
  const auto* params = static_cast<const DismissRequest*>(argument);
  bool hold = false;
  ScriptValue("dismiss-hold", hold);
  if (hold) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, u"AsyncNotifyStub.Release");
    WaitForSingleObject(release, INFINITE);
    CloseHandle(release);
  }
  std::lock_guard<std::mutex> lock(g_lock);
  Record("DismissMessage|" + Text(params->printerName) + "|" + Text(params->clientComputerName) + "|" +
         std::to_string(params->isErrorMessageDisplayed));
  return 0;
}
