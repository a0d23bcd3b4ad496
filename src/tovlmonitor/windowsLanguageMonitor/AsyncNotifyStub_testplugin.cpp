// The tests' stand-in of the notification library: exports DisplayMessage and DismissMessage and
// records every call as one line of "<machine root>/AsyncNotifyStub.txt" (UTF-8, fields
// separated by "|"), so that a test sees what the monitor handed over and in which order.
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include "NotificationMessage.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

std::mutex g_lock;  // the library's one lock, as the real one has

std::string Text(const WCHAR* text) { return text ? win32::Utf16ToUtf8(text) : std::string("(null)"); }

void Record(const std::string& line) {
  std::ofstream out(win32::MachineRoot() + "/AsyncNotifyStub.txt", std::ios::app | std::ios::binary);
  out << line << "\n";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int DisplayMessage(
    const WCHAR* printerName, const WCHAR* clientComputerName, const WCHAR* portName, std::int32_t windowsJobId,
    std::int32_t printerJobId, std::int32_t messageNumber, std::int32_t severity, const WCHAR* serviceCode,
    const WCHAR* suppliesReorderUrl, const WCHAR* suppliesReorderUrlBodyText, const WCHAR* helpUrl) {
  std::lock_guard<std::mutex> hold(g_lock);
  Record("DisplayMessage|" + Text(printerName) + "|" + Text(clientComputerName) + "|" + Text(portName) + "|" +
         std::to_string(windowsJobId) + "|" + std::to_string(printerJobId) + "|" + std::to_string(messageNumber) +
         "|" + std::to_string(severity) + "|" + Text(serviceCode) + "|" + Text(suppliesReorderUrl) + "|" +
         Text(suppliesReorderUrlBodyText) + "|" + Text(helpUrl));
  return 1;
}

extern "C" __attribute__((visibility("default"))) DWORD DismissMessage(LPVOID argument) {
  const auto* params = static_cast<const DismissMessageParams*>(argument);
  std::lock_guard<std::mutex> hold(g_lock);
  Record("DismissMessage|" + Text(params->printerName) + "|" + Text(params->clientComputerName) + "|" +
         std::to_string(params->isErrorMessage));
  return 0;
}
