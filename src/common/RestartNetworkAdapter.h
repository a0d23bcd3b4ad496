// Recovery of the printers' USB-LAN network adapters: finds them through WMI and brings back
// each one that is not up, trying the adapter's WMI method "Enable", the PnP utility and a
// device restart in turn; also matches each adapter with the print queue of its printer. Every
// step writes its outcome to the USB log.
#pragma once

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "common/system/PrinterMutex.h"
#include "system/SetupAPI.h"
#include "win32/WinTypes.h"

struct NetAdapterInfo {
  std::u16string Name;
  std::u16string InterfaceDescription;
  std::u16string PnPDeviceID;
  std::u16string PortName;
  std::u16string PrinterName;
  std::u16string IpAddress;
  LONG Status = 10000;  // InterfaceOperationalStatus; 10000: not seen by the last query
  bool MatchedToPrinter = false;
};

struct PrinterPortEntry {
  std::u16string PrinterName;
  std::u16string PortName;
  std::u16string IpAddress;
  std::u16string Unused;
  int PortKind = 2;
};

// Formats a message printf-style into `buffer` and writes it as one line to the USB log (and the
// trace): how the recovery and the USB-LAN helper report every step.
void WriteUsbLogMessage(std::string& buffer, const char* format, va_list args);

// Every adapter the process has seen, in the order first seen (shared by all recovery objects).
std::vector<NetAdapterInfo> KnownNetAdaptersSnapshot();

// Adds the printers of the driver's local and connected queues to the map: key = the printer's
// address text (GetPrinterPortAddress), value = queue, port, published IP address and port kind.
// Queues without an address are left out; a key already there for another queue is taken over by
// the later one; entries already in the map stay (empty it first for a fresh one).
void CollectPrinterAddresses(std::map<std::u16string, PrinterPortEntry>& printers);

class RestartNetworkAdapter {
 public:
  // A set `stopEvent` (manual reset) ends every 10-second wait of the recovery at once, so a
  // caller that is closing never waits for a recovery run.
  explicit RestartNetworkAdapter(HANDLE stopEvent = nullptr);
  ~RestartNetworkAdapter();
  RestartNetworkAdapter(const RestartNetworkAdapter&) = delete;
  RestartNetworkAdapter& operator=(const RestartNetworkAdapter&) = delete;

  DWORD ElevatePermissions();
  void ExitApp();
  LONG QueryNetworkAdapters(const WCHAR* description = nullptr);
  bool ResetAdapterUsingWmi(const std::u16string& description);
  void ResetAdapterUsingPnpUtil(const std::u16string& instanceId);
  void ResetAdapterUsingSetupAPI(const std::u16string& description);
  bool RestartDevice(HDEVINFO devices, SP_DEVINFO_DATA* device);
  bool EnableNetworkAdapter(const std::u16string& description, const std::u16string& instanceId);
  // With a stop event, it replaces the one given at construction for this run.
  bool EnableAllNetworkAdapters(HANDLE stopEvent = nullptr);
  void CollectPrinterAddresses();

  const std::map<std::u16string, PrinterPortEntry>& PrinterMap() const { return m_printers; }

 private:
  void Log(const char* format, ...);
  // Waits 10 seconds, or less when the stop event is set.
  void RecoveryWait();

  std::map<std::u16string, PrinterPortEntry> m_printers;
  std::string m_message;
  CPrinterMutex m_lock;
  HANDLE m_stopEvent;
  bool m_stopped = false;
};
