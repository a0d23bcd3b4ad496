/*
 * Builds the device records of the USB printer and the USB-LAN function and moves them in and out
 * of the machine's device tree together. Plug enters the driver entry, the printer and then the
 * LAN node, and undoes the earlier steps if a later one fails. Unplug and Eject reverse it, and
 * plugged_, guarded by lock_, makes repeated calls harmless.
 */
#include "UsbNodes.h"

#include <unistd.h>

#include "spooler/PortMonitors.h"

namespace emulator {

namespace {
constexpr char kPrinterNode[] = "USB\\VID_2B4C&PID_0310";
constexpr char kLanNode[] = "USB\\VID_2B4C&PID_0300";
// The hardware id the printer's own device id gives its printing-class child.
constexpr char kPrintClassId[] = "USBPRINT\\CorvexaOrvanta5C17";

// Plugs the printer's node in; as a printing-class printer, with its child and port.
bool PlugPrinter(const sys::DeviceRecord& node, bool printClass) {
  if (!printClass) return sys::PlugDevice(node);
  sys::DeviceRecord printer = node;
  printer.printClassId = kPrintClassId;
  std::u16string port;
  return spooler::PlugUsbPrinter(printer, port) == 0;
}
}  // namespace

// The serial becomes the last part of an instance id, so a backslash, which separates the parts,
// is refused along with all other characters outside the set.
bool IsUsbSerial(const std::string& serial) {
  if (serial.empty() || serial.size() > 126) return false;
  for (char c : serial) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

sys::DeviceRecord UsbPrinterNode(const std::string& serial, const std::string& stream) {
  sys::DeviceRecord d;
  d.instanceId = std::string(kPrinterNode) + "\\" + serial;
  d.classGuid = sys::kUsbClassGuid;
  d.friendlyName = "Orvanta Card Printer";
  d.description = "USB Printing Support";
  // Runs from the most specific id to the most general, the order in which Windows lists hardware
  // ids.
  d.hardwareIds = {std::string(kPrinterNode) + "&REV_0100", kPrinterNode};
  for (const char* cls : {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid})
    d.interfaces.push_back({cls, sys::InterfacePath(d.instanceId, cls)});
  d.stream = stream;
  d.owner = ProcessOwner();
  return d;
}

sys::DeviceRecord UsbLanNode(const std::string& serial) {
  sys::DeviceRecord d;
  d.instanceId = std::string(kLanNode) + "\\" + serial;
  d.classGuid = sys::kNetClassGuid;
  d.friendlyName = "Orvanta High Speed USB Connection";
  d.description = "Orvanta High Speed USB Connection";
  d.hardwareIds = {std::string(kLanNode) + "&REV_0100", kLanNode};
  for (const char* cls : {sys::kUsbDeviceInterfaceGuid, sys::kNetInterfaceGuid})
    d.interfaces.push_back({cls, sys::InterfacePath(d.instanceId, cls)});
  d.owner = ProcessOwner();
  return d;
}

UsbNodes::UsbNodes(std::string printerSerial, std::string stream, std::string lanSerial, std::string address,
                   bool printClass)
    : printerSerial_(std::move(printerSerial)),
      stream_(std::move(stream)),
      lanSerial_(std::move(lanSerial)),
      address_(std::move(address)),
      printClass_(printClass) {}

UsbNodes::~UsbNodes() { Unplug(); }

bool UsbNodes::Plug(std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (plugged_) return true;
  // An empty serial skips the step. If Enter fails, nothing has been entered yet and its own error
  // text is passed on.
  if (!lanSerial_.empty() && !lan_.Enter(lanSerial_, address_, error)) return false;
  if (!printerSerial_.empty() && !PlugPrinter(UsbPrinterNode(printerSerial_, stream_), printClass_)) {
    lan_.Remove();
    error = "cannot enter the USB printer into the machine's device tree";
    return false;
  }
  if (!lanSerial_.empty() && !sys::PlugDevice(UsbLanNode(lanSerial_))) {
    lan_.Remove();
    // The printer's node went in before this step, so it has to come out again, or a failed Plug
    // would leave half a device behind.
    if (!printerSerial_.empty()) sys::UnplugDevice(UsbPrinterNode(printerSerial_, stream_).instanceId);
    error = "cannot enter the USB-LAN function into the machine's device tree";
    return false;
  }
  plugged_ = true;
  return true;
}

void UsbNodes::Unplug() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!plugged_) return;
  // Cleared first, so a second call, such as the destructor's after an explicit Unplug, returns at
  // once.
  plugged_ = false;
  if (!printerSerial_.empty()) sys::UnplugDevice(UsbPrinterNode(printerSerial_, stream_).instanceId);
  if (!lanSerial_.empty()) {
    sys::UnplugDevice(UsbLanNode(lanSerial_).instanceId);
    lan_.Remove();
  }
}

bool UsbNodes::Eject(std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!plugged_) {
    error = "the USB device is not plugged in";
    return false;
  }
  for (const std::string* id : {&printerSerial_, &lanSerial_}) {
    if (id->empty()) continue;
    // Compares addresses, not text, so the two nodes are told apart even if both serials are the
    // same.
    const std::string node =
        id == &printerSerial_ ? UsbPrinterNode(*id, stream_).instanceId : UsbLanNode(*id).instanceId;
    // A node a process holds open stays, and so does what follows it.
    if (sys::EjectDevice(node) == sys::EjectResult::Vetoed) return false;
  }
  plugged_ = false;
  if (!lanSerial_.empty()) lan_.Remove();
  return true;
}

}  // namespace emulator
