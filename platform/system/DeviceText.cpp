/*
 * Turns GUIDs, string lists and device records into the text and byte forms that the device calls
 * hand out. NodeProperties builds on the others: texts go through StringProperty, and the
 * container id is parsed by GuidOf and stored as raw GUID bytes. Results depend only on the
 * arguments, as no state is kept.
 */
#include "system/DeviceText.h"

#include <cstring>

#include "com/ComBase.h"
#include "system/cfgmgr32.h"
#include "win32/WideText.h"

namespace sys {

std::string GuidText(const GUID& guid) {
  // Braced GUID text takes 38 characters and a null, so 40 is enough.
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return win32::Utf16ToUtf8(text);
}

GUID GuidOf(const std::string& text) {
  GUID guid{};
  if (FAILED(CLSIDFromString(win32::Utf8ToUtf16(text).c_str(), &guid))) return GUID{};
  return guid;
}

std::u16string MultiString(const std::vector<std::string>& strings) {
  std::u16string value;
  // "A" and "BC" give A, NUL, B, C, NUL, NUL; an empty list gives a single NUL.
  for (const std::string& s : strings) value += win32::Utf8ToUtf16(s) + u'\0';
  value += u'\0';
  return value;
}

DeviceProperty StringProperty(const GUID& fmtid, std::uint32_t pid, const std::string& value) {
  const std::u16string wide = win32::Utf8ToUtf16(value) + u'\0';
  DeviceProperty p{GuidText(fmtid), pid, DEVPROP_TYPE_STRING, {}};
  // Sizes are in bytes: "AB" with its null takes 6.
  p.data.resize(wide.size() * sizeof(WCHAR));
  std::memcpy(p.data.data(), wide.data(), p.data.size());
  return p;
}

std::vector<DeviceProperty> NodeProperties(const DeviceRecord& d) {
  std::vector<DeviceProperty> list;
  const auto text = [&](const DEVPROPKEY& key, const std::string& value) {
    if (!value.empty()) list.push_back(StringProperty(key.fmtid, key.pid, value));
  };
  text(DEVPKEY_Device_DeviceDesc, d.description);
  text(DEVPKEY_Device_Manufacturer, d.manufacturer);
  text(DEVPKEY_Device_FriendlyName, d.friendlyName);
  if (!d.containerId.empty()) {
    const GUID container = GuidOf(d.containerId);
    DeviceProperty p{GuidText(DEVPKEY_Device_ContainerId.fmtid), DEVPKEY_Device_ContainerId.pid, DEVPROP_TYPE_GUID, {}};
    p.data.resize(sizeof(GUID));
    std::memcpy(p.data.data(), &container, sizeof(GUID));
    list.push_back(p);
  }
  text(DEVPKEY_Device_Parent, d.parentId);
  for (const DeviceProperty& p : d.properties) list.push_back(p);
  return list;
}

}  // namespace sys
