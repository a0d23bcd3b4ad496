/*
 * Finds the address of the printer behind one port, from the registry key of the port. The
 * constructor sorts the port into USB or TCP/IP by its name, reads the first address of a TCP/IP
 * port and arms a change notification; GetAddress later polls that notification and reads again
 * when the key has changed. For a port with a printer instance name the address takes a detour:
 * ApplyUsbLanAddresses asks the adapter driver, writes the answer into the port key, and
 * ReadAddress reads it back from there. A background thread may re-enable network adapters
 * meanwhile, and m_lock guards the state it shares with the callers.
 */
#include "PortAddressWatcher.h"

#include <memory>

#include "common/InstallMutex.h"
#include "common/NetworkAdapterHelper.h"
#include "common/PrinterUsbIds.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

const std::u16string kTcpPortsKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
const std::u16string kUsbPortsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";
// The least time between two starts of the adapter thread, 30 seconds; the quick pass over the
// adapter addresses is not held back by it.
constexpr ULONGLONG kAdapterRefreshMs = 30000;
constexpr DWORD kValueChars = 1024;          // the longest port value read
constexpr std::size_t kAddressChars = 1023;  // the longest address written

// "USB" and three digits, the names of the USB port monitor's ports.
bool IsUsbMonitorPortName(const std::u16string& port) {
  if (port.size() != 6) return false;
  // Setting bit 0x20 folds ASCII upper case to lower case: 'U' (0x55) becomes 'u' (0x75), so
  // "usb004" passes like "USB004". The length test above keeps the indexes in range.
  if ((port[0] | 0x20) != u'u' || (port[1] | 0x20) != u's' || (port[2] | 0x20) != u'b') return false;
  for (std::size_t i = 3; i < 6; ++i)
    if (port[i] < u'0' || port[i] > u'9') return false;
  return true;
}

// A string value of the key; false when it is missing, not a string, longer than the buffer or
// unreadable (the caller then keeps what it had).
bool ReadPortString(HKEY key, const char16_t* name, std::u16string& value) {
  WCHAR buffer[kValueChars + 1] = {};
  // The size offered is one character less than the buffer, so a longer value fails with an error
  // instead of being cut short.
  DWORD size = kValueChars * sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  if (status != ERROR_SUCCESS) {
    if (status != ERROR_FILE_NOT_FOUND)
      TRACE_WARNING(u"CPortAddressWatcher: value %s unreadable (error %d)", name, static_cast<int>(status));
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    TRACE_WARNING(u"CPortAddressWatcher: value %s is not a string (type %u)", name, type);
    return false;
  }
  // Registry strings need not be stored with a terminating zero, so the text ends at the first
  // zero or at the size returned, whichever comes first.
  std::size_t length = 0;
  while (length < size / sizeof(WCHAR) && buffer[length]) ++length;
  value.assign(buffer, length);
  return true;
}

}  // namespace

// A USB port gets its instance from "Device Id" and returns early, with no address, notification
// key or change event. A TCP/IP port first brings its USB-LAN address up to date if it has an
// instance name, then reads the address, then starts watching. Failures are only traced: the
// object stays usable, and GetAddress goes on with what could be read.
CPortAddressWatcher::CPortAddressWatcher(const std::u16string& portName)
    : m_tcpPortsKey(kTcpPortsKey), m_usbPortsKey(kUsbPortsKey), m_portName(portName) {
  // Counting from construction delays the first adapter thread: with a start at tick 1000 it can
  // run from tick 31001 on, not at 31000.
  m_lastAdapterRefresh = GetTickCount64();
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  HKEY key = nullptr;
  if (IsUsbMonitorPortName(portName)) {
    m_isUsbPort = true;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (m_usbPortsKey + portName).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      std::u16string deviceId;
      if (ReadPortString(key, u"Device Id", deviceId) && !deviceId.empty()) {
        if (auto instance = UsbInstanceFromDeviceId(deviceId.c_str(), deviceId.size())) {
          m_instanceId = *instance;
          RunUnderInstallMutex(m_instanceId, 0);
        }
      }
      RegCloseKey(key);
    } else {
      TRACE_WARNING(u"CPortAddressWatcher: no USB port key for %s", portName.c_str());
    }
    return;
  }

  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (m_tcpPortsKey + portName).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    std::u16string instanceName;
    if (ReadPortString(key, u"PrinterInstanceName", instanceName) && !instanceName.empty()) {
      // Set by the mere presence of the name, even if no instance can be taken from it; this flag
      // decides which registry values ReadAddress uses.
      m_hasInstanceName = true;
      if (auto instance = UsbInstanceFromDeviceId(instanceName.c_str(), instanceName.size())) m_instanceId = *instance;
    }
    RegCloseKey(key);
  }
  if (m_hasInstanceName) {
    if (!m_instanceId.empty()) RunUnderInstallMutex(m_instanceId, 1);
    // Must come before ReadAddress, which for such a port reads the value that this call writes.
    RefreshUsbLanAddresses();
  }
  ReadAddress();
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (m_tcpPortsKey + portName).c_str(), 0, KEY_NOTIFY, &m_notifyKey);
  if (status != ERROR_SUCCESS) {
    m_notifyKey = nullptr;
    TRACE_ERROR(u"CPortAddressWatcher: cannot watch the port key of %s (error %d)", portName.c_str(),
                static_cast<int>(status));
    return;
  }
  // Manual reset: the zero-time wait in GetAddress leaves it signalled, and GetAddress resets it
  // itself before arming again.
  m_changeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_changeEvent) {
    TRACE_ERROR("CPortAddressWatcher: CreateEvent failed (error %u)", GetLastError());
    return;
  }
  ArmNotification();
}

CPortAddressWatcher::~CPortAddressWatcher() {
  StopWatching();
  if (m_stopEvent) CloseHandle(m_stopEvent);
}

// One registration reports one change only, so this is called again after each signal. The call is
// asynchronous: it returns at once and the event is set later.
void CPortAddressWatcher::ArmNotification() {
  if (!m_notifyKey || !m_changeEvent) return;
  const LSTATUS status = RegNotifyChangeKeyValue(
      m_notifyKey, TRUE,
      REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY,
      m_changeEvent, TRUE);
  if (status != ERROR_SUCCESS)
    TRACE_ERROR(u"CPortAddressWatcher: RegNotifyChangeKeyValue for %s failed (error %d)", m_portName.c_str(),
                static_cast<int>(status));
}

void CPortAddressWatcher::ReadAddress() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (m_tcpPortsKey + m_portName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    TRACE_ERROR(u"CPortAddressWatcher::ReadAddress: cannot open the port key of %s", m_portName.c_str());
    return;
  }
  std::u16string value;
  // With an instance name HostName and IPAddress are ignored, even if "ZadoraroIPAddress" is
  // empty. Without one, HostName wins and IPAddress is the fallback.
  if (m_hasInstanceName) {
    if (!ReadPortString(key, u"ZadoraroIPAddress", value)) value.clear();
  } else {
    if (!ReadPortString(key, u"HostName", value)) value.clear();
    if (value.empty() && !ReadPortString(key, u"IPAddress", value)) value.clear();
  }
  RegCloseKey(key);
  // Nothing readable keeps the previous address instead of erasing it.
  if (value.empty()) return;
  std::string address = win32::Utf16ToUtf8(value);
  // An IPv6 address goes into brackets, so that a port number can follow it in an endpoint. A
  // zone ("%3") stays as it is: the host is used as it stands, never percent-decoded.
  if (address.find(':') != std::string::npos && address.front() != '[') address = "[" + address + "]";
  m_address = address;
}

// Nothing waits in the background for the notification: a change is noticed here, by a wait of
// zero milliseconds. After StopWatching the event is gone, so a known address simply stays as it
// was last read.
bool CPortAddressWatcher::GetAddress(std::string& address) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_changeEvent && WaitForSingleObject(m_changeEvent, 0) == WAIT_OBJECT_0) {
    TRACE_INFO(u"CPortAddressWatcher::GetAddress: the port key of %s changed", m_portName.c_str());
    // Armed again before the read, so that a change during the read is not missed.
    ResetEvent(m_changeEvent);
    ArmNotification();
    ReadAddress();
    TRACE_INFO("CPortAddressWatcher::GetAddress: address now '%s'", m_address.c_str());
  }
  if (m_address.empty() || m_address == "0.0.0.0") {
    if (m_hasInstanceName) RefreshUsbLanAddresses();
    if (!m_isUsbPort) ReadAddress();
  }
  if (m_address.empty()) {
    TRACE_ERROR(u"CPortAddressWatcher::GetAddress: no address known for %s", m_portName.c_str());
    m_address = "0.0.0.0";
  }
  address = m_address;
  return true;
}

void CPortAddressWatcher::StopWatching() {
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Set under the lock, so that the adapter thread either finishes its last step before this or
    // sees the flag and skips it.
    m_stopped = true;
    if (m_stopEvent) SetEvent(m_stopEvent);
    if (m_notifyKey) {
      // The key goes before the event, because closing a key with a pending notification signals
      // the event, which must still exist then.
      const LSTATUS status = RegCloseKey(m_notifyKey);
      if (status != ERROR_SUCCESS)
        TRACE_ERROR("CPortAddressWatcher::StopWatching: RegCloseKey failed (%d)", static_cast<int>(status));
      m_notifyKey = nullptr;
    }
    if (m_changeEvent) {
      if (!CloseHandle(m_changeEvent))
        TRACE_ERROR("CPortAddressWatcher::StopWatching: CloseHandle failed (%u)", GetLastError());
      m_changeEvent = nullptr;
    }
  }
  // Outside the lock: the adapter thread takes it for its last step.
  if (m_adapterThread.joinable()) m_adapterThread.join();
}

// Runs with m_lock held by the caller. It may start the slow adapter recovery in the background,
// but does not wait for it: the addresses that the driver knows now are applied at once.
void CPortAddressWatcher::RefreshUsbLanAddresses() {
  const ULONGLONG now = GetTickCount64();
  if (!m_stopped && now - m_lastAdapterRefresh > kAdapterRefreshMs && m_adapterThreadDone) {
    // Assigning to a std::thread that is still joinable would end the process, so the finished one
    // is joined first.
    if (m_adapterThread.joinable()) m_adapterThread.join();  // ended already
    // Cleared before the start; afterwards it could overwrite the new thread's own final "done".
    m_adapterThreadDone = false;
    m_adapterThread = std::thread(&CPortAddressWatcher::AdapterThread, this);
    m_lastAdapterRefresh = now;
    TRACE_INFO(u"CPortAddressWatcher: adapter thread started for %s", m_portName.c_str());
  }
  try {
    auto helper = std::make_unique<NetworkAdapterHelper>();
    ApplyUsbLanAddresses(*helper);
  } catch (...) {
    TRACE_ERROR("CPortAddressWatcher::RefreshUsbLanAddresses: the adapter helper failed");
  }
}

void CPortAddressWatcher::AdapterThread() {
  try {
    auto helper = std::make_unique<NetworkAdapterHelper>();
    // Runs without the lock, so GetAddress is not held up by the recovery; m_stopEvent cuts its
    // waits short.
    helper->Recovery().EnableAllNetworkAdapters(m_stopEvent);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_stopped) ApplyUsbLanAddresses(*helper);
  } catch (...) {
    TRACE_ERROR("CPortAddressWatcher::AdapterThread: the adapter recovery failed");
  }
  TRACE_VERBOSE(u"CPortAddressWatcher: adapter thread ended for %s", m_portName.c_str());
  // Set after the lock has been released at the end of the try block. RefreshUsbLanAddresses joins
  // while holding m_lock, and would deadlock if the thread could still need it.
  m_adapterThreadDone = true;
}

void CPortAddressWatcher::ApplyUsbLanAddresses(NetworkAdapterHelper& helper) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  helper.Recovery().CollectPrinterAddresses();
  m_printers = helper.Recovery().PrinterMap();
  std::map<std::u16string, std::u16string> devices;
  if (helper.GetUSBIPAddress(devices) != 1) return;
  for (const auto& [serial, ip] : devices) {
    auto printer = m_printers.find(serial);
    if (printer == m_printers.end() || IsUsbMonitorPortName(printer->second.PortName)) continue;
    if (RunUnderInstallMutex(serial, 1)) TRACE_INFO(u"CPortAddressWatcher: removed stale queues of %s", serial.c_str());
    // At most 1023 characters plus the zero make 1024, just what ReadPortString can read back.
    const std::u16string address = ip.substr(0, kAddressChars);
    WriteZadoraroIPAddress(address.c_str(), static_cast<DWORD>((address.size() + 1) * sizeof(WCHAR)),
                           printer->second.PortName);
  }
}

void WriteZadoraroIPAddress(const WCHAR* address, DWORD size, const std::u16string& portName) {
  if (IsUsbMonitorPortName(portName)) {
    TRACE_WARNING(u"WriteZadoraroIPAddress: %s is a USB port: nothing written", portName.c_str());
    return;
  }
  HKEY key = nullptr;
  // The write changes the port key, so it also signals a watcher that has armed a notification on
  // it.
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kTcpPortsKey + portName).c_str(), 0, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR(u"WriteZadoraroIPAddress: cannot open the port key of %s (error %d)", portName.c_str(),
                static_cast<int>(status));
    return;
  }
  status = RegSetValueExW(key, u"ZadoraroIPAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(address), size);
  if (status != ERROR_SUCCESS)
    TRACE_ERROR(u"WriteZadoraroIPAddress: writing %s failed (error %d)", portName.c_str(), static_cast<int>(status));
  RegCloseKey(key);
}
