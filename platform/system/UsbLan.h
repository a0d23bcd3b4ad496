// The control device of the printers' USB-LAN network driver, "\\.\UsbLan", over the machine's
// device state (MachineState.h): the device exists while the state says the driver is present;
// its adapters are the state's USB-LAN records. Three buffered requests: reset an adapter (the
// journal records "usblan reset <n>"), the count and mask of the active adapters, and one
// adapter's 1,578-byte device-information record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "win32/Devices.h"
#include "win32/WinTypes.h"

#define CTL_CODE(DeviceType, Function, Method, Access)                                                                 \
  ((static_cast<DWORD>(DeviceType) << 16) | (static_cast<DWORD>(Access) << 14) | (static_cast<DWORD>(Function) << 2) | \
   static_cast<DWORD>(Method))
constexpr DWORD FILE_DEVICE_UNKNOWN = 0x00000022;
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD FILE_ANY_ACCESS = 0;

constexpr DWORD IOCTL_USBLAN_RESET_ADAPTER = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x403, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_USBLAN_DEVICES_ACTIVE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x404, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_USBLAN_DEVICE_INFO = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x405, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_USBLAN_RESET_ADAPTER == 0x0022100C);
static_assert(IOCTL_USBLAN_DEVICES_ACTIVE == 0x00221010);
static_assert(IOCTL_USBLAN_DEVICE_INFO == 0x00221014);

namespace sys {

// The device-information record: little-endian fields at fixed offsets.
constexpr std::size_t kUsbLanInfoSize = 1578;
constexpr std::size_t kUsbLanAdapterNumber = 0;
constexpr std::size_t kUsbLanVendor = 4;
constexpr std::size_t kUsbLanProduct = 8;
constexpr std::size_t kUsbLanDeviceIp = 12;
constexpr std::size_t kUsbLanHostIp = 16;
constexpr std::size_t kUsbLanDescriptors[3] = {20, 534, 1048};
constexpr std::size_t kUsbLanDescriptorSize = 514;  // length, type, 256 UTF-16 units

struct UsbLanDeviceInfo {
  std::uint32_t adapterNumber = 0;
  std::uint32_t vendorId = 0;
  std::uint32_t productId = 0;
  std::array<std::uint8_t, 4> deviceIp{};  // in network order, as an IPv4 address structure holds it
  std::array<std::uint8_t, 4> hostIp{};
  std::u16string strings[3];  // manufacturer, product, serial number (empty: length byte 0)
};

// Packs the record (each descriptor's length byte is 2 + 2 bytes a unit, at most 255).
std::vector<std::uint8_t> PackUsbLanRecord(const UsbLanDeviceInfo& info);

}  // namespace sys
