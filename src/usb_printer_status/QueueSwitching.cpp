// Switching the print queues online and offline when their printers arrive and leave: a
// printing-class printer is found through its USB Monitor port, a printer's USB-LAN function
// through its serial number in the printer map.
#include <cstdio>
#include <vector>

#include "USBPrinterStatus.h"
#include "common/DriverPrinters.h"
#include "common/files/DriverFiles.h"
#include "common/files/LogLocations.h"
#include "common/files/TextLog.h"
#include "common/text/TextFormat.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/GlobalMemory.h"
#include "win32/WideString.h"

namespace {

// Turns a device's arrival or removal into the online or offline state of its print queues.
// ScanPrinterDevices derives the instance id from the interface name and finds the device in a
// SetupAPI set. A printing interface is then followed through its USB Monitor port to the driver's
// queues on that port; a USB-LAN function is looked up by serial number in the shared printer map.
// Both ways end in SetPrinterOnlineState. The map has its own lock, released before a queue is
// switched, and the switching is serialized by a second one.
constexpr char16_t kUsbPortsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports";
// Compared with an upper-cased device name, so it has to stay in upper case itself.
constexpr char16_t kUsbLanFunctionName[] = u"ORVANTA HIGH SPEED USB";
constexpr DWORD kIdCharacters = 260;

// The queue's port list holds the port (entries separated by commas, blanks around them ignored,
// letters compared without case).
bool PortListHolds(const std::u16string& list, const std::u16string& port) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(u',', start);
    // With "USB001, USB002" the first comma is at 6, so the first entry is "USB001"; the next
    // starts at 7 as " USB002" and loses its blank below.
    std::u16string entry = list.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
    const std::size_t first = entry.find_first_not_of(u' ');
    const std::size_t last = entry.find_last_not_of(u' ');
    entry = first == std::u16string::npos ? u"" : entry.substr(first, last - first + 1);
    // Empty entries are passed over, so an empty port name matches nothing, not even in an empty
    // list.
    if (!entry.empty() && win32::EqualIgnoreCaseOrdinal(entry, port)) return true;
    if (comma == std::u16string::npos) return false;
    start = comma + 1;
  }
}

// A device's text property of at most 260 characters; false when it has none or a longer one.
bool ReadDeviceText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, std::u16string& text) {
  // One character more than the call is told about: it stays zero and ends the text even if the
  // property fills the rest without a terminator.
  WCHAR buffer[kIdCharacters + 1] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<LPBYTE>(buffer),
                                         kIdCharacters * sizeof(WCHAR), nullptr))
    return false;
  text = buffer;
  return true;
}

}  // namespace

std::u16string UpperText(std::u16string text) {
  for (char16_t& c : text) c = win32::UpperCase(c);
  return text;
}

// Expects the name without its "\\?\" prefix, which would otherwise end up in the id.
// USB#VID_2B4C&PID_0300#SN1#{...} loses its part from the last "#" on and becomes
// USB\VID_2B4C&PID_0300\SN1. Without a "#" the output is left untouched.
bool InstanceIdFromInterfaceName(const std::u16string& name, std::u16string& instanceId) {
  const std::size_t last = name.rfind(u'#');
  if (last == std::u16string::npos) return false;
  instanceId = name.substr(0, last);
  for (char16_t& c : instanceId)
    if (c == u'#') c = u'\\';
  instanceId = UpperText(instanceId);
  return true;
}

void ScanPrinterDevices(const std::u16string& name, WPARAM event) {
  // An event other than arrival is handled as a removal, so the caller has to pass on just these
  // two.
  const bool arrival = event == DBT_DEVICEARRIVAL;
  const bool offline = !arrival;
  const bool usbPrint = IsUsbPrintInterface(name);
  std::u16string instanceId;
  if (!InstanceIdFromInterfaceName(name, instanceId)) {
    TRACE_WARNING(u"ScanPrinterDevices: %s names no device", name.c_str());
    return;
  }
  // For USB\VID_2B4C&PID_0300\SN1 these are "USB" and "SN1". An id without a backslash, even an
  // empty one, serves whole as both, since npos + 1 wraps to 0.
  const std::u16string enumerator = instanceId.substr(0, instanceId.find(u'\\'));
  const std::u16string serial = instanceId.substr(instanceId.rfind(u'\\') + 1);
  TRACE_INFO(u"ScanPrinterDevices: %s of %s", arrival ? u"arrival" : u"removal", instanceId.c_str());
  if (enumerator == u"ROOT") return;

  HDEVINFO set =
      SetupDiGetClassDevsW(nullptr, enumerator.c_str(), nullptr, DIGCF_ALLCLASSES | (arrival ? DIGCF_PRESENT : 0));
  if (set == INVALID_HANDLE_VALUE) {
    // No box: nobody could close one in session 0, and the window thread would wait on it.
    TRACE_ERROR(u"SetupDiGetClassDevs(): %s", FormatSystemMessage(GetLastError()).c_str());
    return;
  }
  SP_DEVINFO_DATA device{};
  // SetupAPI refuses the structure unless its size is filled in.
  device.cbSize = sizeof device;
  if (FindDeviceInstance(set, instanceId, device)) {
    if (usbPrint) {
      UpdatePrinterState(set, device, offline);
    } else {
      std::u16string friendly;
      if (!ReadDeviceText(set, device, SPDRP_FRIENDLYNAME, friendly) &&
          !ReadDeviceText(set, device, SPDRP_DEVICEDESC, friendly))
        friendly = u"Unknown";
      // A prefix test: text after the function name does not matter.
      if (UpperText(friendly).rfind(kUsbLanFunctionName, 0) == 0) {
        std::u16string printer;
        USBPrinterStatus& status = *TheStatus();
        {
          // Held for the lookup alone. The queue name is copied out, so the slower spooler calls
          // run without blocking other users of the map.
          std::lock_guard hold(status.m_printerMapLock);
          auto it = status.m_printerMap.find(serial);
          if (it != status.m_printerMap.end()) printer = it->second.PrinterName;
        }
        if (!printer.empty()) SetPrinterOnlineState(status, printer, offline);
      }
    }
  }
  // Reached whether or not the device was found; the earlier returns happen before there is a set
  // to free.
  SetupDiDestroyDeviceInfoList(set);
}

// On true, `device` still describes the matching entry, and the caller reads its properties and
// port from it. The loop normally ends when the index passes the last device.
bool FindDeviceInstance(HDEVINFO deviceSet, const std::u16string& instanceId, SP_DEVINFO_DATA& device) {
  for (DWORD index = 0; SetupDiEnumDeviceInfo(deviceSet, index, &device); ++index) {
    WCHAR id[kIdCharacters] = {};
    if (!SetupDiGetDeviceInstanceIdW(deviceSet, &device, id, kIdCharacters, nullptr)) {
      TRACE_ERROR(u"FindDeviceInstance: %s", FormatSystemMessage(GetLastError()).c_str());
      return false;
    }
    if (instanceId == id) return true;
  }
  return false;
}

void UpdatePrinterState(HDEVINFO deviceSet, SP_DEVINFO_DATA& device, bool offline) {
  std::u16string port;
  if (!FindUsbMonitorPort(deviceSet, device, port)) return;
  USBPrinterStatus& status = *TheStatus();
  {
    // Emptied and refilled under one lock, so that a USB-LAN lookup cannot meet a half-filled map.
    std::lock_guard hold(status.m_printerMapLock);
    status.m_printerMap.clear();
    CollectPrinterAddresses(status.m_printerMap);
  }
  // Every queue of the driver on that port: the map keeps one queue per printer, a port may
  // carry several.
  std::map<std::u16string, std::u16string> queues;
  EnumDriverPrinters(queues);
  std::vector<std::u16string> names;
  for (const auto& [queue, ports] : queues)
    if (PortListHolds(ports, port)) names.push_back(queue);
  if (names.empty()) TRACE_INFO(u"UpdatePrinterState: no queue on port %s", port.c_str());
  for (const std::u16string& name : names) {
    TRACE_INFO(u"UpdatePrinterState: %s on %s goes %s", name.c_str(), port.c_str(), offline ? u"offline" : u"online");
    SetPrinterOnlineState(status, name, offline);
  }
}

bool FindUsbMonitorPort(HDEVINFO deviceSet, SP_DEVINFO_DATA& device, std::u16string& port) {
  WCHAR id[kIdCharacters] = {};
  if (!SetupDiGetDeviceInstanceIdW(deviceSet, &device, id, kIdCharacters, nullptr)) {
    TRACE_ERROR(u"FindUsbMonitorPort: no instance id: %s", FormatSystemMessage(GetLastError()).c_str());
    return false;
  }
  // Upper case, because FindPortByDeviceId upper-cases the registry's value before comparing.
  const std::u16string instanceId = UpperText(id);
  HKEY ports = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUsbPortsKey, 0, KEY_READ, &ports);
  if (opened != ERROR_SUCCESS) {
    TRACE_ERROR("FindUsbMonitorPort: cannot open the USB Monitor ports (error %u)", static_cast<unsigned>(opened));
    return false;
  }
  const bool found = FindPortByDeviceId(ports, instanceId, port);
  RegCloseKey(ports);
  if (found)
    TRACE_INFO(u"FindUsbMonitorPort: %s is on port %s", instanceId.c_str(), port.c_str());
  else
    TRACE_INFO(u"FindUsbMonitorPort: no USB Monitor port for %s", instanceId.c_str());
  return found;
}

// Goes through the port subkeys until one has a "Device Id" equal to the instance id; `port` is
// set just then. A subkey that cannot be opened or has no such text is passed over.
bool FindPortByDeviceId(HKEY portsKey, const std::u16string& instanceId, std::u16string& port) {
  for (DWORD index = 0;; ++index) {
    WCHAR name[kIdCharacters] = {};
    // Set anew in each round, because RegEnumKeyExW replaces it with the length of the name it
    // found; a longer name after a short one would otherwise not fit.
    DWORD length = kIdCharacters;
    if (RegEnumKeyExW(portsKey, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(portsKey, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    WCHAR value[kIdCharacters + 1] = {};  // 520 bytes and a terminator of our own
    DWORD type = 0, size = kIdCharacters * sizeof(WCHAR);
    const bool read =
        RegQueryValueExW(key, u"Device Id", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (read && (type == REG_SZ || type == REG_EXPAND_SZ) && UpperText(value) == instanceId) {
      port = name;
      return true;
    }
  }
}

void SetPrinterOnlineState(USBPrinterStatus& status, const std::u16string& printerName, bool offline) {
  // Held to the end, so two events cannot interleave their reading and writing of a queue's
  // attributes or their use of m_logText.
  std::lock_guard hold(status.m_queueStateLock);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  std::u16string name = printerName;
  if (!OpenPrinterW(name.data(), &printer, &defaults)) {
    TRACE_ERROR(u"SetPrinterOnlineState: cannot open %s (error %u)", printerName.c_str(), GetLastError());
    return;
  }
  const DWORD statusValue = offline ? PRINTER_STATUS_OFFLINE : 0;
  // At level 0 with this command the pointer argument carries the status value itself; 0 clears
  // the status. A failure is traced and the attribute change below is still tried.
  if (!SetPrinterW(printer, 0, reinterpret_cast<LPBYTE>(static_cast<ULONG_PTR>(statusValue)),
                   PRINTER_CONTROL_SET_STATUS))
    TRACE_ERROR(u"SetPrinterOnlineState: cannot set the status of %s (error %u)", printerName.c_str(), GetLastError());
  PRINTER_INFO_2W* info = GetPrinterInfo2(printer);
  if (!info) {
    TRACE_ERROR(u"SetPrinterOnlineState: no information on %s (error %u)", printerName.c_str(), GetLastError());
    ClosePrinter(printer);
    return;
  }
  char line[256];
  // Written before the change, so the log shows the attributes as they were.
  std::snprintf(line, sizeof line,
                "Printer is transitioning to %s; PRINTER_INFO_2 before updating --> attributes: 0x%x",
                offline ? "Offline" : "Ready", static_cast<unsigned>(info->Attributes));
  status.m_logText = line;
  WriteUsbLogLine(status.m_logText, kUsbLogFile);
  // One bit changes and the rest stay as read: 0x840 becomes 0xC40 when going offline and 0x840
  // again when coming back, the bit being 0x400.
  if (offline)
    info->Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
  else
    info->Attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE;
  if (SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info), 0))
    TracePrinterState(printer, statusValue);
  else
    TRACE_ERROR(u"SetPrinterOnlineState: cannot change %s (error %u)", printerName.c_str(), GetLastError());
  // The information block belongs to this method and is released after its last use, on success
  // and failure alike.
  GlobalFree(info);
  ClosePrinter(printer);
}

// Reads the queue back after a change, so the trace shows what the spooler now reports at three
// levels beside the status that was asked for.
void TracePrinterState(HANDLE printer, DWORD statusValue) {
  auto read = [printer](DWORD level) {
    std::vector<BYTE> buffer;
    DWORD needed = 0;
    // Called without a buffer to learn the size. A failure here or in the second call yields an
    // empty buffer, which the size checks below pass over.
    GetPrinterW(printer, level, nullptr, 0, &needed);
    if (needed == 0) return buffer;
    buffer.resize(needed);
    if (!GetPrinterW(printer, level, buffer.data(), needed, &needed)) buffer.clear();
    return buffer;
  };
  // The buffers must outlive the traces, because the printer name in the level 2 structure points
  // into its own buffer.
  const std::vector<BYTE> two = read(2), five = read(5), six = read(6);
  if (two.size() >= sizeof(PRINTER_INFO_2W)) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(two.data());
    TRACE_INFO(u"TracePrinterState: %s set to 0x%x: level 2 status 0x%x attributes 0x%x",
               info->pPrinterName ? info->pPrinterName : u"", statusValue, info->Status, info->Attributes);
  }
  if (five.size() >= sizeof(PRINTER_INFO_5W))
    TRACE_INFO("TracePrinterState: level 5 attributes 0x%x",
               reinterpret_cast<const PRINTER_INFO_5W*>(five.data())->Attributes);
  if (six.size() >= sizeof(PRINTER_INFO_6))
    TRACE_INFO("TracePrinterState: level 6 status 0x%x", reinterpret_cast<const PRINTER_INFO_6*>(six.data())->dwStatus);
}
