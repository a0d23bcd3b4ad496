/*
 * Turns the raw bytes of a device broadcast into an action and a path, using the header's size
 * field as a bound only after comparing it with the bytes available. Fields are copied out by
 * offset, so the buffer needs no particular alignment. The action is set last, which leaves None
 * and an empty path on every early return.
 */
#include "DeviceEventRecord.h"

#include <cstring>

#include "system/Dbt.h"

namespace usb_web_proxy {

namespace {

constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);

DWORD ReadDword(const std::uint8_t* at) {
  DWORD value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

std::size_t DeviceEventRecordSize(const void* record) {
  if (!record) return 0;
  return ReadDword(static_cast<const std::uint8_t*>(record) + offsetof(DEV_BROADCAST_HDR, dbch_size));
}

DeviceInterfaceEvent ReadDeviceInterfaceEvent(DWORD eventType, const std::uint8_t* record, std::size_t available) {
  DeviceInterfaceEvent event;
  if (eventType != DBT_DEVICEARRIVAL && eventType != DBT_DEVICEREMOVECOMPLETE) return event;
  if (!record || available < sizeof(DEV_BROADCAST_HDR)) return event;
  const std::size_t size = ReadDword(record + offsetof(DEV_BROADCAST_HDR, dbch_size));
  if (size > available || size < kNameOffset) return event;
  if (ReadDword(record + offsetof(DEV_BROADCAST_HDR, dbch_devicetype)) != DBT_DEVTYP_DEVICEINTERFACE) return event;
  // Needs both bytes of a unit: with the name at 28 and a size of 31, it reads 28 and 29 and stops
  // at 30.
  for (std::size_t at = kNameOffset; at + 1 < size; at += 2) {
    const auto unit = static_cast<char16_t>(record[at] | (record[at + 1] << 8));
    if (unit == u'\0') break;
    event.path.push_back(unit);
  }
  event.action = eventType == DBT_DEVICEARRIVAL ? DeviceEventAction::Arrival : DeviceEventAction::Removal;
  return event;
}

}  // namespace usb_web_proxy
