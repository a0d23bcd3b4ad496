// The emulated printer as device nodes of the machine's device tree, while it runs:
//   a USB printer (--usb-printer SERIAL, over the --usb-socket stream): node
//     "USB\VID_2B4C&PID_0310\SERIAL" with hardware ids "USB\VID_2B4C&PID_0310&REV_0100" and
//     "USB\VID_2B4C&PID_0310", its USB device and USB printing interfaces, a friendly name, and
//     the stream the USB Monitor opens;
//   a USB-LAN function (--usb-lan SERIAL): node "USB\VID_2B4C&PID_0300\SERIAL" in the network
//     class, friendly name "Orvanta High Speed USB Connection", its USB device and network adapter
//     interfaces, and its adapter of the USB-LAN driver (UsbLanPresence.h).
// Unplugging (the fault mode "usbUnplug", the control action "eject" when no process vetoes it,
// and stopping) leaves phantom nodes and removes the
// USB-LAN driver entry; plugging again ("replug": the mode cleared) makes them present and enters
// it again. Each change delivers device notifications. The nodes belong to the emulator's process:
// killed, it leaves them phantom.
#pragma once

#include <mutex>
#include <string>

#include "UsbLanPresence.h"
#include "system/MachineState.h"

namespace emulator {

// The nodes' own texts.
sys::DeviceRecord UsbPrinterNode(const std::string& serial, const std::string& stream);
sys::DeviceRecord UsbLanNode(const std::string& serial);

// Whether a serial number can be part of a device instance id (1 to 126 letters, digits, "-",
// "_" or ".").
bool IsUsbSerial(const std::string& serial);

class UsbNodes {
 public:
  // Empty serials: that node is not there. `address`: the printer's IPv4 address for the USB-LAN
  // driver entry.
  UsbNodes(std::string printerSerial, std::string stream, std::string lanSerial, std::string address);
  ~UsbNodes();
  UsbNodes(const UsbNodes&) = delete;
  UsbNodes& operator=(const UsbNodes&) = delete;

  bool Plug(std::string& error);
  void Unplug();
  // The safe removal of the plugged nodes (sys::EjectDevice), the printer's first: true when all
  // went (as unplugged); false when one was vetoed (it stays, with `error` empty) or nothing is
  // plugged (with an error).
  bool Eject(std::string& error);

 private:
  const std::string printerSerial_, stream_, lanSerial_, address_;
  std::mutex lock_;  // the control interface's threads and Stop change the nodes
  UsbLanPresence lan_;
  bool plugged_ = false;
};

}  // namespace emulator
