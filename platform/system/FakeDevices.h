// Test double of the machine's devices for other layers' and the product's tests: seeds the
// console user, network adapters with their device nodes, plain device nodes and USB-LAN
// adapters in the test's own machine root, scripts refusals, and reads the journal of what was
// done to them. The state is the real one, so code under test goes through the ordinary calls.
#pragma once

#include <string>
#include <vector>

#include "system/MachineState.h"
#include "system/UsbLan.h"

namespace sys {

// Logs `user` on at the console (empty: nobody logged on).
inline void SetConsoleUser(const std::string& user, std::uint32_t session = 1) {
  UpdateMachineState([&](MachineState& s) {
    s.consoleUser = user;
    s.consoleSession = session;
  });
}

// The program (and its first arguments) the shell opens addresses with.
inline void SetOpener(const std::vector<std::string>& opener) {
  UpdateMachineState([&](MachineState& s) { s.opener = opener; });
}

// A USB-LAN network adapter of the printers' driver, with its device node in the network class.
struct FakeAdapter {
  std::string name;
  std::string description;
  std::string pnpDeviceId;
  std::int32_t status = 1;
  std::string upOn = "wmi";  // "wmi", "pnputil", "setupapi" or "never"
  std::string driverName = "vlq07bdblan.sys";
  std::uint32_t enableReturnValue = 0;
};

inline void AddFakeAdapter(const FakeAdapter& a) {
  UpdateMachineState([&](MachineState& s) {
    NetAdapterRecord r;
    r.name = a.name;
    r.interfaceDescription = a.description;
    r.pnpDeviceId = a.pnpDeviceId;
    r.driverName = a.driverName;
    r.status = a.status;
    r.upOn = a.upOn;
    r.enableReturnValue = a.enableReturnValue;
    s.adapters.push_back(r);
    DeviceRecord d;
    d.instanceId = a.pnpDeviceId;
    d.classGuid = kNetClassGuid;
    d.friendlyName = a.description;
    d.description = a.description;
    d.enabled = a.status == 1;
    d.problem = a.status != 1;
    s.devices.push_back(d);
  });
}

// A device node of another class than network adapters (a printer's USB function, ...).
inline DeviceRecord FakeDevice(std::string instanceId, std::string description) {
  DeviceRecord d;
  d.instanceId = std::move(instanceId);
  d.description = std::move(description);
  return d;
}

inline void AddFakeDevice(const DeviceRecord& d) {
  UpdateMachineState([&](MachineState& s) { s.devices.push_back(d); });
}

// A USB node: its instance id ("USB\\VID_2B4C&PID_0310\\SN1"), hardware ids, friendly name,
// the interfaces of the given classes and the byte stream of a USB printer.
inline DeviceRecord FakeUsbNode(const std::string& instanceId, std::vector<std::string> hardwareIds,
                                const std::string& friendlyName, const std::vector<std::string>& interfaceClasses,
                                const std::string& stream = "") {
  DeviceRecord d;
  d.instanceId = instanceId;
  d.classGuid = kUsbClassGuid;
  d.friendlyName = friendlyName;
  d.description = friendlyName;
  d.hardwareIds = std::move(hardwareIds);
  for (const std::string& c : interfaceClasses) d.interfaces.push_back({c, InterfacePath(instanceId, c)});
  d.stream = stream;
  return d;
}

// Plugs a node in, unplugs it (see MachineState.h); both deliver device notifications.
inline bool PlugFakeDevice(const DeviceRecord& d) { return PlugDevice(d); }
inline bool UnplugFakeDevice(const std::string& instanceId) { return UnplugDevice(instanceId); }

// The node arrives right after the next interface-list size query, so the fetch that follows
// finds a longer list than the size said.
inline void GrowInterfaceListBetweenCalls(const DeviceRecord& d) {
  UpdateMachineState([&](MachineState& s) { s.arriveAfterSizeQuery.push_back(d); });
}

// The nodes arrive one by one, one right after each device instance id list call (size query or
// list fetch) that follows, so every fetch finds a longer list than the call before said.
inline void GrowIdListAfterEachCall(const std::vector<DeviceRecord>& nodes) {
  UpdateMachineState([&](MachineState& s) {
    for (const DeviceRecord& d : nodes) s.arriveAfterIdListCall.push_back(d);
  });
}

// The next `count` device instance id list calls (size query or list fetch) fail with CR_FAILURE.
inline void RefuseIdListCalls(std::uint32_t count) {
  UpdateMachineState([&](MachineState& s) { s.refuseIdListCalls = count; });
}

// A node of the tree under `parentId` (empty: under the root).
inline DeviceRecord FakeChildNode(std::string instanceId, std::string parentId, bool present = true) {
  DeviceRecord d;
  d.instanceId = std::move(instanceId);
  d.parentId = std::move(parentId);
  d.present = present;
  return d;
}

// Whether a node with the instance id (letters compared without case) is in the machine's devices.
inline bool HasFakeDevice(const std::string& instanceId) {
  for (const DeviceRecord& d : ReadMachineState().devices)
    if (EqualNoCase(d.instanceId, instanceId)) return true;
  return false;
}

// The next `count` device-notification registrations of any process are refused.
inline void RefuseNotificationRegistrations(std::uint32_t count) {
  UpdateMachineState([&](MachineState& s) { s.refuseNotifications = count; });
}

// WMI connections of any process to "ROOT\CIMV2" are refused (WBEM_E_ACCESS_DENIED), or served again.
// The machine's processor architecture as Windows names it ("AMD64", "x86", "IA64", "ARM64").
inline void SetProcessorArchitecture(const std::string& name) {
  UpdateMachineState([&](MachineState& s) { s.processor = name; });
}

// The drive letters that are optical drives ("D"; "" for none). A drive's files are the machine
// root's folder of its letter ("<root>/d").
inline void SetCdromDrives(const std::string& letters) {
  UpdateMachineState([&](MachineState& s) { s.cdromDrives = letters; });
}

inline void RefuseCimv2Connection(bool refuse = true) {
  UpdateMachineState([&](MachineState& s) { s.refuseCimv2 = refuse; });
}

inline std::int32_t FakeAdapterStatus(const std::string& name) {
  for (const NetAdapterRecord& a : ReadMachineState().adapters)
    if (a.name == name) return a.status;
  return -1;
}

// Enters an adapter of the USB-LAN control device (and makes the device present).
inline void AddFakeUsbLanAdapter(std::uint32_t index, const UsbLanDeviceInfo& info) {
  UpdateMachineState([&](MachineState& s) {
    s.usbLanPresent = true;
    s.usbLan.push_back({index, PackUsbLanRecord(info), ""});
  });
}

// Enters a raw record (any bytes) as adapter `index`.
inline void AddRawUsbLanAdapter(std::uint32_t index, const std::vector<std::uint8_t>& record) {
  UpdateMachineState([&](MachineState& s) {
    s.usbLanPresent = true;
    s.usbLan.push_back({index, record, ""});
  });
}

inline void ScriptUsbLan(bool present, std::optional<std::uint32_t> mask = std::nullopt,
                         std::vector<std::uint32_t> failingInfo = {}) {
  UpdateMachineState([&](MachineState& s) {
    s.usbLanPresent = present;
    s.usbLanMask = mask;
    s.usbLanFailingInfo = failingInfo;
  });
}

// The outcomes of the next device driver installs (DiInstallDevice): "reboot", "0xE0000217" or
// "0x<error>" (see MachineState.h).
inline void ScriptDeviceInstalls(const std::vector<std::string>& outcomes) {
  UpdateMachineState([&](MachineState& s) { s.deviceInstallOutcomes = outcomes; });
}

// The time from a driver install on a printing-class node to the spooler's own queue for it.
inline void SetPrintQueueDelay(std::uint32_t milliseconds) {
  UpdateMachineState([&](MachineState& s) { s.printQueueDelayMs = milliseconds; });
}

// A USB printing-class printer as Windows shows it ("USB\VID_2B4C&PID_0310\<serial>"): its
// USB device and printing interfaces, its stream, and the hardware id of its printing-class child.
inline DeviceRecord FakePrintingClassPrinter(const std::string& serial, const std::string& printClassId,
                                             const std::string& stream = "usb.sock") {
  DeviceRecord d = FakeUsbNode("USB\\VID_2B4C&PID_0310\\" + serial, {"USB\\VID_2B4C&PID_0310"}, "Orvanta Card Printer",
                               {kUsbDeviceInterfaceGuid, kUsbPrintInterfaceGuid}, stream);
  d.printClassId = printClassId;
  return d;
}

inline std::vector<std::string> JournalLines() { return ReadJournal(); }

}  // namespace sys
