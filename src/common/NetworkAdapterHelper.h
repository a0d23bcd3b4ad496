// The program's side of the printers' USB-LAN network driver: resetting an adapter, and reading
// every active adapter's IP address with the printer's USB serial number.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "RestartNetworkAdapter.h"
#include "win32/WinTypes.h"

// One device-information record of the driver, as read from its 1,578 bytes.
struct UsbLanDeviceRecord {
  DWORD adapterNumber = 0;
  DWORD vendorId = 0;
  DWORD productId = 0;
  std::uint8_t deviceIp[4] = {};
  std::uint8_t hostIp[4] = {};
  std::u16string strings[3];  // each descriptor's text: at most (length - 2) / 2 units, up to the first zero
};

// Reads a record from `size` bytes; false when there are fewer than 1,578.
bool ReadUsbLanDeviceRecord(const std::uint8_t* bytes, std::size_t size, UsbLanDeviceRecord& out);

class NetworkAdapterHelper {
 public:
  NetworkAdapterHelper();
  ~NetworkAdapterHelper();
  NetworkAdapterHelper(const NetworkAdapterHelper&) = delete;
  NetworkAdapterHelper& operator=(const NetworkAdapterHelper&) = delete;

  void ResetAdapterUsingIOCTL(DWORD adapterNumber);
  // Fills the map (serial number to IP address text); 1 when at least one address was stored.
  int GetUSBIPAddress(std::map<std::u16string, std::u16string>& addresses);

  RestartNetworkAdapter& Recovery() { return *m_recovery; }

 private:
  void Log(const char* format, ...);

  std::map<std::u16string, std::u16string> m_unused;
  std::unique_ptr<RestartNetworkAdapter> m_recovery;
  std::string m_message;
};
