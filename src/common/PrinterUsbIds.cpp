/*
 * Recognises the maker's printers by searching device texts for fixed VID/PID patterns, and cuts
 * serial numbers out of such texts. The narrow table serves byte text; the two wide tables let the
 * classifier tell the USB-LAN function from the printing class. The ancestor search joins both
 * halves: it extracts each readable ancestor's serial, compares it and then checks the class.
 */
#include "PrinterUsbIds.h"

#include <string_view>

#include "trace/Trace.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

// Holds the same ids as the two wide tables, USB-LAN first. A new id has to go into both forms and
// the header's counts; a count larger than its list would leave null pointers for the searches to
// read.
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
  // Cuts at the first backslash, while GetSerialFromDeviceId cuts at the last:
  // "USB\VID_2B4C&PID_0310\SN1" gives "VID_2B4C&PID_0310\SN1" here and "SN1" there.
  const std::size_t slash = view.find(u'\\');
  if (slash == std::u16string_view::npos || slash + 1 == view.size()) return std::nullopt;
  return std::u16string(view.substr(slash + 1));
}

int ClassifyDeviceId(const std::u16string& text) { return ClassifyDeviceId(text.data(), text.size()); }

bool IsMakerDeviceId(const std::u16string& text) {
  for (const char16_t* id : kPrintClassIdsW)
    if (text.find(id) != std::u16string::npos) return true;
  for (const char16_t* id : kUsbLanIdsW)
    if (text.find(id) != std::u16string::npos) return true;
  return false;
}

namespace {

// The part of the path between its `index`-th and (`index` + 1)-th '#' (counting from 1).
std::optional<std::u16string> HashSeparatedPart(const std::u16string& path, int index) {
  // After the loop this is the position just behind the index-th '#'. In "A#B#SN1#C", index 2
  // gives "SN1"; in "A#B#SN1" it gives nothing, because the closing '#' is required.
  std::size_t start = std::u16string::npos;
  std::size_t at = 0;
  for (int i = 0; i < index; ++i) {
    at = path.find(u'#', i == 0 ? 0 : start);
    if (at == std::u16string::npos) return std::nullopt;
    start = at + 1;
  }
  const std::size_t end = path.find(u'#', start);
  if (end == std::u16string::npos || end == start) return std::nullopt;
  return path.substr(start, end - start);
}

}  // namespace

std::optional<std::u16string> GetDeviceIdSegment(const std::u16string& path) { return HashSeparatedPart(path, 1); }

std::optional<std::u16string> GetSerialSegment(const std::u16string& path) { return HashSeparatedPart(path, 2); }

std::optional<std::u16string> GetSerialFromDeviceId(const std::u16string& id) {
  if (!IsMakerDeviceId(id)) return std::nullopt;
  const std::size_t slash = id.rfind(u'\\');
  if (slash == std::u16string::npos || slash + 1 == id.size()) return std::nullopt;
  return id.substr(slash + 1);
}

// Starts at the parent, so the given node itself is not tested. The climb ends at a match or when
// there is no further parent.
std::optional<std::u16string> FindPrintingClassAncestor(DEVINST devnode, const std::u16string& serial) {
  DEVINST current = devnode;
  for (;;) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, current, 0) != CR_SUCCESS) return std::nullopt;
    current = parent;
    WCHAR buffer[200] = {};
    // An unreadable id skips only this ancestor: current has already moved up, so the loop goes on
    // from there.
    if (CM_Get_Device_IDW(current, buffer, 200, 0) != CR_SUCCESS) continue;
    const std::u16string id(buffer);
    const std::optional<std::u16string> ancestorSerial = GetSerialFromDeviceId(id);
    // The class must be 0, so a USB-LAN ancestor with the same serial is passed over.
    if (ancestorSerial && win32::EqualIgnoreCaseOrdinal(*ancestorSerial, serial) && ClassifyDeviceId(id) == 0) {
      TRACE_VERBOSE("FindPrintingClassAncestor: %s", win32::Utf16ToUtf8(id).c_str());
      return id;
    }
  }
}
