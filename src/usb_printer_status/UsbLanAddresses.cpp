// The printer map, the USB-LAN addresses published in the printers' Standard TCP/IP ports and
// the refresh worker that keeps them and the queues' states current.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "RefreshSignal.h"
#include "USBPrinterStatus.h"
#include "trace/Trace.h"

namespace {

// Keeps each printer's published address and its queue's state in step with the USB-LAN adapters.
// A wake-up sets a pending flag; the worker takes it, collects the printer map, writes the
// addresses that changed, collects the map again and switches the queues by it. The signal's mutex
// guards the flags, while the map has its own lock, held to read or refill it but not during
// registry writes or queue switches. Stopping waits for a running refresh and lets no other begin.
constexpr char16_t kNoAddress[] = u"0.0.0.0";
constexpr char16_t kTcpPortsKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

RefreshSignal& TheRefreshSignal() {
  static RefreshSignal* signal = new RefreshSignal();  // the detached worker waits on it until the end
  return *signal;
}

}  // namespace

void RefreshSignal::Wake() {
  std::lock_guard hold(m_mutex);
  if (m_state == kRefreshRunning)
    TRACE_INFO("refresh worker woken while a refresh runs: one more follows");
  else
    TRACE_INFO("refresh worker woken");
  // The flag remembers the wake-up, so one that comes before the worker waits is not lost, and
  // three during one refresh still lead to a single further refresh.
  m_pending = true;
  m_wake.notify_one();
}

void RefreshSignal::WaitForWork() {
  std::unique_lock hold(m_mutex);
  // Once m_stopping is set this condition cannot become true again, so the worker stays parked
  // here even with work pending.
  m_wake.wait(hold, [this] { return m_pending && !m_stopping; });
  // Cleared before the refresh rather than after it: a wake-up during the refresh sets it again
  // and is served next.
  m_pending = false;
  m_state = kRefreshRunning;
}

void RefreshSignal::Finished() {
  std::lock_guard hold(m_mutex);
  m_state = kRefreshDone;
  m_idle.notify_all();
}

void RefreshSignal::Stop() {
  std::unique_lock hold(m_mutex);
  m_stopping = true;
  // Returns at once when no refresh runs; otherwise Finished() ends the wait. Called from the
  // worker itself during a refresh, it would wait for ever.
  m_idle.wait(hold, [this] { return m_state != kRefreshRunning; });
}

bool RefreshSignal::Pending() {
  std::lock_guard hold(m_mutex);
  return m_pending;
}

int RefreshSignal::State() {
  std::lock_guard hold(m_mutex);
  return m_state;
}

void WakeRefreshWorker() { TheRefreshSignal().Wake(); }

void StopRefreshWorker() { TheRefreshSignal().Stop(); }

std::u16string GetAdapterIpString(const std::map<std::u16string, std::u16string>& addresses,
                                  const std::u16string& serial) {
  auto it = addresses.find(serial);
  return it == addresses.end() ? kNoAddress : it->second;
}

bool IsUsbMonitorPortName(const std::u16string& portName) {
  // "usb001" passes; "USB01" and "USB0012" fail on length, which also keeps the indexing below in
  // range.
  if (portName.size() != 6 || UpperText(portName.substr(0, 3)) != u"USB") return false;
  for (std::size_t i = 3; i < 6; ++i)
    if (portName[i] < u'0' || portName[i] > u'9') return false;
  return true;
}

void WriteUsbLanIpAddress(const std::u16string& portName, const std::u16string& addressText, DWORD byteCount) {
  if (IsUsbMonitorPortName(portName)) {
    TRACE_VERBOSE(u"WriteUsbLanIpAddress: %s is a USB Monitor port, no address to publish", portName.c_str());
    return;
  }
  HKEY key = nullptr;
  const std::u16string path = std::u16string(kTcpPortsKey) + portName;
  // Opens an existing key only: a port without one is traced and skipped, not created.
  LSTATUS result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key);
  if (result != ERROR_SUCCESS) {
    TRACE_ERROR(u"WriteUsbLanIpAddress: cannot open the port key %s (error %u)", portName.c_str(),
                static_cast<unsigned>(result));
    return;
  }
  result = RegSetValueExW(key, u"ZadoraroIPAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(addressText.c_str()),
                          byteCount);
  if (result != ERROR_SUCCESS)
    TRACE_ERROR(u"WriteUsbLanIpAddress: cannot write the address of %s (error %u)", portName.c_str(),
                static_cast<unsigned>(result));
  RegCloseKey(key);
}

void UpdateUsbLanIpAddresses(USBPrinterStatus& status) {
  status.m_restartNetworkAdapter.EnableAllNetworkAdapters();
  std::map<std::u16string, std::u16string> addresses;
  const bool ok = status.m_networkAdapterHelper.GetUSBIPAddress(addresses) != 0;

  struct Change {
    std::u16string port, address, printer;
  };
  // Changes are copied out under the lock, so that the registry writes below can run without it.
  std::vector<Change> changes;
  {
    std::lock_guard hold(status.m_printerMapLock);
    for (const auto& [serial, entry] : status.m_printerMap) {
      if (ok) {
        const std::u16string now = GetAdapterIpString(addresses, serial);
        // Only differences are written; an unchanged address costs no registry access.
        if (now != entry.IpAddress) changes.push_back({entry.PortName, now, entry.PrinterName});
      } else if (entry.IpAddress != kNoAddress) {
        changes.push_back({entry.PortName, kNoAddress, entry.PrinterName});
      }
    }
  }
  if (!ok) TRACE_WARNING("UpdateUsbLanIpAddresses: the USB-LAN driver gave no address: every printer gets 0.0.0.0");
  for (const Change& c : changes) {
    WriteUsbLanIpAddress(c.port, c.address, static_cast<DWORD>((c.address.size() + 1) * sizeof(WCHAR)));
    TRACE_INFO(u"UpdateUsbLanIpAddresses: printer %s address %s port %s", c.printer.c_str(), c.address.c_str(),
               c.port.c_str());
  }
  std::lock_guard hold(status.m_printerMapLock);
  // Emptied first, so that printers no longer found do not linger; clearing and refilling under
  // one lock hides the empty map from other threads.
  status.m_printerMap.clear();
  CollectPrinterAddresses(status.m_printerMap);
}

void UpdateAllPrinterStates(USBPrinterStatus& status) {
  std::vector<std::pair<std::u16string, bool>> queues;
  {
    std::lock_guard hold(status.m_printerMapLock);
    // Names and states are copied because SetPrinterOnlineState runs after the lock is released;
    // entries of another PortKind are left alone.
    for (const auto& [serial, entry] : status.m_printerMap)
      if (entry.PortKind == 1) queues.emplace_back(entry.PrinterName, entry.IpAddress == kNoAddress);
  }
  for (const auto& [printer, offline] : queues) SetPrinterOnlineState(status, printer, offline);
}

void StatusWorkerThread(USBPrinterStatus& status) {
  RefreshSignal& signal = TheRefreshSignal();
  for (;;) {
    signal.WaitForWork();
    TRACE_INFO("StatusWorkerThread: refresh begins");
    {
      std::lock_guard hold(status.m_printerMapLock);
      CollectPrinterAddresses(status.m_printerMap);
    }
    // Addresses come before states: the queues are judged by the map this call leaves behind.
    UpdateUsbLanIpAddresses(status);
    UpdateAllPrinterStates(status);
    // Must follow every use of status, since a waiting Stop() returns from here on and the object
    // may then be destroyed.
    signal.Finished();
    TRACE_INFO("StatusWorkerThread: refresh done");
  }
}
