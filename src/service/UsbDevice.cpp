/*
 * Builds the record of a USB device from its interface path and provides the filter test and the
 * trace text for such records. GetUsbDeviceInfo goes from the path to the instance id, from there
 * to the device node, and reads the node's device id and hardware ids, which SerialFromDeviceId
 * and ParseHardwareIds turn into serial, vid and pid. When the node cannot be reached, the record
 * is returned as filled so far, so a caller learns of a failure from empty fields and not from an
 * error. The functions share no state between calls.
 */
#include "UsbDevice.h"

#include <cstdio>

#include "common/text/StringRoutines.h"
#include "system/SetupAPI.h"
#include "system/cfgmgr32.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace usb_web_proxy {

namespace {

// Counted in characters, not bytes, as the calls that fill the id arrays expect.
constexpr DWORD kIdLength = 200;

// The hexadecimal number at the start of `text`, up to its first other character, in 16 bits.
std::uint16_t ReadHex(std::u16string_view text) {
  std::uint32_t value = 0;
  for (char16_t c : text) {
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      break;
    // Each digit shifts the earlier ones up by four bits and the mask drops what passes 16 bits,
    // so the last four digits remain: "123456" gives 0x3456. Text without a leading digit gives 0.
    value = ((value << 4) | static_cast<std::uint32_t>(digit)) & 0xFFFFu;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// The zero wildcard works only on the filter's side: a device whose ids could not be read has vid
// 0 and does not pass a filter that names a vendor.
bool UsbDeviceEnumerator::MatchesFilter(const UsbDevice& device) const {
  if (filter.empty()) return true;
  for (const UsbId& id : filter)
    if ((id.vid == 0 || id.vid == device.vid) && (id.pid == 0 || id.pid == device.pid)) return true;
  return false;
}

bool ParseHardwareIds(const std::vector<std::u16string>& hardwareIds, std::uint16_t& vid, std::uint16_t& pid) {
  for (const std::u16string& id : hardwareIds) {
    if (id.size() < 4) continue;
    std::size_t v = id.find(u"VID_");
    std::size_t p = id.find(u"PID_");
    // Both marks must stand in the same id, in either order and in upper case; otherwise the next
    // id is tried. When no id qualifies, vid and pid keep the values the caller gave them.
    if (v == std::u16string::npos || p == std::u16string::npos) continue;
    vid = ReadHex(std::u16string_view(id).substr(v + 4));
    pid = ReadHex(std::u16string_view(id).substr(p + 4));
    return true;
  }
  return false;
}

std::u16string SerialFromDeviceId(const std::u16string& deviceId) {
  // "USB\VID_2B4C&PID_0310\SN1" gives "SN1"; an id ending in a backslash gives an empty serial.
  std::size_t slash = deviceId.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : deviceId.substr(slash + 1);
}

UsbDevice GetUsbDeviceInfo(const std::u16string& devicePath, bool online) {
  UsbDevice device;
  // Path and state are set before any call that can fail, so every early return still carries
  // them.
  device.devicePath = win32::Utf16ToUtf8(devicePath);
  device.online = online;

  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE || set == nullptr) {
    TRACE_ERROR("SetupDiCreateDeviceInfoList failed: %u", GetLastError());
    return device;
  }
  // Frees the set on every return from here on, the early ones included.
  struct SetCloser {
    HDEVINFO set;
    ~SetCloser() { SetupDiDestroyDeviceInfoList(set); }
  } closer{set};

  SP_DEVICE_INTERFACE_DATA interfaceData{};
  // SetupAPI checks this size to recognise the structure's layout and refuses the call when it is
  // not set.
  interfaceData.cbSize = sizeof interfaceData;
  if (!SetupDiOpenDeviceInterfaceW(set, devicePath.c_str(), 0, &interfaceData)) {
    TRACE_WARNING("device interface \"%s\" does not open: %u", device.devicePath.c_str(), GetLastError());
    return device;
  }
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  // Only the device's information record is wanted; the size answer itself does not matter.
  SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, nullptr, &info);

  WCHAR instanceId[kIdLength] = {};
  if (!SetupDiGetDeviceInstanceIdW(set, &info, instanceId, kIdLength, nullptr)) {
    TRACE_WARNING("no instance id for \"%s\": %u", device.devicePath.c_str(), GetLastError());
    return device;
  }
  DEVINST node = 0;
  CONFIGRET cr = CM_Locate_DevNodeW(&node, instanceId, CM_LOCATE_DEVNODE_NORMAL);
  // The normal search finds only devices that are present. The phantom search also finds an
  // unplugged one, so its serial and ids can still be read after removal.
  if (cr != CR_SUCCESS) cr = CM_Locate_DevNodeW(&node, instanceId, CM_LOCATE_DEVNODE_PHANTOM);
  if (cr != CR_SUCCESS) {
    TRACE_WARNING("device node \"%s\" not found: 0x%X", win32::Utf16ToUtf8(instanceId).c_str(), cr);
    return device;
  }

  WCHAR deviceId[kIdLength] = {};
  if (CM_Get_Device_IDW(node, deviceId, kIdLength, 0) == CR_SUCCESS) {
    std::u16string serial = SerialFromDeviceId(deviceId);
    device.serial = win32::Utf16ToUtf8(serial);
  }
  // Without a serial the key stays empty, as the prefix alone would name the parent of all
  // printers' keys.
  if (!device.serial.empty() && device.serial.find('\\') == std::string::npos)
    device.registryKey = kProxyUrlKeyPrefix + device.serial;

  ULONG size = 0;
  ULONG type = 0;
  // Called without a buffer to learn the size, so "buffer too small" is the answer hoped for here.
  cr = CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_HARDWAREID, &type, nullptr, &size, 0);
  if (cr == CR_BUFFER_SMALL && size > 0) {
    // The size is in bytes: 100 bytes need 50 characters. The two extra zero characters end the
    // list even if the stored data lacks its terminators.
    std::vector<char16_t> buffer(size / sizeof(char16_t) + 2, u'\0');
    if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_HARDWAREID, &type, buffer.data(), &size, 0) == CR_SUCCESS) {
      std::vector<std::u16string> ids;
      // The ids lie one after another, each with its own terminator, and an empty one ends the
      // list. The step uses the id just added: its length plus one leads to the next.
      for (const char16_t* p = buffer.data(); *p != u'\0'; p += ids.back().size() + 1) ids.emplace_back(p);
      ParseHardwareIds(ids, device.vid, device.pid);
    }
  } else {
    TRACE_WARNING("no hardware ids for \"%s\": 0x%X", win32::Utf16ToUtf8(instanceId).c_str(), cr);
  }
  return device;
}

// The registry key and the proxyDisabled flag are not part of the text, so two records with equal
// texts may still differ in them.
std::string UsbDeviceToString(const UsbDevice& device) {
  char numbers[64];
  std::string text = "UsbDevice{devicePath=\"" + device.devicePath + "\"";
  // At most 24 characters are written, as in ", vid=0xffff, pid=0xffff", so the buffer cannot cut
  // them off.
  std::snprintf(numbers, sizeof numbers, ", vid=0x%x, pid=0x%x", device.vid, device.pid);
  text += numbers;
  text += ", serial=\"" + device.serial + "\", online=" + (device.online ? "true" : "false");
  text += ", port=" + std::to_string(device.port) + "}";
  return text;
}

}  // namespace usb_web_proxy
