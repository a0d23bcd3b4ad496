// Where a printer's proxy sends its requests.
#pragma once

#include <cstdint>
#include <string>

namespace usb_web_proxy {

struct BackendTarget {
  std::string name;              // the printer's USB serial number, the host label of its proxy address
  std::string host;              // host name handed to the HTTP client ("localhost")
  std::uint16_t relayPort = 0;   // the monitor's loopback relay of the printer's USB port; 0: none yet
  std::uint16_t targetPort = 0;  // the printer's port written into each relay frame (80 or 9100)
  std::string devicePath;        // the USB device interface path of the printer
};

}  // namespace usb_web_proxy
