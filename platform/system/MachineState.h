// The state that the system layer keeps for the machine: who is logged on at the console, the
// devices and network adapters that device installation and WMI report, the records of the
// USB-LAN control device, and the program the shell opens addresses with. It lives in
// <machine root>/system/machine.json, shared by every process of the machine root (the pnputil
// program and the printer emulator change it from their own processes). Every change reads,
// changes and writes the whole state under an exclusive lock, so no change is lost.
//
// A journal (<machine root>/system/journal.txt) receives one line per action taken on a device:
// a WMI method run, a pnputil command, a device restart, a USB-LAN reset, an address opened.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sys {

// A device interface of a node: its interface class and its symbolic link path
// ("\\?\USB#VID_2B4C&PID_0310#SN1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"). It is present while
// its node is.
struct DeviceInterface {
  std::string classGuid;  // "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"
  std::string path;
};

// A device property of a node beyond the ones its record's fields give: its key (property set
// and number), its DEVPROPTYPE and its bytes.
struct DeviceProperty {
  std::string fmtid;  // "{A45C254E-DF1C-4EFD-8020-67D146A850E0}"
  std::uint32_t pid = 0;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// A device node, as device installation and pnputil know it.
struct DeviceRecord {
  std::string instanceId;    // "USB\VID_2B4C&PID_0300\SN123"
  std::string parentId;      // the parent node's instance id; empty: a child of the root node
  std::string classGuid;     // setup class, "{4D36E972-E325-11CE-BFC1-08002BE10318}" for network adapters
  std::string friendlyName;  // empty when the device has none
  std::uint32_t friendlyNameType = 1;  // its registry type (REG_SZ)
  std::string description;
  std::vector<DeviceProperty> properties;
  std::vector<std::string> hardwareIds;
  std::string manufacturer;
  std::string containerId;  // "{GUID}" of the physical device it belongs to, empty when none
  bool present = true;
  bool disconnected = false;  // listed by "pnputil /enum-devices /disconnected"
  bool problem = false;       // listed by "pnputil /enum-devices /problem"
  bool enabled = true;
  bool refuseInstallParams = false;  // SetupDiSetClassInstallParams fails for it
  std::vector<DeviceInterface> interfaces;
  std::string stream;  // a USB printer's byte stream (the Unix socket the USB Monitor opens)
  // A USB printing-class printer's hardware id as its child node gets it, from the printer's own
  // device id ("USBPRINT\CorvexaOrvanta5C17"); empty: Windows makes no child.
  std::string printClassId;
  std::string owner;   // "pid:<n>": present only while that process runs (the printer emulator)
};

// A network adapter of the MSFT_NetAdapter class. `upOn` says which action brings it up:
// "wmi" (the Enable method), "pnputil" (enabling its device), "setupapi" (restarting its
// device) or "never".
struct NetAdapterRecord {
  std::string name;
  std::string interfaceDescription;
  std::string pnpDeviceId;
  std::string driverName;
  std::int32_t status = 1;  // InterfaceOperationalStatus, 1 = up
  std::string upOn = "wmi";
  std::uint32_t enableReturnValue = 0;  // what the Enable method answers
  bool enableFails = false;             // ExecMethod itself fails
};

// One adapter of the USB-LAN control device: its 1,578-byte device-information record.
struct UsbLanAdapter {
  std::uint32_t index = 0;
  std::vector<std::uint8_t> info;
  std::string owner;  // who entered it ("emulator:<pid>"), empty for test seeds
};

// What the WMI layer is scripted to do (system/FakeWmi.h).
struct WmiScriptedValue {
  std::uint16_t type = 3;  // the VARIANT type: VT_I4 (3), VT_UI4 (19), VT_BOOL (11), VT_BSTR (8), VT_NULL (1)
  std::string value;       // decimal for the numbers, "true"/"false" for VT_BOOL
};
struct WmiScript {
  bool refuseDefault = false;               // connections to "root\default" are refused
  bool holdCreations = false;               // PutInstance creations stay running until the hold ends
  std::int32_t refuseCreations = 0;         // a failure HRESULT every creation ends with (0: none)
  std::vector<std::string> missingMethods;  // "Class.Method" that the class does not have
  // "Class.Method" -> the "ReturnValue" it answers instead of running.
  std::map<std::string, WmiScriptedValue> returnValues;
};

// A driver package in the driver store: its published INF ("oem1.inf"), the INF's own name, the
// store folder (a Windows path), the hash of its files, and the printer drivers installed from it.
struct DriverPackageRecord {
  std::string publishedName;
  std::string originalName;
  std::string storeFolder;
  std::string hash;
  std::vector<std::string> drivers;
};

// A device handle that a process holds on an interface path (CreateFileW), or a device-handle
// notification it registered on one (CM_Register_Notification): counted only while that process
// ("pid:<n>") runs, so a process that ends leaves none behind.
struct DeviceHandleEntry {
  std::string path;
  std::string owner;
  std::uint64_t id = 0;
};

// A queue the spooler makes by itself once a driver is on a USB printing-class node: the model
// (queue and driver name), the USB port, and the tick of the clock from which it is due.
struct PendingQueue {
  std::string model;
  std::string port;
  std::uint64_t dueTick = 0;
};

struct MachineState {
  std::string consoleUser;                                  // empty: nobody logged on at the console
  std::uint32_t consoleSession = 1;                         // the session the console user runs in
  std::vector<std::string> opener = {"/usr/bin/xdg-open"};  // argument vector before the address
  std::vector<DeviceRecord> devices;
  std::vector<NetAdapterRecord> adapters;
  bool usbLanPresent = false;                    // the "\\.\UsbLan" control device exists
  std::optional<std::uint32_t> usbLanMask;       // scripted active mask (else the adapters' bits)
  std::vector<std::uint32_t> usbLanFailingInfo;  // adapter indexes whose information request fails
  std::vector<UsbLanAdapter> usbLan;
  // Nodes that arrive (plugged) right after the next interface-list size query: a list that
  // grows between the size query and the fetch.
  std::vector<DeviceRecord> arriveAfterSizeQuery;
  std::uint32_t refuseNotifications = 0;  // device-notification registrations still to refuse
  // Nodes that arrive one by one, one after each device instance id list call (size or list).
  std::vector<DeviceRecord> arriveAfterIdListCall;
  std::uint32_t refuseIdListCalls = 0;    // device instance id list calls still to refuse (CR_FAILURE)
  bool refuseCimv2 = false;               // WMI connections to "ROOT\CIMV2" are refused
  WmiScript wmi;
  // The processor architecture GetNativeSystemInfo reports, as Windows names it in
  // PROCESSOR_ARCHITECTURE: "AMD64", "x86", "ARM64" or "IA64".
  std::string processor = "AMD64";
  std::string cdromDrives;  // the drive letters that are optical drives ("D")
  std::vector<DriverPackageRecord> driverPackages;
  std::vector<DeviceHandleEntry> openDevices;
  std::vector<DeviceHandleEntry> handleWatches;
  // The outcomes of the next device driver installs (DiInstallDevice), first to come first:
  // "reboot" (installed, a restart requested), "0xE0000217" (installed, its service section
  // refused), or "0x<error>" (refused, nothing installed).
  std::vector<std::string> deviceInstallOutcomes;
  std::uint32_t printQueueDelayMs = 3000;  // from a driver install on a USBPRINT node to its queue
  std::vector<PendingQueue> pendingQueues;
};

// Reads the state (a missing or unreadable file is the empty state).
MachineState ReadMachineState();
// Changes the state under the machine-wide lock and writes it back. Returns false when the state
// cannot be written.
bool UpdateMachineState(const std::function<void(MachineState&)>& change);

// Appends one line to the journal; reads it back (every line, in order).
void AppendJournal(const std::string& line);
std::vector<std::string> ReadJournal();

// The instance id of the root of the device tree.
inline constexpr char kRootDeviceId[] = "HTREE\\ROOT\\0";

// The network adapter setup class, and the USB devices' one.
inline constexpr char kNetClassGuid[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr char kUsbClassGuid[] = "{36FC9E60-C465-11CF-8056-444553540000}";
// Device interface classes: USB devices, USB printing, network adapters.
inline constexpr char kUsbDeviceInterfaceGuid[] = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
inline constexpr char kUsbPrintInterfaceGuid[] = "{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";
inline constexpr char kNetInterfaceGuid[] = "{AD498944-762F-11D0-8DCB-00C04FC3358C}";

// The symbolic link path of a node's interface: "\\?\" + the instance id with "#" for "\" + "#"
// + the interface class in lower case.
std::string InterfacePath(const std::string& instanceId, const std::string& classGuid);

// Plugs a node in (adds it, or makes a known one present, with its interfaces) and unplugs it
// (it stays as a phantom node). Each journals "device arrival <class> <path>" or "device removal
// <class> <path>" per interface, which device notifications deliver. False when the state cannot
// be written or (unplug) no node has the id.
bool PlugDevice(const DeviceRecord& device);
bool UnplugDevice(const std::string& instanceId);
// The safe removal of a present node, as the user's "eject" asks for it: the processes with
// device-handle notifications on its interfaces get the query (CM_NOTIFY_ACTION_DEVICEQUERYREMOVE)
// and answer once their callbacks returned (a process that has not answered within 30 s of real
// time, and has not ended, counts as having answered). When no process then holds a handle on
// one of the node's interfaces, the removal goes on (remove pending, then unplugged as by
// UnplugDevice: Removed); otherwise the query failed and the node stays (Vetoed).
enum class EjectResult { Removed, Vetoed, NoDevice };
EjectResult EjectDevice(const std::string& instanceId);
// The instance id of an interface path's node: "\\?\USB#VID_2B4C&PID_0310#SN1#{...}" gives
// "USB\VID_2B4C&PID_0310\SN1"; empty for a text that is no interface path.
std::string InstanceIdOfInterfacePath(const std::string& path);
// Whether a process named by an owner text ("pid:<n>") still runs.
bool OwnerRuns(const std::string& owner);

// Journals the interface events of a node that was plugged (arrival) or unplugged.
void JournalInterfaceEvents(const DeviceRecord& device, bool arrival);

// Compares ASCII letters without regard to case.
bool EqualNoCase(const std::string& a, const std::string& b);

}  // namespace sys
