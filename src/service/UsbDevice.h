// One USB printer as the printer discovery reports it, the filter of wanted USB ids, and the
// abstract enumerator whose seven callbacks tell the printer router what changed.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace usb_web_proxy {

// Every text is UTF-8.
struct UsbDevice {
  std::string devicePath;   // the device interface path (or a USB Monitor port's "Device Path")
  std::string registryKey;  // "SOFTWARE\Mirelda\UsbWebProxy\Printers\" + serial, or empty
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string serial;  // the last component of the device instance id
  bool online = false;
  std::uint16_t port = 0;  // the monitor's relay port ("SimpleCommPort"), 0 when none is known
  bool proxyDisabled = false;
};

// 0 in a field means "any".
struct UsbId {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  auto operator<=>(const UsbId&) const = default;
};

// An empty filter lets every device through.
using UsbIdFilter = std::set<UsbId>;

// The key under HKEY_LOCAL_MACHINE of the printers' published proxy addresses.
inline constexpr char kProxyUrlKeyPrefix[] = "SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\";

class UsbDeviceEnumerator {
 public:
  using Callback = std::function<void(const UsbDevice&)>;

  explicit UsbDeviceEnumerator(UsbIdFilter filter) : filter(std::move(filter)) {}
  UsbDeviceEnumerator(const UsbDeviceEnumerator&) = delete;
  UsbDeviceEnumerator& operator=(const UsbDeviceEnumerator&) = delete;
  virtual ~UsbDeviceEnumerator() = default;  // members go in reverse order: slot 6 first, the filter last

  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual std::vector<UsbDevice> Enumerate() = 0;
  virtual std::string FindPrinterName(const std::string& devicePath) = 0;

  bool MatchesFilter(const UsbDevice& device) const;

  UsbIdFilter filter;
  // Assigned by the owner before Start; emptied by Stop.
  Callback onDeviceArrived;
  Callback onDeviceRemoved;
  Callback onPortConfigured;
  Callback onPortRemoved;
  Callback onRelayPortChanged;
  Callback onProxyDisabled;
  Callback onProxyEnabled;
};

// The record of a device interface path: ids, serial and key from the device tree; fields whose
// step fails stay empty.
UsbDevice GetUsbDeviceInfo(const std::u16string& devicePath, bool online);

// The vid and pid of the first hardware id holding both "VID_" and "PID_" (each read as
// hexadecimal up to its first other character, kept in 16 bits); false when none holds both.
bool ParseHardwareIds(const std::vector<std::u16string>& hardwareIds, std::uint16_t& vid, std::uint16_t& pid);
// The text after the last backslash of a device id; empty without a backslash.
std::u16string SerialFromDeviceId(const std::u16string& deviceId);

// The text form of the traces.
std::string UsbDeviceToString(const UsbDevice& device);

}  // namespace usb_web_proxy
