// The network address of the printer behind one port, read from the port's registry key and
// followed through the key's change notification. For printers attached through the USB-LAN
// adapter it also keeps "ZadoraroIPAddress" up to date from the adapter driver, and it removes
// stale queues of the same device under the installation lock.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/RestartNetworkAdapter.h"
#include "win32/Registry.h"
#include "win32/WinTypes.h"

class NetworkAdapterHelper;

class CPortAddressWatcher {
 public:
  explicit CPortAddressWatcher(const std::u16string& portName);
  // Stops watching (and waits for the adapter thread) when StopWatching was not called.
  ~CPortAddressWatcher();
  CPortAddressWatcher(const CPortAddressWatcher&) = delete;
  CPortAddressWatcher& operator=(const CPortAddressWatcher&) = delete;

  // The current address ("0.0.0.0" when none is known); always true.
  bool GetAddress(std::string& address);
  // Closes the notification key and the change event, and ends the adapter thread (its recovery
  // waits end at once).
  void StopWatching();

  const std::u16string& PortName() const { return m_portName; }
  bool HasInstanceName() const { return m_hasInstanceName; }
  bool IsUsbPort() const { return m_isUsbPort; }
  const std::u16string& InstanceId() const { return m_instanceId; }

 private:
  void ReadAddress();
  void ArmNotification();
  void RefreshUsbLanAddresses();
  void AdapterThread();
  void ApplyUsbLanAddresses(NetworkAdapterHelper& helper);

  HANDLE m_changeEvent = nullptr;
  HKEY m_notifyKey = nullptr;
  std::string m_address;
  std::u16string m_instanceId;
  std::u16string m_tcpPortsKey;
  std::u16string m_usbPortsKey;
  std::u16string m_portName;
  ULONGLONG m_lastAdapterRefresh = 0;  // tick count of the platform clock
  bool m_hasInstanceName = false;
  bool m_isUsbPort = false;
  std::map<std::u16string, PrinterPortEntry> m_printers;

  // GetAddress and the adapter thread's refill of the printer table run one at a time.
  std::recursive_mutex m_lock;
  std::thread m_adapterThread;
  std::atomic<bool> m_adapterThreadDone{true};
  HANDLE m_stopEvent = nullptr;  // manual reset: set by StopWatching, ends the recovery's waits
  bool m_stopped = false;
};

// Writes "ZadoraroIPAddress" of the Standard TCP/IP port; `size` in bytes including the
// terminating zero. For a port of the USB Monitor form it only traces a warning.
void WriteZadoraroIPAddress(const WCHAR* address, DWORD size, const std::u16string& portName);
