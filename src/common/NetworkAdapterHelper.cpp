/*
 * Finds the IP addresses of printers attached through the USB LAN driver by asking its control
 * device. GetUSBIPAddress first fetches a mask of active adapters, then one fixed-size record for
 * each, which ReadUsbLanDeviceRecord decodes, and fills a map from the device's third descriptor
 * string to its address. An adapter without an address is reset through ResetAdapterUsingIOCTL and
 * left out of that result, so a caller has to ask again later to see it.
 */
#include "NetworkAdapterHelper.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <vector>

#include "common/files/LogLocations.h"
#include "common/files/TextLog.h"
#include "system/UsbLan.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Files.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

constexpr char kDeviceName[] = "\\\\.\\UsbLan";
constexpr char16_t kDeviceNameW[] = u"\\\\.\\UsbLan";
constexpr std::size_t kRecordSize = 1578;
// The descriptors are 514 bytes apart, room for 2 leading bytes and 256 units of 2 bytes.
constexpr std::size_t kDescriptorOffsets[3] = {20, 534, 1048};

DWORD Read32(const std::uint8_t* b) {
  return static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) | (static_cast<DWORD>(b[2]) << 16) |
         (static_cast<DWORD>(b[3]) << 24);
}

// A string descriptor's text: its length byte counts itself, the type byte and 2 bytes a unit;
// the text ends at the first zero unit and never runs past the descriptor's 256 units.
std::u16string DescriptorText(const std::uint8_t* d) {
  const std::size_t length = d[0];
  // A length below 2 would wrap in the unsigned subtraction, so it counts as no text. A length of
  // 10 gives (10 - 2) / 2 = 4 units, and an odd byte at the end is dropped.
  const std::size_t units = length >= 2 ? std::min<std::size_t>((length - 2) / 2, 256) : 0;
  std::u16string text;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = static_cast<char16_t>(d[2 + 2 * i] | (d[3 + 2 * i] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

// Sharing for reading and writing is needed because ResetAdapterUsingIOCTL opens the device a
// second time while GetUSBIPAddress still holds its own handle.
HANDLE OpenControlDevice() {
  return CreateFileW(kDeviceNameW, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

}  // namespace

bool ReadUsbLanDeviceRecord(const std::uint8_t* bytes, std::size_t size, UsbLanDeviceRecord& out) {
  // A short record is refused before anything is written, so the output stays as it was.
  if (!bytes || size < kRecordSize) return false;
  out.adapterNumber = Read32(bytes);
  out.vendorId = Read32(bytes + 4);
  out.productId = Read32(bytes + 8);
  // The addresses are copied as bytes, not turned into numbers, because inet_ntop expects them in
  // network order.
  std::copy(bytes + 12, bytes + 16, out.deviceIp);
  std::copy(bytes + 16, bytes + 20, out.hostIp);
  for (int i = 0; i < 3; ++i) out.strings[i] = DescriptorText(bytes + kDescriptorOffsets[i]);
  return true;
}

NetworkAdapterHelper::NetworkAdapterHelper() : m_recovery(std::make_unique<RestartNetworkAdapter>()) {}

NetworkAdapterHelper::~NetworkAdapterHelper() = default;

void NetworkAdapterHelper::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteUsbLogMessage(m_message, format, args);
  va_end(args);
}

void NetworkAdapterHelper::ResetAdapterUsingIOCTL(DWORD adapterNumber) {
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) {
    Log("ResetAdapterUsingIOCTL: CreateFile failed adapterNumber: %d %s: %x", adapterNumber, kDeviceName,
        GetLastError());
    return;
  }
  DWORD returned = 0;
  if (DeviceIoControl(device, IOCTL_USBLAN_RESET_ADAPTER, &adapterNumber, sizeof adapterNumber, nullptr, 0, &returned,
                      nullptr)) {
    Log("ResetAdapterUsingIOCTL: DeviceIoControl success adapterNumber: %d", adapterNumber);
    // Blocks the calling thread for 10 seconds after a successful reset; a failed one returns at
    // once.
    Sleep(10000);
  } else {
    Log("ResetAdapterUsingIOCTL: DeviceIoControl failed %s: %d adapterNumber: %d", kDeviceName, GetLastError(),
        adapterNumber);
  }
  CloseHandle(device);
}

// Returns 1 when at least one address was found, otherwise 0. The map is emptied first, so a
// failure to open or query the device leaves no old addresses in it. The call can be slow: each
// active adapter without an address adds the 10-second wait of a successful reset.
int NetworkAdapterHelper::GetUSBIPAddress(std::map<std::u16string, std::u16string>& addresses) {
  addresses.clear();
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) {
    Log("GetUSBIPAddress: CreateFile failed %s: %x", kDeviceName, GetLastError());
    return 0;
  }
  std::uint8_t active[8] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(device, IOCTL_USBLAN_DEVICES_ACTIVE, nullptr, 0, active, sizeof active, &returned, nullptr)) {
    Log("GetUSBIPAddress: DeviceIoControl failed %x", GetLastError());
    CloseHandle(device);
    return 0;
  }
  const DWORD count = Read32(active);
  const DWORD mask = Read32(active + 4);
  Log("GetUSBIPAddress: IOCTL_USBLAN_DEVICES_ACTIVE: activeDevices: %d mask: %x br: %d", count, mask, returned);
  int result = 0;
  std::vector<std::uint8_t> record(kRecordSize);
  // The adapter number is the bit's position: a mask of 0x5 asks for adapters 0 and 2. The loop
  // follows the mask; the reported count is only logged.
  for (DWORD n = 0; n < 16; ++n) {
    if (!(mask & (1u << n))) continue;
    // The buffer is reused, so it is cleared to keep one adapter's strings from showing up in the
    // next one's record if the driver fills only part of it.
    std::fill(record.begin(), record.end(), 0);
    if (!DeviceIoControl(device, IOCTL_USBLAN_DEVICE_INFO, &n, sizeof n, record.data(), kRecordSize, &returned,
                         nullptr)) {
      // The addresses found so far stay valid: report them.
      Log("GetUSBIPAddress: DeviceIoControl failed %x", GetLastError());
      break;
    }
    UsbLanDeviceRecord info;
    ReadUsbLanDeviceRecord(record.data(), record.size(), info);
    const DWORD deviceIp = Read32(info.deviceIp);
    const DWORD hostIp = Read32(info.hostIp);
    Log("GetUSBIPAddress: IOCTL_USBLAN_DEVICE_INFO:[%d] idVendor: %4x idProduct: %4x devIP: %8x hostIp: %8x",
        info.adapterNumber, info.vendorId, info.productId, deviceIp, hostIp);
    TRACE_VERBOSE(u"GetUSBIPAddress: strings '%s' '%s' '%s'", info.strings[0].c_str(), info.strings[1].c_str(),
                  info.strings[2].c_str());
    if (deviceIp == 0) {
      Log("GetUSBIPAddress: Call ResetAdapterUsingIOCTL for deviceInfo.adapterNumber[%d]", info.adapterNumber);
      ResetAdapterUsingIOCTL(info.adapterNumber);
      continue;
    }
    // The third string is the map's key, so a device without it cannot be reported even if it has
    // an address.
    if (record[kDescriptorOffsets[2]] == 0 || info.strings[2].empty()) continue;
    char text[256] = {};
    if (!inet_ntop(AF_INET, info.deviceIp, text, sizeof text)) {
      Log("GetUSBIPAddress: InetNtopW(): %d", errno);
      continue;
    }
    const std::u16string address = win32::Utf8ToUtf16(text);
    // If two devices give the same string, emplace keeps the address of the lower adapter number.
    addresses.emplace(info.strings[2], address);
    Log("GetUSBIPAddress: InetNtopW(): iSerialNumber: %ws IPAddress: %ws", info.strings[2].c_str(), address.c_str());
    result = 1;
  }
  CloseHandle(device);
  return result;
}
