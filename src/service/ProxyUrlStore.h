// The published address of a printer's local proxy: HKLM "SOFTWARE\Mirelda\UsbWebProxy\Printers\"
// + serial, value "ProxyURL" (REG_SZ) = "http://" + serial + ".localhost:" + port. Other programs
// read it to open the printer's dashboard.
#pragma once

#include <string>

#include "UsbDevice.h"
#include "win32/Registry.h"

namespace usb_web_proxy {

// True when the URL is "http://" + serial + ".localhost:" followed by nothing but a decimal
// number of 1 to 65535 as the standard integer parse reads it (leading blanks and a sign
// included).
bool ParseProxyUrlPort(const std::u16string& url, const std::u16string& serial);

class ProxyUrlStore {
 public:
  explicit ProxyUrlStore(HKEY root) : root_(root) {}
  virtual ~ProxyUrlStore() = default;
  // Writes "ProxyURL" under the device's `registryKey` (every time, also when unchanged); a
  // device without a key or a URL of another form writes nothing.
  virtual void SetProxyUrl(const UsbDevice& device, const std::string& url);
  // Deletes the device's key with everything below it; its parents stay.
  virtual void RemoveProxyUrl(const UsbDevice& device);

 private:
  HKEY root_;
};

}  // namespace usb_web_proxy
