#include "PrinterUsbIds.h"

#include <string_view>

const std::array<const char*, kUsbLanIdCount + kPrintClassIdCount> kPrinterUsbIds = {
    "VID_2B4C&PID_0300", "VID_2B4C&PID_0301", "VID_2B4C&PID_0302", "VID_2B4C&PID_0303", "VID_2B4C&PID_0304",
    "VID_2B4C&PID_0310", "VID_2B4C&PID_0401", "VID_2B4C&PID_0402", "VID_2B4C&PID_0403"};
const std::array<const char16_t*, kUsbLanIdCount> kUsbLanIdsW = {
    u"VID_2B4C&PID_0300", u"VID_2B4C&PID_0301", u"VID_2B4C&PID_0302", u"VID_2B4C&PID_0303", u"VID_2B4C&PID_0304"};
const std::array<const char16_t*, kPrintClassIdCount> kPrintClassIdsW = {u"VID_2B4C&PID_0310", u"VID_2B4C&PID_0401",
                                                                         u"VID_2B4C&PID_0402", u"VID_2B4C&PID_0403"};

bool MatchesPrinterUsbId(const char* text, std::size_t length) {
  if (!text) return false;
  const std::string_view view(text, length);
  for (const char* id : kPrinterUsbIds)
    if (view.find(id) != std::string_view::npos) return true;
  return false;
}

int ClassifyDeviceId(const WCHAR* deviceId, std::size_t length) {
  if (!deviceId) return 2;
  const std::u16string_view view(deviceId, length);
  for (const char16_t* id : kUsbLanIdsW)
    if (view.find(id) != std::u16string_view::npos) return 1;
  for (const char16_t* id : kPrintClassIdsW)
    if (view.find(id) != std::u16string_view::npos) return 0;
  return 2;
}

std::optional<std::u16string> UsbInstanceFromDeviceId(const WCHAR* deviceId, std::size_t length) {
  if (!deviceId) return std::nullopt;
  const std::u16string_view view(deviceId, length);
  auto contains = [&](const char16_t* id) { return view.find(id) != std::u16string_view::npos; };
  bool found = false;
  for (const char16_t* id : kUsbLanIdsW) found = found || contains(id);
  for (const char16_t* id : kPrintClassIdsW) found = found || contains(id);
  if (!found) return std::nullopt;
  const std::size_t slash = view.find(u'\\');
  if (slash == std::u16string_view::npos || slash + 1 == view.size()) return std::nullopt;
  return std::u16string(view.substr(slash + 1));
}
