// WMI's print classes in "root\cimv2", over the spooler: Win32_Printer (the queues),
// Win32_TCPIPPrinterPort (the Standard TCP/IP ports) and Win32_PrinterDriver (the drivers, and
// its method AddPrinterDriver, which installs a driver from a model of a setup information file).
// This module registers them when it loads; the WMI layer loads it when "root\cimv2" is asked for
// a class it does not have, as WMI loads its providers.
#include <string>
#include <vector>

#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/DriverPackage.h"
#include "system/MachineState.h"
#include "system/WbemObjects.h"
#include "trace/Trace.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace sys {
namespace {

using Instances = std::vector<std::map<std::string, std::string>>;
using win32::Utf16ToUtf8;
using win32::Utf8ToUtf16;

// Shared by the registrations at the end, so the print classes land in one namespace;
// RegisterWmiClass ignores its letter case.
constexpr char kCimv2[] = "ROOT\\CIMV2";

// ---- Win32_Printer --------------------------------------------------------------------------------

Instances Printers() {
  Instances list;
  std::vector<spooler::PrinterRecord> printers;
  // Called before ListPrinters, so a queue it adds is already in this listing.
  spooler::AddDueUsbQueues();
  // The instances callback has no way to report an error, so a store that cannot be listed looks
  // like a class without instances.
  if (spooler::SpoolerStore::ListPrinters(printers) != ERROR_SUCCESS) return list;
  for (const spooler::PrinterRecord& p : printers) {
    const std::string name = Utf16ToUtf8(p.name);
    // DeviceID and Name both carry the queue name, so a query on either one finds the queue.
    list.push_back({{"DeviceID", name},
                    {"Name", name},
                    {"PortName", Utf16ToUtf8(p.ports)},
                    {"DriverName", Utf16ToUtf8(p.driver)}});
  }
  return list;
}

// A queue made as AddPrinterW makes one; the spooler's error says why one cannot be.
HRESULT CreatePrinter(WmiObject& o) {
  // DeviceID wins; Name counts only when DeviceID is missing, null or empty, which Text gives
  // alike as "".
  std::u16string name = Utf8ToUtf16(o.Text("DeviceID"));
  if (name.empty()) name = Utf8ToUtf16(o.Text("Name"));
  std::u16string port = Utf8ToUtf16(o.Text("PortName"));
  std::u16string driver = Utf8ToUtf16(o.Text("DriverName"));
  if (name.empty() || port.empty() || driver.empty()) return WBEM_E_INVALID_PARAMETER;
  spooler::PrinterRecord existing;
  // Asked before AddPrinterW so that a duplicate gets WMI's own WBEM_E_ALREADY_EXISTS instead of a
  // converted Win32 error.
  if (spooler::SpoolerStore::GetPrinter(name, existing) == ERROR_SUCCESS) return WBEM_E_ALREADY_EXISTS;
  // PRINTER_INFO_2W takes writable pointers, so these texts are local strings; they must live
  // until AddPrinterW returns.
  std::u16string processor = u"winprint", datatype = u"RAW";
  PRINTER_INFO_2W info{};
  info.pPrinterName = name.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  info.pPrintProcessor = processor.data();
  info.pDatatype = datatype.data();
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!printer) {
    // Read before the trace call, since a later call may overwrite the thread's last error.
    const DWORD e = GetLastError();
    TRACE_WARNING(u"Win32_Printer %s: AddPrinterW failed, %u", name.c_str(), e);
    // Keeps the Win32 code in the low 16 bits: ERROR_UNKNOWN_PORT, 1796 or 0x704, becomes
    // 0x80070704.
    return HRESULT_FROM_WIN32(e);
  }
  // AddPrinterW returns an open handle; closing it leaves the new queue in place.
  ClosePrinter(printer);
  AppendJournal("wmi Win32_Printer " + Utf16ToUtf8(name));
  return WBEM_S_NO_ERROR;
}

// ---- Win32_TCPIPPrinterPort --------------------------------------------------------------------------

std::string KeyText(HKEY key, const char16_t* value) {
  char16_t buffer[512] = {};
  // Offers 1022 of the buffer's 1024 bytes, so the last character stays zero and the text ends
  // even when the value was stored without a terminator. A longer value fails the read and gives
  // "".
  DWORD size = sizeof buffer - sizeof(char16_t), type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  return Utf16ToUtf8(buffer);
}

// `otherwise` stands in for a value that is missing, is not a REG_DWORD or does not fit four
// bytes.
std::string KeyNumber(HKEY key, const char16_t* value, DWORD otherwise) {
  DWORD number = 0, size = sizeof number, type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    number = otherwise;
  return std::to_string(number);
}

Instances TcpPorts() {
  Instances list;
  std::vector<spooler::PortRecord> ports;
  if (spooler::SpoolerStore::ListPorts(ports) != ERROR_SUCCESS) return list;
  for (const spooler::PortRecord& p : ports) {
    // The store lists the ports of every monitor; only the Standard TCP/IP monitor's ports belong
    // to this class.
    if (!win32::EqualIgnoreAsciiCase(p.monitor, spooler::kTcpMonitor)) continue;
    // These defaults remain when the port's key cannot be opened; in that case the entry has no
    // HostAddress.
    std::map<std::string, std::string> values{{"Name", Utf16ToUtf8(p.name)}, {"PortNumber", "9100"}, {"Protocol", "1"}};
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, spooler::PortKeyPath(spooler::kTcpMonitor, p.name).c_str(), 0, KEY_READ,
                      &key) == ERROR_SUCCESS) {
      // HostName is preferred, and IPAddress serves only when HostName is missing or empty.
      std::string host = KeyText(key, u"HostName");
      if (host.empty()) host = KeyText(key, u"IPAddress");
      values["HostAddress"] = host;
      values["PortNumber"] = KeyNumber(key, u"PortNumber", 9100);
      values["Protocol"] = KeyNumber(key, u"Protocol", 1);
      RegCloseKey(key);
    }
    list.push_back(std::move(values));
  }
  return list;
}

HRESULT CreateTcpPort(WmiObject& o) {
  const std::u16string name = Utf8ToUtf16(o.Text("Name"));
  const std::u16string host = Utf8ToUtf16(o.Text("HostAddress"));
  if (name.empty() || host.empty()) return WBEM_E_INVALID_PARAMETER;
  spooler::PortRecord existing;
  if (spooler::SpoolerStore::GetPort(name, existing) == ERROR_SUCCESS) return WBEM_E_ALREADY_EXISTS;
  const std::string portNumber = o.Text("PortNumber"), protocol = o.Text("Protocol");
  // A missing or null property reads as "" and takes the default: port 9100 here, protocol 1
  // below.
  const DWORD number = portNumber.empty() ? 9100 : static_cast<DWORD>(std::strtoul(portNumber.c_str(), nullptr, 10));
  const DWORD kind = protocol.empty() ? 1 : static_cast<DWORD>(std::strtoul(protocol.c_str(), nullptr, 10));
  // Only protocols 1 and 2 are taken. A text that is not a number turns into 0 in strtoul and is
  // refused here, before a port is made.
  if (kind != 1 && kind != 2) return WBEM_E_INVALID_PARAMETER;
  if (const DWORD e = spooler::AddTcpPortByHost(name, host, number, kind)) return HRESULT_FROM_WIN32(e);
  AppendJournal("wmi Win32_TCPIPPrinterPort " + Utf16ToUtf8(name) + " " + Utf16ToUtf8(host));
  return WBEM_S_NO_ERROR;
}

// ---- Win32_PrinterDriver -------------------------------------------------------------------------

Instances Drivers() {
  Instances list;
  std::vector<spooler::DriverRecord> drivers;
  // Lists the drivers of the default environment only; those of other environments do not appear
  // as instances.
  if (spooler::SpoolerStore::ListDrivers(spooler::kDefaultEnvironment, drivers) != ERROR_SUCCESS) return list;
  for (const spooler::DriverRecord& d : drivers) {
    // WMI names a driver "<name>,<version>,<environment>".
    const std::string name = Utf16ToUtf8(d.name) + "," + std::to_string(d.version) + "," + Utf16ToUtf8(d.environment);
    list.push_back({{"Name", name}, {"InfName", Utf16ToUtf8(d.infPath)}, {"DriverPath", Utf16ToUtf8(d.driverPath)}});
  }
  return list;
}

// A failed install is reported in returnValue while the HRESULT stays WBEM_S_NO_ERROR, so a caller
// has to look at both.
HRESULT AddPrinterDriver(IWbemClassObject* in, std::uint32_t& returnValue) {
  VARIANT v;
  VariantInit(&v);
  IWbemClassObject* driver = nullptr;
  if (SUCCEEDED(in->Get(u"DriverInfo", 0, &v, nullptr, nullptr)) && v.vt == VT_UNKNOWN && v.punkVal)
    v.punkVal->QueryInterface(IID_IWbemClassObject, reinterpret_cast<void**>(&driver));
  VariantClear(&v);
  if (!driver) {
    returnValue = ERROR_INVALID_PARAMETER;
    return WBEM_S_NO_ERROR;
  }
  const std::u16string name = Utf8ToUtf16(TextProperty(driver, u"Name"));
  const std::u16string inf = Utf8ToUtf16(TextProperty(driver, u"InfName"));
  driver->Release();
  returnValue = name.empty() || inf.empty() ? ERROR_INVALID_PARAMETER : InstallDriverFromInf(name, inf);
  AppendJournal("wmi Win32_PrinterDriver.AddPrinterDriver " + Utf16ToUtf8(name) + " " + Utf16ToUtf8(inf) + ": " +
                std::to_string(returnValue));
  return WBEM_S_NO_ERROR;
}

// The lambda runs while the module's statics are initialized, which is what registers the classes
// on load. The bool exists only to trigger it.
[[maybe_unused]] const bool g_registered = [] {
  WmiClass printer;
  printer.name = "Win32_Printer";
  printer.properties = {"DeviceID", "Name", "PortName", "DriverName"};
  printer.instances = Printers;
  printer.create = CreatePrinter;
  RegisterWmiClass(kCimv2, std::move(printer));

  WmiClass port;
  port.name = "Win32_TCPIPPrinterPort";
  port.properties = {"Name", "HostAddress"};
  // Listed apart from the texts because WmiClass treats `properties` as texts; TcpPorts still
  // supplies these two as decimal text.
  port.intProperties = {"PortNumber", "Protocol"};
  port.instances = TcpPorts;
  port.create = CreateTcpPort;
  RegisterWmiClass(kCimv2, std::move(port));

  WmiClass driver;
  driver.name = "Win32_PrinterDriver";
  driver.properties = {"Name", "InfName", "DriverPath"};
  // The key must be in lower case, as WmiClass requires. "DriverInfo" must match the name
  // AddPrinterDriver reads from the input object.
  driver.methods["addprinterdriver"] = {{"DriverInfo"}};
  driver.instances = Drivers;
  // The method name is ignored because the class lists a single method; a second one would need a
  // choice here. `create` stays null, so this class takes no creations.
  driver.call = [](const std::string&, IWbemClassObject* in, std::uint32_t& returnValue) {
    return AddPrinterDriver(in, returnValue);
  };
  RegisterWmiClass(kCimv2, std::move(driver));
  return true;
}();

}  // namespace
}  // namespace sys
