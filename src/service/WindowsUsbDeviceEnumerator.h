// The USB printers of the machine from two sources kept apart: the spooler's USB Monitor port
// keys (with the values the language monitor and the USB install service publish there) and the
// present USB device interfaces. Device arrivals and removals come through the service's device
// events; two watcher threads follow the port keys. It is also the store of the published proxy
// addresses.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProxyUrlStore.h"
#include "UsbDevice.h"
#include "system/Dbt.h"
#include "system/winsvc.h"

namespace usb_web_proxy {

// Registers the device notification of the USB device interface class.
class IDeviceNotificationRegistrar {
 public:
  virtual ~IDeviceNotificationRegistrar() = default;
  virtual HDEVNOTIFY RegisterForWindow(HWND window) = 0;
  virtual HDEVNOTIFY RegisterForService(SERVICE_STATUS_HANDLE status) = 0;
  virtual bool Unregister(HDEVNOTIFY notification) = 0;
};

class Win32DeviceNotificationRegistrar final : public IDeviceNotificationRegistrar {
 public:
  HDEVNOTIFY RegisterForWindow(HWND window) override;
  HDEVNOTIFY RegisterForService(SERVICE_STATUS_HANDLE status) override;
  bool Unregister(HDEVNOTIFY notification) override;
};

struct PrinterEntry {
  std::u16string printerName;
  std::u16string portNames;  // the queue's comma-separated port list
};

// What the port-keys watcher compares of a port key.
struct PortProxySettings {
  std::uint16_t relayPort = 0;  // "SimpleCommPort" when a REG_DWORD (low 16 bits), else 0
  bool proxyDisabled = false;   // "DisableProxy" is a non-zero REG_DWORD
  bool operator==(const PortProxySettings&) const = default;
};

inline constexpr char16_t kDefaultPortsKeyPath[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";

// The pieces of a comma-separated port list, blanks and tabs trimmed, empty pieces dropped.
std::vector<std::u16string> SplitPortList(const std::u16string& list);

class WindowsUsbDeviceEnumerator : public UsbDeviceEnumerator, public ProxyUrlStore {
 public:
  // An empty key path takes the default; no registrar takes the system's.
  WindowsUsbDeviceEnumerator(SERVICE_STATUS_HANDLE recipient, UsbIdFilter filter, std::u16string portsKeyPath = {},
                             std::shared_ptr<IDeviceNotificationRegistrar> registrar = nullptr);
  ~WindowsUsbDeviceEnumerator() override;

  bool Start() override;
  void Stop() override;
  std::vector<UsbDevice> Enumerate() override;
  std::string FindPrinterName(const std::string& devicePath) override;
  virtual std::vector<PrinterEntry> EnumeratePrinters();

  // Handed on by the service's device events.
  void OnUsbDeviceArrival(const std::u16string& path);
  void OnUsbDeviceRemoval(const std::u16string& path);

  std::vector<UsbDevice> EnumerateUsbMonitorPorts();
  std::vector<UsbDevice> EnumerateUsbDeviceInterfaces();

  // The port watchers' reads under HKLM\portsKeyPath + port.
  std::u16string ReadPortDevicePath(const std::u16string& port);
  PortProxySettings ReadPortProxySettings(const std::u16string& port);
  std::map<std::u16string, PortProxySettings> SnapshotPortSettings(HKEY portsKey);

 private:
  bool RegisterNotifications();
  void StartWatching();
  void WatchUsbMonitorPorts(std::map<std::string, std::uint16_t> announced);
  void WatchPortKeys();
  // Fires the callback when set and the record passes the filter, tracing the record first.
  void Fire(const Callback& callback, const char* what, const UsbDevice& device);
  // Stores the record under its path and announces a port key the ports watcher found.
  void AnnouncePort(const std::u16string& name, const std::u16string& path, UsbDevice record);
  // A copy of the record stored for the path (taken out of `devices` with remove); false when none.
  bool StoredRecord(const std::u16string& path, UsbDevice& record, bool remove);
  // Stores the new relay port of the path's record and fires onRelayPortChanged with it.
  void ChangeRelayPort(const std::u16string& path, std::uint16_t port);

  std::u16string portsKeyPath;
  std::shared_ptr<IDeviceNotificationRegistrar> registrar;
  HDEVNOTIFY notification = nullptr;
  SERVICE_STATUS_HANDLE recipient;
  std::thread portsWatcher;
  std::thread portKeysWatcher;
  HANDLE stopEvent = nullptr;
  std::map<std::u16string, UsbDevice> devices;
  std::mutex devicesMutex;
};

}  // namespace usb_web_proxy
