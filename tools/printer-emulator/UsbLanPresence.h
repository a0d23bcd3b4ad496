// The emulated printer attached as a USB-LAN network device: while it runs, the machine's
// USB-LAN control device lists it with its serial number and its IPv4 address.
#pragma once

#include <unistd.h>

#include <string>

namespace emulator {

// The owner of the device records this process makes: they count as gone once it ends.
inline std::string ProcessOwner() { return "pid:" + std::to_string(::getpid()); }

class UsbLanPresence {
 public:
  UsbLanPresence() = default;
  ~UsbLanPresence();
  UsbLanPresence(const UsbLanPresence&) = delete;
  UsbLanPresence& operator=(const UsbLanPresence&) = delete;

  // Enters the printer (serial number, dotted IPv4 address) as the lowest free adapter index.
  bool Enter(const std::string& serial, const std::string& address, std::string& error);
  // Removes it again (also done by the destructor).
  void Remove();

 private:
  bool entered_ = false;
};

}  // namespace emulator
