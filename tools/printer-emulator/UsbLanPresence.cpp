/*
 * Lists the emulated printer as a USB-LAN adapter in the shared machine state and takes it off
 * again. Enter checks its input before it touches that state, then stores a packed record marked
 * with this process as owner. Remove finds the record by that owner, and entered_ makes it do
 * nothing unless an Enter succeeded.
 */
#include "UsbLanPresence.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include "system/MachineState.h"
#include "system/UsbLan.h"
#include "win32/WideText.h"

namespace emulator {

UsbLanPresence::~UsbLanPresence() { Remove(); }

bool UsbLanPresence::Enter(const std::string& serial, const std::string& address, std::string& error) {
  in_addr ip{};
  if (serial.empty() || serial.size() > 126) {
    error = "--usb-lan needs a serial number of 1 to 126 characters";
    return false;
  }
  if (::inet_pton(AF_INET, address.c_str(), &ip) != 1) {
    error = "--usb-lan needs an IPv4 address (--address)";
    return false;
  }
  sys::UsbLanDeviceInfo info;
  info.vendorId = 0x2B4C;
  info.productId = 0x0300;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(&ip), 4, info.deviceIp.begin());
  info.hostIp = {127, 0, 0, 1};
  info.strings[0] = u"Orvanta";
  info.strings[1] = u"Card Printer USB-LAN";
  info.strings[2] = win32::Utf8ToUtf16(serial);
  const bool written = sys::UpdateMachineState([&](sys::MachineState& state) {
    std::uint32_t index = 0;
    // Takes the lowest free index: with 0, 1 and 3 in use, the result is 2. It is chosen inside
    // the update that also adds the adapter.
    while (std::any_of(state.usbLan.begin(), state.usbLan.end(),
                       [&](const sys::UsbLanAdapter& a) { return a.index == index; }))
      ++index;
    info.adapterNumber = index;
    state.usbLanPresent = true;
    state.usbLan.push_back({index, sys::PackUsbLanRecord(info), ProcessOwner()});
  });
  if (!written) {
    error = "cannot enter the USB-LAN device into the machine's device state";
    return false;
  }
  entered_ = true;
  return true;
}

void UsbLanPresence::Remove() {
  if (!entered_) return;
  entered_ = false;
  sys::UpdateMachineState([](sys::MachineState& state) {
    const std::string owner = ProcessOwner();
    state.usbLan.erase(std::remove_if(state.usbLan.begin(), state.usbLan.end(),
                                      [&](const sys::UsbLanAdapter& a) { return a.owner == owner; }),
                       state.usbLan.end());
  });
}

}  // namespace emulator
