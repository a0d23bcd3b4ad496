/*
 * Turns changes under the USB Monitor ports key and USB device events into callbacks that carry a
 * UsbDevice record. Start registers the device notification, announces the configured ports on the
 * calling thread, then runs two watcher threads: one follows port keys that come and go, the other
 * the relay port and proxy switch inside them. Both threads and the device events share `devices`,
 * keyed by device path and guarded by `devicesMutex`, which is released before a callback runs.
 * Callbacks must be set before Start, since the threads read them without a lock; Stop clears them
 * after joining the threads.
 */
#include "WindowsUsbDeviceEnumerator.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "common/text/StringRoutines.h"
#include "spooler/winspool.h"
#include "system/cfgmgr32.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Registry.h"
#include "win32/Wait.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace usb_web_proxy {

namespace {

// GUID_DEVINTERFACE_USB_DEVICE {A5DCBF10-6530-11D2-901F-00C04FB951ED}
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// A registry key name has at most 255 characters, so 256 holds the longest one with its NUL.
constexpr DWORD kSubkeyNameLength = 256;

// Closes a registry key at the end of a scope.
struct KeyCloser {
  // Null means there is nothing to close, so the result of a failed OpenForReading can be held
  // here and tested afterwards.
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key) RegCloseKey(key);
  }
};

// Gives null for every failure, so a missing key and a refused one look alike to the callers. An
// open key belongs to the caller, which holds it in a KeyCloser.
HKEY OpenForReading(const std::u16string& path) {
  HKEY key = nullptr;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS ? key : nullptr;
}

// "Device Path": REG_SZ or REG_EXPAND_SZ of at least 2 bytes, of even size, ending with a NUL;
// empty otherwise.
std::u16string ReadDevicePathValue(HKEY key, const std::string& where) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS e = RegQueryValueExW(key, u"Device Path", nullptr, &type, nullptr, &size);
  if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size < 2) {
    TRACE_WARNING("port \"%s\": no usable \"Device Path\" (error %u, type %u, %u bytes)", where.c_str(),
                  static_cast<unsigned>(e), type, size);
    return {};
  }
  // The first query gave only type and size. The value can change before this second one, so
  // everything is checked again; a value that has grown makes the query fail and counts as
  // unreadable.
  std::vector<BYTE> bytes(size);
  e = RegQueryValueExW(key, u"Device Path", nullptr, &type, bytes.data(), &size);
  // The size tests come before the two byte tests, because `size - 2` is a valid index only from 2
  // bytes up.
  if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size < 2 || size % 2 != 0 ||
      bytes[size - 1] != 0 || bytes[size - 2] != 0) {
    TRACE_WARNING("port \"%s\": unreadable \"Device Path\" (error %u, type %u, %u bytes)", where.c_str(),
                  static_cast<unsigned>(e), type, size);
    return {};
  }
  // Leaves out the closing NUL: 10 bytes are 5 UTF-16 units, which give a path of 4.
  std::u16string path(size / 2 - 1, u'\0');
  std::memcpy(path.data(), bytes.data(), path.size() * 2);
  return path;
}

// A REG_DWORD value; false when absent or of another type.
bool ReadDword(HKEY key, const char16_t* name, DWORD& value) {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return false;
  // Written only on success, so a caller's own default survives a missing or mistyped value.
  value = data;
  return true;
}

// An absent value, or one that is not a REG_DWORD, leaves the proxy enabled.
bool ReadDisableProxy(HKEY key) {
  DWORD value = 0;
  return ReadDword(key, u"DisableProxy", value) && value != 0;
}

// The upper half is cut off: 0x12345 gives 0x2345, and 0x10000 gives 0, the same as no value.
std::uint16_t ReadRelayPort(HKEY key) {
  DWORD value = 0;
  return ReadDword(key, u"SimpleCommPort", value) ? static_cast<std::uint16_t>(value & 0xFFFFu) : 0;
}

// Folds only the letters A to Z; any other character has to be identical. That is enough to match
// device paths whose hexadecimal digits or fixed words differ in case.
bool EqualsIgnoreCaseWide(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
    char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

// The subkey names of an open key, in ordinal order.
std::set<std::u16string> EnumerateSubkeyNames(HKEY key) {
  std::set<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    // Buffer and length are set up anew on each turn, because the call replaces `length` with the
    // number of characters it wrote. An error other than the end of the list keeps the names read
    // so far.
    WCHAR name[kSubkeyNameLength] = {};
    DWORD length = kSubkeyNameLength;
    LSTATUS e = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e != ERROR_SUCCESS) {
      TRACE_WARNING("subkey enumeration ended at index %u: %u", index, static_cast<unsigned>(e));
      break;
    }
    names.emplace(name, length);
  }
  return names;
}

// The ports key of one watcher thread with its auto-reset watch event, closed at the end of the
// thread.
class PortsWatch {
 public:
  // A failure leaves Ready() false instead of throwing, and the watcher then returns at once.
  // `who` is kept as a pointer, so it must outlive the object; the watchers pass literals.
  PortsWatch(const char* who, const std::u16string& path, BOOL subtree, DWORD filter)
      : who_(who), subtree_(subtree), filter_(filter) {
    LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_NOTIFY, &key_);
    if (e != ERROR_SUCCESS) {
      key_ = nullptr;
      TRACE_ERROR("%s: cannot open \"%s\": %u", who, win32::Utf16ToUtf8(path).c_str(), static_cast<unsigned>(e));
      return;
    }
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event_) TRACE_ERROR("%s: no watch event: %u", who, GetLastError());
  }
  ~PortsWatch() {
    if (event_) CloseHandle(event_);
    if (key_) RegCloseKey(key_);
  }
  PortsWatch(const PortsWatch&) = delete;
  PortsWatch& operator=(const PortsWatch&) = delete;

  bool Ready() const { return key_ && event_; }
  HKEY Key() const { return key_; }
  // Asks for one notification of the next change into the watch event.
  bool Arm() {
    // The call returns at once and covers a single change, so it has to be repeated after each
    // one. Windows ties such a request to the calling thread, which is why each watcher builds and
    // arms its PortsWatch on its own thread.
    LSTATUS e = RegNotifyChangeKeyValue(key_, subtree_, filter_, event_, TRUE);
    if (e != ERROR_SUCCESS) TRACE_ERROR("%s: notification not armed: %u", who_, static_cast<unsigned>(e));
    return e == ERROR_SUCCESS;
  }
  // Waits for the stop event (false) or a change (true, the notification asked for again); a
  // failure of either ends the watcher too.
  bool WaitForChange(HANDLE stop) {
    // When both handles are signalled the lower index is reported, so with the stop event first a
    // stop wins over a pending change.
    HANDLE handles[] = {stop, event_};
    DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) return false;
    if (r != WAIT_OBJECT_0 + 1) {
      TRACE_ERROR("%s: wait failed: %u", who_, GetLastError());
      return false;
    }
    // Armed again before the caller rereads the keys: a change made during that reading sets the
    // event and brings another round. Arming after the reading would lose it.
    return Arm();
  }

 private:
  const char* who_;
  BOOL subtree_;
  DWORD filter_;
  HKEY key_ = nullptr;
  HANDLE event_ = nullptr;
};

}  // namespace

HDEVNOTIFY Win32DeviceNotificationRegistrar::RegisterForWindow(HWND window) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceInterface;
  return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// With the service flag the events reach the service's control handler as
// SERVICE_CONTROL_DEVICEEVENT, not a window procedure. The class GUID limits them to USB device
// interfaces.
HDEVNOTIFY Win32DeviceNotificationRegistrar::RegisterForService(SERVICE_STATUS_HANDLE status) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceInterface;
  return RegisterDeviceNotificationW(status, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
}

bool Win32DeviceNotificationRegistrar::Unregister(HDEVNOTIFY handle) { return UnregisterDeviceNotification(handle); }

std::vector<std::u16string> SplitPortList(const std::u16string& list) {
  std::vector<std::u16string> ports;
  std::size_t start = 0;
  // The `<=` lets the piece after the last comma be looked at, even an empty one. For "A, B" (4
  // characters) the first round takes "A" and sets `start` to 2, the second trims the blank, takes
  // "B" and sets `start` to 5, which ends the loop.
  while (start <= list.size()) {
    std::size_t comma = list.find(u',', start);
    if (comma == std::u16string::npos) comma = list.size();
    std::size_t first = start;
    std::size_t last = comma;
    while (first < last && (list[first] == u' ' || list[first] == u'\t')) ++first;
    while (last > first && (list[last - 1] == u' ' || list[last - 1] == u'\t')) --last;
    if (last > first) ports.push_back(list.substr(first, last - first));
    start = comma + 1;
  }
  return ports;
}

// Only stores its arguments; nothing is registered or watched before Start. A key path passed in
// must end with a backslash, because port names are appended to it directly.
WindowsUsbDeviceEnumerator::WindowsUsbDeviceEnumerator(SERVICE_STATUS_HANDLE recipient, UsbIdFilter filter,
                                                       std::u16string keyPath,
                                                       std::shared_ptr<IDeviceNotificationRegistrar> registrar)
    : UsbDeviceEnumerator(std::move(filter)),
      ProxyUrlStore(HKEY_LOCAL_MACHINE),
      portsKeyPath(keyPath.empty() ? std::u16string(kDefaultPortsKeyPath) : std::move(keyPath)),
      registrar(registrar ? std::move(registrar) : std::make_shared<Win32DeviceNotificationRegistrar>()),
      recipient(recipient) {}

// The threads use members of this object and a joinable std::thread must not be destroyed, so both
// are joined here at the latest.
WindowsUsbDeviceEnumerator::~WindowsUsbDeviceEnumerator() { Stop(); }

bool WindowsUsbDeviceEnumerator::RegisterNotifications() {
  if (!recipient) {
    TRACE_ERROR("no service status handle to register the device notification with");
    return false;
  }
  HDEVNOTIFY handle = registrar->RegisterForService(recipient);
  if (!handle) {
    TRACE_ERROR("device notification not registered: %u", GetLastError());
    return false;
  }
  notification = handle;
  return true;
}

bool WindowsUsbDeviceEnumerator::Start() {
  // A held notification handle is the mark of a started enumerator. The second Start is refused
  // and the running one is left as it is.
  if (notification) {
    TRACE_WARNING("the USB device enumerator is started already");
    return false;
  }
  // Registered before the ports are read, so a device that arrives during Enumerate is notified
  // too, and a failed registration leaves no thread behind.
  if (!RegisterNotifications()) return false;
  StartWatching();
  return true;
}

void WindowsUsbDeviceEnumerator::StartWatching() {
  std::vector<UsbDevice> ports = Enumerate();
  std::map<std::string, std::uint16_t> announced;  // path -> the relay port announced with it
  // Handed to the ports watcher, so that it does not announce these ports a second time and can
  // tell whether a relay port has changed since. For two ports with one path the first entry
  // stays.
  for (const UsbDevice& d : ports) announced.emplace(d.devicePath, d.port);
  for (const UsbDevice& d : ports) {
    // Called directly and not through Fire, because Enumerate has already applied the filter.
    if (onPortConfigured) onPortConfigured(d);
    if (d.proxyDisabled && onProxyDisabled) onProxyDisabled(d);
  }
  // Manual reset: one SetEvent has to release both watchers, and it stays set for a watcher that
  // is busy and waits only later.
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Start still returns true in this case: the ports are announced and device events keep working,
  // only without watchers.
  if (!stopEvent) {
    TRACE_ERROR("stop event not created: %u; the port keys are not watched", GetLastError());
    return;
  }
  portsWatcher = std::thread([this, announced] { WatchUsbMonitorPorts(announced); });
  portKeysWatcher = std::thread([this] { WatchPortKeys(); });
}

// The order matters: no new device events, then the signal, then the joins, and only then is the
// event closed that the threads wait on. Each step checks its own state, so a second call finds
// nothing to do. It must not be called from a callback on a watcher thread, which would have to
// join itself.
void WindowsUsbDeviceEnumerator::Stop() {
  if (notification) {
    registrar->Unregister(notification);
    notification = nullptr;
  }
  if (stopEvent) SetEvent(stopEvent);
  if (portsWatcher.joinable()) portsWatcher.join();
  if (portKeysWatcher.joinable()) portKeysWatcher.join();
  if (stopEvent) {
    CloseHandle(stopEvent);
    stopEvent = nullptr;
  }
  // Cleared only after the joins, since the watchers read these without a lock. The owner has to
  // set them again before another Start.
  onProxyEnabled = nullptr;
  onProxyDisabled = nullptr;
  onRelayPortChanged = nullptr;
  onPortRemoved = nullptr;
  onPortConfigured = nullptr;
  onDeviceRemoved = nullptr;
  onDeviceArrived = nullptr;
  std::lock_guard<std::mutex> lock(devicesMutex);
  devices.clear();
}

void WindowsUsbDeviceEnumerator::Fire(const Callback& callback, const char* what, const UsbDevice& device) {
  // The filter is applied here, so callers may pass any record, including those kept in `devices`
  // for devices outside the filter.
  if (!callback || !MatchesFilter(device)) return;
  TRACE_INFO("%s %s", what, UsbDeviceToString(device).c_str());
  callback(device);
}

void WindowsUsbDeviceEnumerator::OnUsbDeviceArrival(const std::u16string& path) {
  UsbDevice record = GetUsbDeviceInfo(path, true);
  {
    // Stored before the callback and whether or not the filter lets it through, so that the later
    // removal can report this same record.
    std::lock_guard<std::mutex> lock(devicesMutex);
    devices[path] = record;
  }
  Fire(onDeviceArrived, "arrived", record);
}

bool WindowsUsbDeviceEnumerator::StoredRecord(const std::u16string& path, UsbDevice& record, bool remove) {
  std::lock_guard<std::mutex> lock(devicesMutex);
  auto it = devices.find(path);
  if (it == devices.end()) return false;
  // Copied under the lock, so the caller can change the record and run callbacks without holding
  // it. With `remove`, lookup and erasure are one step that no other thread can split.
  record = it->second;
  if (remove) devices.erase(it);
  return true;
}

void WindowsUsbDeviceEnumerator::OnUsbDeviceRemoval(const std::u16string& path) {
  UsbDevice record;
  // The stored record is preferred because it holds what was learnt while the device was present,
  // including its relay port. A path never stored gets a record made from the path now.
  if (StoredRecord(path, record, true))
    record.online = false;
  else
    record = GetUsbDeviceInfo(path, false);
  Fire(onDeviceRemoved, "removed", record);
}

std::vector<UsbDevice> WindowsUsbDeviceEnumerator::Enumerate() {
  std::vector<UsbDevice> ports = EnumerateUsbMonitorPorts();
  std::vector<UsbDevice> present = EnumerateUsbDeviceInterfaces();
  std::vector<UsbDevice> result;
  for (UsbDevice& port : ports) {
    if (!MatchesFilter(port)) continue;
    // Serial numbers are compared without regard to case, as the port key and the interface list
    // may spell the same device differently.
    auto match = std::find_if(present.begin(), present.end(), [&](const UsbDevice& d) {
      return d.vid == port.vid && d.pid == port.pid && EqualsIgnoreCase(d.serial, port.serial);
    });
    if (match != present.end()) {
      port.online = true;
      // Each present device serves one port only. With two ports of equal ids and serial and one
      // such device plugged in, the first port in key order is online and the second stays
      // offline.
      present.erase(match);
    }
    result.push_back(port);
  }
  for (const UsbDevice& d : present)
    if (MatchesFilter(d)) TRACE_INFO("present USB device without a USB Monitor port: %s", UsbDeviceToString(d).c_str());
  return result;
}

std::vector<UsbDevice> WindowsUsbDeviceEnumerator::EnumerateUsbMonitorPorts() {
  std::vector<UsbDevice> result;
  HKEY ports = nullptr;
  LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, portsKeyPath.c_str(), 0, KEY_READ, &ports);
  if (e != ERROR_SUCCESS) {
    TRACE_WARNING("cannot open \"%s\": %u", win32::Utf16ToUtf8(portsKeyPath).c_str(), static_cast<unsigned>(e));
    return result;
  }
  KeyCloser closer{ports};
  // A port without a readable key or a usable path is skipped, and the others are still returned.
  // Whether the device is present is not decided here; Enumerate sets `online`.
  for (const std::u16string& name : EnumerateSubkeyNames(ports)) {
    KeyCloser port{OpenForReading(portsKeyPath + name)};
    if (!port.key) {
      TRACE_WARNING("cannot open port key \"%s\"", win32::Utf16ToUtf8(name).c_str());
      continue;
    }
    std::u16string path = ReadDevicePathValue(port.key, win32::Utf16ToUtf8(name));
    if (path.empty()) continue;
    UsbDevice record = GetUsbDeviceInfo(path, false);
    record.proxyDisabled = ReadDisableProxy(port.key);
    DWORD relay = 0;
    if (ReadDword(port.key, u"SimpleCommPort", relay))
      record.port = static_cast<std::uint16_t>(relay & 0xFFFFu);
    else
      TRACE_INFO("port \"%s\" has no relay port", win32::Utf16ToUtf8(name).c_str());
    result.push_back(record);
  }
  return result;
}

std::vector<UsbDevice> WindowsUsbDeviceEnumerator::EnumerateUsbDeviceInterfaces() {
  std::vector<UsbDevice> result;
  GUID cls = kUsbDeviceInterface;
  std::vector<WCHAR> list;
  for (;;) {
    ULONG length = 0;
    CONFIGRET cr = CM_Get_Device_Interface_List_SizeW(&length, &cls, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr != CR_SUCCESS) {
      TRACE_WARNING("interface list size not read: 0x%X", cr);
      return result;
    }
    // One zero unit beyond the reported length, so the walk below finds an end even in an empty
    // list.
    list.assign(length + 1, u'\0');
    cr = CM_Get_Device_Interface_ListW(&cls, nullptr, list.data(), length, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr == CR_BUFFER_SMALL) continue;  // the list grew meanwhile
    if (cr != CR_SUCCESS) {
      TRACE_WARNING("interface list not read: 0x%X", cr);
      return result;
    }
    break;
  }
  // The list is a run of NUL-ended strings closed by an empty one. "AB", "C" lie at 0 and 3: the
  // pointer moves by 3, then by 2, and stops at the NUL at 5.
  for (const WCHAR* p = list.data(); *p != u'\0';) {
    std::u16string path(p);
    p += path.size() + 1;
    result.push_back(GetUsbDeviceInfo(path, false));
  }
  return result;
}

std::string WindowsUsbDeviceEnumerator::FindPrinterName(const std::string& devicePath) {
  // An unusable "Device Path" is read as empty too, so an empty argument would match the first
  // such port.
  if (devicePath.empty()) return {};
  const std::u16string path = Utf8ToWide(devicePath);
  // Goes from queue to port names to port key to device path, and the first queue that matches
  // wins. Ports of other monitors have no key under this path and are passed over.
  for (const PrinterEntry& queue : EnumeratePrinters()) {
    for (const std::u16string& port : SplitPortList(queue.portNames)) {
      KeyCloser key{OpenForReading(portsKeyPath + port)};
      if (!key.key) continue;
      if (EqualsIgnoreCaseWide(ReadDevicePathValue(key.key, win32::Utf16ToUtf8(port)), path))
        return win32::Utf16ToUtf8(queue.printerName);
    }
  }
  return {};
}

std::vector<PrinterEntry> WindowsUsbDeviceEnumerator::EnumeratePrinters() {
  std::vector<PrinterEntry> result;
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0;
  DWORD count = 0;
  // Asks for the size only. The call is expected to fail with ERROR_INSUFFICIENT_BUFFER when there
  // are queues; a needed size of 0 means there is nothing to read.
  BOOL ok = EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
  if (needed == 0) {
    if (!ok && GetLastError() != ERROR_INSUFFICIENT_BUFFER) TRACE_WARNING("EnumPrintersW failed: %u", GetLastError());
    return result;
  }
  std::vector<BYTE> buffer(needed, 0);
  if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) {
    TRACE_WARNING("EnumPrintersW failed: %u", GetLastError());
    return result;
  }
  // The name pointers lead into `buffer`, so the strings are copied into the entries before it is
  // freed.
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i)
    if (info[i].pPrinterName && info[i].pPortName) result.push_back({info[i].pPrinterName, info[i].pPortName});
  return result;
}

std::u16string WindowsUsbDeviceEnumerator::ReadPortDevicePath(const std::u16string& port) {
  KeyCloser key{OpenForReading(portsKeyPath + port)};
  if (!key.key) return {};
  return ReadDevicePathValue(key.key, win32::Utf16ToUtf8(port));
}

PortProxySettings WindowsUsbDeviceEnumerator::ReadPortProxySettings(const std::u16string& port) {
  KeyCloser key{OpenForReading(portsKeyPath + port)};
  // A key that cannot be opened reads as relay port 0 with the proxy enabled, the same as a key
  // with neither value.
  if (!key.key) return {};
  return {ReadRelayPort(key.key), ReadDisableProxy(key.key)};
}

std::map<std::u16string, PortProxySettings> WindowsUsbDeviceEnumerator::SnapshotPortSettings(HKEY portsKey) {
  std::map<std::u16string, PortProxySettings> snapshot;
  // Names come from the open key but values are read through portsKeyPath, so `portsKey` has to be
  // that same key.
  for (const std::u16string& name : EnumerateSubkeyNames(portsKey)) snapshot[name] = ReadPortProxySettings(name);
  return snapshot;
}

void WindowsUsbDeviceEnumerator::ChangeRelayPort(const std::u16string& path, std::uint16_t port) {
  if (!onRelayPortChanged) return;
  UsbDevice copy;
  {
    std::lock_guard<std::mutex> lock(devicesMutex);
    auto it = devices.find(path);
    // No record is made for an unknown path. AnnouncePort reads the value itself once the ports
    // watcher has stored the port, so the change is not lost.
    if (it == devices.end()) {
      TRACE_INFO("relay port %u for \"%s\", which is not known yet", port, win32::Utf16ToUtf8(path).c_str());
      return;
    }
    it->second.port = port;
    copy = it->second;
  }
  Fire(onRelayPortChanged, "relay port changed", copy);
}

void WindowsUsbDeviceEnumerator::AnnouncePort(const std::u16string& name, const std::u16string& path,
                                              UsbDevice record) {
  // The relay may have published its port before this key was recorded; the port-keys watcher
  // would then find no record (or no change) and the port would stay unknown. So the value is
  // read here once the record is stored, and again after the announcement.
  record.port = ReadPortProxySettings(name).relayPort;
  {
    std::lock_guard<std::mutex> lock(devicesMutex);
    devices[path].port = record.port;
  }
  Fire(onPortConfigured, "port configured", record);
  if (record.proxyDisabled) Fire(onProxyDisabled, "proxy disabled", record);
  // If the first read gave 0 and the relay wrote 9100 during the announcement, the owner hears of
  // the port with 0 and then of the change to 9100.
  std::uint16_t now = ReadPortProxySettings(name).relayPort;
  if (now != record.port) ChangeRelayPort(path, now);
}

void WindowsUsbDeviceEnumerator::WatchUsbMonitorPorts(std::map<std::string, std::uint16_t> announced) {
  // Only subkeys of the ports key being added or deleted wake this watcher; changes of values are
  // left to WatchPortKeys.
  PortsWatch watch("ports watcher", portsKeyPath, FALSE, REG_NOTIFY_CHANGE_NAME);
  if (!watch.Ready()) return;
  HKEY ports = watch.Key();
  // The port keys dealt with so far, by key name. It belongs to this thread alone and needs no
  // lock.
  std::map<std::u16string, UsbDevice> portMap;

  // First scan: keys already announced by Start are only recorded.
  for (const std::u16string& name : EnumerateSubkeyNames(ports)) {
    KeyCloser key{OpenForReading(portsKeyPath + name)};
    if (!key.key) continue;
    std::u16string path = ReadDevicePathValue(key.key, win32::Utf16ToUtf8(name));
    if (path.empty()) continue;
    UsbDevice record = GetUsbDeviceInfo(path, false);
    auto known = announced.find(record.devicePath);
    record.proxyDisabled = ReadDisableProxy(key.key);
    portMap[name] = record;
    if (known != announced.end()) record.port = known->second;  // as Start announced it
    {
      std::lock_guard<std::mutex> lock(devicesMutex);
      devices[path] = record;
    }
    if (known == announced.end()) {
      AnnouncePort(name, path, record);
    } else {
      // A relay port published since Start read the key reaches the owner here: the port-keys
      // watcher's first snapshot may already hold it.
      std::uint16_t now = ReadPortProxySettings(name).relayPort;
      if (now != known->second) ChangeRelayPort(path, now);
    }
  }
  announced.clear();

  if (!watch.Arm()) return;
  for (;;) {
    // The first round runs right after arming and before any wait, so it finds keys created
    // between the first scan and Arm.
    std::set<std::u16string> current = EnumerateSubkeyNames(ports);
    for (const std::u16string& name : current) {
      if (portMap.count(name)) continue;
      KeyCloser key{OpenForReading(portsKeyPath + name)};
      if (!key.key) {
        TRACE_WARNING("ports watcher: cannot open \"%s\"", win32::Utf16ToUtf8(portsKeyPath + name).c_str());
        continue;
      }
      std::u16string path;
      // A new key can be seen before its "Device Path" is written. Up to three reads, 10 ms apart,
      // give the writer about 20 ms.
      for (int attempt = 0; attempt < 3 && path.empty(); ++attempt) {
        if (attempt > 0) Sleep(10);
        path = ReadDevicePathValue(key.key, win32::Utf16ToUtf8(name));
      }
      if (path.empty()) {
        TRACE_WARNING("ports watcher: \"%s\" has no \"Device Path\" yet",
                      win32::Utf16ToUtf8(portsKeyPath + name).c_str());
        // The key is not entered in portMap, so the next wake-up tries it again.
        continue;
      }
      UsbDevice record = GetUsbDeviceInfo(path, true);
      portMap[name] = record;
      {
        std::lock_guard<std::mutex> lock(devicesMutex);
        devices[path] = record;
      }
      record.proxyDisabled = ReadDisableProxy(key.key);
      AnnouncePort(name, path, record);
    }
    for (auto it = portMap.begin(); it != portMap.end();) {
      if (current.count(it->first)) {
        ++it;
        continue;
      }
      // An enumeration by index while other keys are deleted can pass over a key that stays:
      // only a key that no longer opens is gone.
      KeyCloser still{OpenForReading(portsKeyPath + it->first)};
      if (still.key) {
        ++it;
        continue;
      }
      Fire(onPortRemoved, "port removed", it->second);
      it = portMap.erase(it);
    }
    if (!watch.WaitForChange(stopEvent)) break;
  }
}

void WindowsUsbDeviceEnumerator::WatchPortKeys() {
  if (!stopEvent) return;
  // Watches the whole subtree, because the values that matter lie in the subkeys and not in the
  // ports key itself.
  PortsWatch watch("port-keys watcher", portsKeyPath, TRUE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME);
  if (!watch.Ready() || !watch.Arm()) return;
  HKEY ports = watch.Key();
  // Taken after Arm, so a value written during this reading wakes the loop below.
  std::map<std::u16string, PortProxySettings> snapshot = SnapshotPortSettings(ports);
  // A relay port written before this first look is no change to it; it is handed on when it
  // differs from the record the ports watcher stored already.
  for (const auto& [name, settings] : snapshot) {
    std::u16string path = ReadPortDevicePath(name);
    if (path.empty()) continue;
    bool differs = false;
    {
      std::lock_guard<std::mutex> lock(devicesMutex);
      auto it = devices.find(path);
      differs = it != devices.end() && it->second.port != settings.relayPort;
    }
    if (differs) ChangeRelayPort(path, settings.relayPort);
  }
  while (watch.WaitForChange(stopEvent)) {
    std::map<std::u16string, PortProxySettings> next = SnapshotPortSettings(ports);
    for (const auto& [name, settings] : next) {
      auto old = snapshot.find(name);
      // A key not seen before is compared with the defaults: one that already has a relay port or
      // a disabled proxy is reported as changed, one with neither is not. Keys that have vanished
      // are not looked at, as removal is the ports watcher's matter.
      PortProxySettings before = old == snapshot.end() ? PortProxySettings{} : old->second;
      if (settings.relayPort != before.relayPort) {
        std::u16string path = ReadPortDevicePath(name);
        if (path.empty())
          TRACE_WARNING("relay port of \"%s\" changed, but it has no \"Device Path\"",
                        win32::Utf16ToUtf8(portsKeyPath + name).c_str());
        else
          ChangeRelayPort(path, settings.relayPort);
      }
      if (settings.proxyDisabled != before.proxyDisabled) {
        std::u16string path = ReadPortDevicePath(name);
        if (path.empty()) {
          TRACE_WARNING("\"DisableProxy\" of \"%s\" changed, but it has no \"Device Path\"",
                        win32::Utf16ToUtf8(portsKeyPath + name).c_str());
        } else if (settings.proxyDisabled) {
          UsbDevice record;
          if (!StoredRecord(path, record, false)) record = GetUsbDeviceInfo(path, false);
          record.proxyDisabled = true;
          // The record may hold an older relay port or none, so the one read in the same snapshot
          // as the switch goes with it.
          record.port = settings.relayPort;
          Fire(onProxyDisabled, "proxy disabled", record);
        } else {
          UsbDevice record = GetUsbDeviceInfo(path, true);
          record.proxyDisabled = false;
          record.port = settings.relayPort;
          Fire(onProxyEnabled, "proxy enabled", record);
        }
      }
    }
    // The new state becomes the base of the next comparison, so each difference is reported once.
    snapshot = std::move(next);
  }
}

}  // namespace usb_web_proxy
