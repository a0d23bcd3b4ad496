/*
 * Finds the print queues whose driver is this one and works out which physical printer sits behind
 * a queue's port. The queue list comes from the spooler, and EnumDriverPrinters only reshapes it
 * into a map. A port is resolved through the registry: the Standard TCP/IP port key is tried first
 * and the USB monitor key serves as the fallback. Both port lookups read their values through one
 * bounded string reader, which treats oversized or non-string data as missing.
 */
#include "DriverPrinters.h"

#include <vector>

#include "PrinterUsbIds.h"
#include "common/files/DriverFiles.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/GlobalMemory.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kDriverName[] = u"Orvanta";
constexpr char16_t kTcpPortsKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
constexpr char16_t kUsbPortsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";

// Reads a string value into a buffer of `bytes` bytes; false when it is missing, not a string or
// does not fit with its terminator.
bool ReadStringValue(HKEY key, const char16_t* name, DWORD bytes, std::u16string& out) {
  // One unit beyond the limit keeps the vector non-empty and leaves a zero after the data.
  std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, 0);
  DWORD type = 0;
  DWORD size = bytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size % sizeof(WCHAR) != 0) return false;
  std::size_t chars = size / sizeof(WCHAR);
  // Registry strings may be stored with or without a terminator, so one trailing zero is not
  // counted as text. With 200 bytes, 99 characters pass; 100 unterminated characters fill the
  // buffer but need 202 bytes and are refused.
  if (chars > 0 && buffer[chars - 1] == 0) --chars;
  // The text and its terminator must fit into the buffer.
  if ((chars + 1) * sizeof(WCHAR) > bytes) return false;
  out.assign(buffer.data(), chars);
  const std::size_t nul = out.find(u'\0');
  if (nul != std::u16string::npos) out.resize(nul);
  return true;
}

}  // namespace

std::vector<DriverQueue> EnumDriverQueues() {
  std::vector<DriverQueue> queues;
  DWORD needed = 0, returned = 0;
  // Size query with no buffer: success means there is nothing to list, and a failure that asks for
  // no bytes is not worth a second call.
  if (EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned) ||
      needed == 0)
    return queues;
  auto* block = static_cast<LPBYTE>(GlobalAlloc(GPTR, needed));
  if (!block) return queues;
  // The list can grow between the two calls; the call then fails and the result is empty, not
  // partial.
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, block, needed, &needed, &returned)) {
    TRACE_ERROR("EnumDriverQueues: EnumPrinters failed (error %u)", GetLastError());
  } else {
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block);
    for (DWORD i = 0; i < returned; ++i) {
      if (!info[i].pDriverName || !info[i].pPrinterName || lstrcmpiW(info[i].pDriverName, kDriverName) != 0) continue;
      // The strings lie inside the block, so they are copied into the queue entry before
      // GlobalFree.
      queues.push_back({info[i].pPrinterName, info[i].pPortName ? info[i].pPortName : u""});
    }
  }
  GlobalFree(block);
  return queues;
}

bool EnumDriverPrinters(std::map<std::u16string, std::u16string>& printers) {
  const std::vector<DriverQueue> queues = EnumDriverQueues();
  for (const DriverQueue& q : queues) printers.emplace(q.printerName, q.portName);
  return !queues.empty();
}

std::u16string ReadPortInstanceName(const std::u16string& portName) {
  std::u16string instance;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kTcpPortsKey + portName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return instance;
  if (!ReadStringValue(key, u"PrinterInstanceName", 200, instance)) instance.clear();
  RegCloseKey(key);
  return instance;
}

std::u16string GetPrinterPortAddress(std::u16string printerName, std::u16string& ipAddress, int& portKind) {
  std::u16string instance;
  ipAddress.clear();
  // Kind 2 stands for an unknown port and holds until a lookup succeeds.
  portKind = 2;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(printerName.c_str(), &printer, &defaults)) {
    TRACE_ERROR(u"GetPrinterPortAddress: cannot open %s (error %u)", printerName.c_str(), GetLastError());
    return instance;
  }
  PRINTER_INFO_2W* info = GetPrinterInfo2(printer);
  ClosePrinter(printer);
  if (!info) {
    TRACE_ERROR(u"GetPrinterPortAddress: no information of %s", printerName.c_str());
    return instance;
  }
  const std::u16string port = info->pPortName ? info->pPortName : u"";
  GlobalFree(info);

  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kTcpPortsKey + port).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    if (ReadStringValue(key, u"PrinterInstanceName", 200, instance)) {
      portKind = 1;
    } else {
      instance.clear();
    }
    if (!ReadStringValue(key, u"ZadoraroIPAddress", 200, ipAddress)) ipAddress.clear();
    RegCloseKey(key);
  }
  // Also reached when the TCP/IP key exists but gave no instance name; an address read there is
  // kept.
  if (instance.empty() &&
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUsbPortsKey + port).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    std::u16string deviceId;
    // The limit here is 400 bytes, or 199 characters, against 99 for the TCP/IP values.
    if (ReadStringValue(key, u"Device Id", 200 * sizeof(WCHAR), deviceId)) {
      portKind = ClassifyDeviceId(deviceId.c_str(), deviceId.size());
      if (auto found = UsbInstanceFromDeviceId(deviceId.c_str(), deviceId.size())) {
        instance = *found;
      } else {
        // A kind is reported only together with an instance, so the classification is withdrawn.
        portKind = 2;
      }
    }
    RegCloseKey(key);
  }
  return instance;
}
