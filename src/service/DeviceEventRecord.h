// The record of a device event as the service control handler receives it: a device-interface
// record names the interface path of a USB device that arrived or was removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/WinTypes.h"

namespace usb_web_proxy {

enum class DeviceEventAction { None, Arrival, Removal };

struct DeviceInterfaceEvent {
  DeviceEventAction action = DeviceEventAction::None;
  std::u16string path;  // the record's interface path (dbcc_name)
};

// Reads the event's record from `available` bytes. An arrival or a removal-complete event with a
// device-interface record gives its action and path; any other event type, any other device type,
// no record, and a record that is shorter than its header or than a device-interface record, or
// claims more bytes than there are, give None. The path ends at its first NUL or at the end of
// the record (its stated size, bounded by `available`).
DeviceInterfaceEvent ReadDeviceInterfaceEvent(DWORD eventType, const std::uint8_t* record, std::size_t available);

// The bytes an event's record claims: its header's size field; 0 without a record.
std::size_t DeviceEventRecordSize(const void* record);

}  // namespace usb_web_proxy
