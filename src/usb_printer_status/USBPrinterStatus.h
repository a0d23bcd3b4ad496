// vlq07USBPrinterStatus keeps the print queues of the driver's USB printers in step with the
// printers: a queue waits offline while its printer is away, and a printer reached over its
// USB-LAN link has its current address in its Standard TCP/IP port.
//
// The program is a hidden window and its message loop (wWinMain, StatusWindow.cpp), a refresh
// worker (UsbLanAddresses.cpp) and one process-wide USBPrinterStatus: the state holder (printer
// map, locks, the network-adapter objects) and the WMI event sink that turns network-adapter
// and device changes into message 0xFFFF to the window.
//
// Threads and locks: the window procedure runs on the main thread, the refresh worker on its own,
// the sink's calls on the WMI layer's thread (which talks to the main thread only through
// SendMessageW). The printer-map lock guards the map; registry writes and queue switches happen
// outside it. The queue-state lock serialises every switch of a queue. The refresh mutex guards
// only the pending flag and the state word, and is never held while the printer-map lock is taken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/NetworkAdapterHelper.h"
#include "common/RestartNetworkAdapter.h"
#include "system/Dbt.h"
#include "system/SetupAPI.h"
#include "system/Wbemidl.h"
#include "ui/WinUser.h"
#include "win32/Registry.h"

// The message the event sink sends the status window for every WMI event batch.
inline constexpr UINT kWmiChangeMessage = 0xFFFF;

// The refresh worker's state word: a refresh runs, or the last one finished.
inline constexpr int kRefreshRunning = 250;
inline constexpr int kRefreshDone = 251;

class USBPrinterStatus : public IWbemObjectSink {
 public:
  // The one instance of the process, made before the entry point; WMI subscription included.
  USBPrinterStatus();
  virtual ~USBPrinterStatus();
  USBPrinterStatus(const USBPrinterStatus&) = delete;
  USBPrinterStatus& operator=(const USBPrinterStatus&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Indicate(LONG lObjectCount, IWbemClassObject** apObjArray) override;
  STDMETHODIMP SetStatus(LONG lFlags, HRESULT hResult, BSTR strParam, IWbemClassObject* pObjParam) override;

  // The second half of the construction: COM, security, the "ROOT\CIMV2" connection and the two
  // event queries. Every failure is traced and leaves the program without WMI events.
  void SubscribeNetworkAdapterEvents();
  // Ends the event queries and releases the WMI objects (at process exit).
  void ShutdownWmi();

  // The program's state, used by its functions (StatusWindow.cpp, UsbLanAddresses.cpp,
  // QueueSwitching.cpp).
  std::atomic<LONG> m_refCount{0};
  std::atomic<bool> m_done{false};
  IWbemObjectSink* m_stubSink = nullptr;
  IWbemLocator* m_locator = nullptr;
  IWbemServices* m_services = nullptr;
  IUnsecuredApartment* m_apartment = nullptr;
  IUnknown* m_stubUnknown = nullptr;
  RestartNetworkAdapter m_restartNetworkAdapter;
  std::string m_logText;  // the queue-state log line
  NetworkAdapterHelper m_networkAdapterHelper;
  std::mutex m_printerMapLock;
  std::map<std::u16string, PrinterPortEntry> m_printerMap;
  std::mutex m_queueStateLock;

 private:
  bool m_comInitialized = false;
};

// The process's status object (null before it is made).
USBPrinterStatus* TheStatus();
// The status window (null before InitInstance made it).
HWND StatusWindow();

// --- The program and its window (StatusWindow.cpp) ---
bool InitInstance(HINSTANCE instance);
LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void OnDeviceChange(WPARAM event, const DEV_BROADCAST_HDR* header);
// True when the name, upper-cased, holds the USB printing interface class.
bool IsUsbPrintInterface(const std::u16string& name);
// True when the name holds one of the USB-LAN device ids (letter case counting).
bool IsUsbLanDeviceName(const std::u16string& name);

// --- The printer map, USB-LAN addresses and the refresh worker (UsbLanAddresses.cpp) ---
void UpdateUsbLanIpAddresses(USBPrinterStatus& status);
std::u16string GetAdapterIpString(const std::map<std::u16string, std::u16string>& addresses,
                                  const std::u16string& serial);
// True for a port name of the USB port monitor ("USB" in any letter case and three digits):
// those ports carry no published address.
bool IsUsbMonitorPortName(const std::u16string& portName);
void WriteUsbLanIpAddress(const std::u16string& portName, const std::u16string& addressText, DWORD byteCount);
void UpdateAllPrinterStates(USBPrinterStatus& status);
[[noreturn]] void StatusWorkerThread(USBPrinterStatus& status);
// Wakes the refresh worker: a refresh follows (wake-ups during one fold into one more).
void WakeRefreshWorker();
// Lets a refresh that runs finish and starts no other (the process ends).
void StopRefreshWorker();

// --- Queue online and offline switching (QueueSwitching.cpp) ---
// The text with its letters upper-cased (as the device and port ids are compared).
std::u16string UpperText(std::u16string text);
// The device instance id of an interface name without its "\\?\" prefix: cut at its last '#',
// the other '#' made '\', upper-cased; false for a name without '#'.
bool InstanceIdFromInterfaceName(const std::u16string& name, std::u16string& instanceId);
void ScanPrinterDevices(const std::u16string& name, WPARAM event);
bool FindDeviceInstance(HDEVINFO deviceSet, const std::u16string& instanceId, SP_DEVINFO_DATA& device);
void UpdatePrinterState(HDEVINFO deviceSet, SP_DEVINFO_DATA& device, bool offline);
bool FindUsbMonitorPort(HDEVINFO deviceSet, SP_DEVINFO_DATA& device, std::u16string& port);
bool FindPortByDeviceId(HKEY portsKey, const std::u16string& instanceId, std::u16string& port);
void SetPrinterOnlineState(USBPrinterStatus& status, const std::u16string& printerName, bool offline);
void TracePrinterState(HANDLE printer, DWORD statusValue);
