/*
 * Sees to it that a plugged-in USB printer has a print queue on its USB port.
 * InstallUsbPrintDevice finds the port from the device id, ends at once if a queue is there, and
 * otherwise installs the driver, waits for Windows to make the queue and makes one itself if none
 * appears. Whichever way the queue came, it is set online and gets the post-install settings under
 * the name it ended up with. Ports come from the registry, devices and containers from SetupAPI,
 * and queues from WMI and the spooler.
 */
#include "UsbPrintInstall.h"

#include <algorithm>

#include "DriverRefresh.h"
#include "PostInstallSettings.h"
#include "PrintQueueCreation.h"
#include "RegistryCleanup.h"
#include "UsbPrintDriverInstall.h"
#include "common/files/DriverFiles.h"
#include "spooler/winspool.h"
#include "system/SetupAPI.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/GlobalMemory.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

// Together at most 30 * 1000 ms, so about 30 seconds of waiting besides the time the lookups take.
constexpr DWORD kQueueWaitPauses = 30;
constexpr DWORD kQueueWaitPauseMs = 1000;

// Changes only a to z ('a' is 97 and becomes 65); other characters stay as they are, so ids
// differing in the case of other letters remain different.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return text;
}

// Tells whether a present USB printing interface belongs to the id, which must be in capitals
// already. `error` is set on each path: S_OK when found, ERROR_NOT_FOUND as an HRESULT when the
// list holds no match.
bool IsPresentUsbPrintDevice(const std::u16string& key, HRESULT& error) {
  HDEVINFO list =
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (list == INVALID_HANDLE_VALUE) {
    error = HRESULT_FROM_WIN32(GetLastError());
    return false;
  }
  bool found = false;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(list, i, &data); ++i) {
    WCHAR id[260] = {};
    if (!SetupDiGetDeviceInstanceIdW(list, &data, id, 260, nullptr)) continue;
    const std::u16string own = Upper(id);
    // Either id may be the beginning of the other, so an id with an extra ending on one side still
    // matches. The port search later asks for full equality.
    found = own == key || key.starts_with(own) || own.starts_with(key);
  }
  SetupDiDestroyDeviceInfoList(list);
  error = found ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  return found;
}

// The container id of a device opened in `set`; false when it cannot be read.
bool ReadContainer(HDEVINFO set, SP_DEVINFO_DATA& data, GUID& container) {
  // The value is read into a local first, so the caller's container changes only after a
  // successful read of the right type.
  DEVPROPTYPE type = 0;
  GUID value{};
  if (!SetupDiGetDevicePropertyW(set, &data, &DEVPKEY_Device_ContainerId, &type, reinterpret_cast<BYTE*>(&value),
                                 sizeof value, nullptr, 0) ||
      type != DEVPROP_TYPE_GUID)
    return false;
  container = value;
  return true;
}

// The queue on the port, when one is there: its name (the flow's queue from then on).
bool QueueOnPort(IWbemServices* services, const std::u16string& port, std::u16string& queueName) {
  // queueName is left untouched when there is no queue, so the flow still has its base name for
  // the queue it then makes.
  std::u16string found;
  if (!FindQueueOnPort(services, port, &found) || found.empty()) return false;
  queueName = found;
  return true;
}

// A queue that cannot be set online is traced and does not change the flow's result.
void FinishQueue(const std::u16string& queueName) {
  if (!SetQueueOnline(queueName)) TRACE_ERROR(u"InstallUsbPrintDevice: %s could not be set online", queueName.c_str());
}

}  // namespace

bool InstallUsbPrintDevice(CWmiSession* session, std::u16string deviceInstanceId, DWORD) {
  std::u16string queueName = u"Orvanta";
  const std::u16string driverName = u"Orvanta";
  bool result = false;
  if (!session) return false;
  // A thread where COM cannot be used counts as a failure here, unlike in InstallUsbPrinter, which
  // returns true for it.
  if (deviceInstanceId.empty() || !session->IsUsable()) {
    session->Release();
    return false;
  }
  if (FAILED(session->Connect())) {
    TRACE_ERROR(u"InstallUsbPrintDevice: no WMI connection for %s", deviceInstanceId.c_str());
    session->Release();
    return false;
  }
  IWbemServices* services = session->services;
  std::u16string port;
  // Without a port there is nothing to attach a queue to, so the flow ends before it has changed
  // anything.
  const HRESULT portFound = FindUsbPortForDevice(deviceInstanceId, port);
  if (FAILED(portFound) || port.empty()) {
    TRACE_ERROR(u"InstallUsbPrintDevice: no USB port for %s (0x%08X)", deviceInstanceId.c_str(), portFound);
    session->Release();
    return false;
  }
  // Asked before the refresh and the driver install, so a printer that has its queue is left as it
  // is. The name is not needed, hence the null.
  if (FindQueueOnPort(services, port, nullptr)) {
    TRACE_INFO(u"InstallUsbPrintDevice: %s already has a queue", port.c_str());
    session->Release();
    return true;
  }
  RefreshDriverPackage(session, services, driverName, u"");
  const HRESULT hr = InstallDriverOnUsbPrintDevices(deviceInstanceId);
  bool made = false;
  if (FAILED(hr)) {
    TRACE_ERROR(u"InstallUsbPrintDevice: the driver could not be installed on %s (0x%08X)", deviceInstanceId.c_str(),
                hr);
  } else {
    // Just installed, Windows makes the queue by itself: up to 30 pauses for it to appear.
    const DWORD limit = hr == S_OK ? kQueueWaitPauses : 0;
    // Looks first and pauses after: a limit of 30 gives up to 31 looks with 30 pauses between
    // them. When the driver was in place already (S_FALSE) the limit is 0, which means one look
    // and no pause.
    for (DWORD n = 0;; ++n) {
      if (QueueOnPort(services, port, queueName)) {
        TRACE_INFO(u"InstallUsbPrintDevice: the queue %s is on %s", queueName.c_str(), port.c_str());
        result = true;
        FinishQueue(queueName);
        ApplyPostInstallSettings(queueName);
        made = true;
        break;
      }
      if (n >= limit) break;
      Sleep(kQueueWaitPauseMs);
    }
  }
  // Also reached when the driver could not be installed on the node: the queue is made from the
  // driver's name, and if that works the result is true all the same. queueName is still "Orvanta"
  // here and may become "Orvanta (Copy 1)".
  if (!made && SUCCEEDED(MakeUniquePrinterName(services, queueName)) &&
      InstallPrintQueue(services, driverName, queueName, port) == 0) {
    result = true;
    FinishQueue(queueName);
    // Only a queue made here is checked against the device. A mismatch or a failed check gives a
    // warning and leaves the result true.
    const HRESULT matches = QueueMatchesDeviceContainer(deviceInstanceId, queueName);
    if (matches != S_OK)
      TRACE_WARNING(u"InstallUsbPrintDevice: %s is not in the container of %s (0x%08X)", queueName.c_str(),
                    deviceInstanceId.c_str(), matches);
    ApplyPostInstallSettings(queueName);
  }
  session->Release();
  return result;
}

HRESULT FindUsbPortForDevice(std::u16string deviceInstanceId, std::u16string& portName) {
  portName.clear();
  const std::u16string key = Upper(deviceInstanceId);
  HRESULT hr = S_OK;
  // The registry can hold ports of printers that are no longer plugged in, so presence is settled
  // first; otherwise such a port could be returned.
  if (!IsPresentUsbPrintDevice(key, hr)) return hr;
  HKEY ports = nullptr;
  if (LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUsbMonitorPortsKey, 0, KEY_READ, &ports); e != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(static_cast<DWORD>(e));
  hr = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  for (DWORD i = 0;; ++i) {
    // Name and length are set up anew in each round, because the call overwrites the length with
    // that of the name it found.
    WCHAR name[260] = {};
    DWORD length = 260;
    if (RegEnumKeyExW(ports, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY port = nullptr;
    // A port key that cannot be opened is passed over, and the search goes on with the next.
    if (RegOpenKeyExW(ports, name, 0, KEY_READ, &port) != ERROR_SUCCESS) continue;
    WCHAR id[260] = {};
    // One character is held back so that the zeroed buffer always ends in a null, as a registry
    // text may be stored without one.
    DWORD size = sizeof id - sizeof(WCHAR);
    DWORD type = 0;
    const bool named =
        RegQueryValueExW(port, u"Device Id", nullptr, &type, reinterpret_cast<BYTE*>(id), &size) == ERROR_SUCCESS &&
        Upper(id) == key;
    RegCloseKey(port);
    if (named) {
      // The name of the subkey is itself the port name.
      portName = name;
      hr = S_OK;
      break;
    }
  }
  RegCloseKey(ports);
  return hr;
}

// Reads the level 2 information of a queue, lets `change` edit it in place and writes the whole
// structure back, so fields left alone keep their values. A pointer that `change` stores must stay
// valid until SetPrinterW has returned. `who` only names the caller in traces.
bool RewritePrinterInfo2(const std::u16string& queueName, const std::function<void(PRINTER_INFO_2W&)>& change,
                         const char16_t* who) {
  HANDLE printer = nullptr;
  // Writing level 2 needs administrative access to the printer, which a handle opened with default
  // rights may lack.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(queueName.c_str(), &printer, &defaults)) {
    TRACE_ERROR(u"%s: cannot open %s (error %u)", who, queueName.c_str(), GetLastError());
    return false;
  }
  PRINTER_INFO_2W* info = GetPrinterInfo2(printer);
  if (!info) {
    TRACE_ERROR(u"%s: no information of %s", who, queueName.c_str());
    ClosePrinter(printer);
    return false;
  }
  change(*info);
  const BOOL written = SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info), 0);
  if (!written) TRACE_ERROR(u"%s: cannot write %s (error %u)", who, queueName.c_str(), GetLastError());
  // The block from GetPrinterInfo2 is owned here and freed only after the write, since SetPrinterW
  // still reads the strings in it.
  GlobalFree(info);
  ClosePrinter(printer);
  return written != FALSE;
}

// Clears one bit and keeps the others: attributes 0x440 become 0x040.
bool SetQueueOnline(std::u16string queueName) {
  return RewritePrinterInfo2(
      queueName, [](PRINTER_INFO_2W& info) { info.Attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE; }, u"SetQueueOnline");
}

// Compares container ids, which Windows shares among the device nodes of one physical device. S_OK
// means the same container, S_FALSE another container or no present queue of that name, and a
// failure code that the comparison could not be made.
HRESULT QueueMatchesDeviceContainer(std::u16string deviceInstanceId, std::u16string queueName) {
  if (deviceInstanceId.empty() || queueName.empty()) return E_INVALIDARG;
  HDEVINFO device = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (device == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  GUID container{};
  // An all-zero container counts as none. Otherwise a queue whose container cannot be read, which
  // is set to zero below, would compare as equal.
  if (!SetupDiOpenDeviceInfoW(device, deviceInstanceId.c_str(), nullptr, 0, &data) ||
      !ReadContainer(device, data, container) || container == GUID{}) {
    SetupDiDestroyDeviceInfoList(device);
    return E_FAIL;
  }
  HDEVINFO queues = SetupDiGetClassDevsW(&GUID_DEVCLASS_PRINTQUEUE, nullptr, nullptr, DIGCF_PRESENT);
  if (queues == INVALID_HANDLE_VALUE) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    SetupDiDestroyDeviceInfoList(device);
    return hr;
  }
  HRESULT result = S_FALSE;
  SP_DEVINFO_DATA node{};
  node.cbSize = sizeof node;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(queues, i, &node); ++i) {
    BYTE name[1024] = {};
    DEVPROPTYPE type = 0;
    // Queue nodes are found by their friendly name, letter case ignored; nodes without a readable
    // text name are skipped.
    if (!SetupDiGetDevicePropertyW(queues, &node, &DEVPKEY_Device_FriendlyName, &type, name,
                                   sizeof name - sizeof(WCHAR), nullptr, 0) ||
        type != DEVPROP_TYPE_STRING ||
        !win32::EqualIgnoreCaseOrdinal(std::u16string(reinterpret_cast<const WCHAR*>(name)), queueName))
      continue;
    GUID own{};
    if (!ReadContainer(queues, node, own)) own = GUID{};
    // The first node with the name decides, and the search stops there even if the containers
    // differ.
    result = own == container ? S_OK : S_FALSE;
    break;
  }
  SetupDiDestroyDeviceInfoList(queues);
  SetupDiDestroyDeviceInfoList(device);
  return result;
}
