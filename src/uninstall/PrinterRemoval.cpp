/*
 * Finds the product's printers, devices, ports and language monitor by name or by the maker's USB
 * id, and deletes them. The public functions fall into independent steps: printers go through the
 * spooler, devices through the configuration manager or pnputil, ports and monitor through the
 * registry. Queue and port names are handed in by the caller, not read back from the spooler. Text
 * is upper-cased before IsMakerDeviceId sees it, while prefix and driver comparisons stay
 * case-sensitive. Order matters most in RemovePortsAndMonitor, where the USB ports deleted by
 * device path decide which further entries go.
 */
#include "PrinterRemoval.h"

#include <clocale>
#include <cwctype>
#include <locale>
#include <stdexcept>
#include <vector>

#include "ConfigManagerOps.h"
#include "DriverRemoval.h"
#include "RegistryCleanup.h"
#include "UninstallDiscovery.h"
#include "common/DeviceEnabling.h"
#include "common/PrinterUsbIds.h"
#include "common/files/LogLocations.h"
#include "common/files/TextLog.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace uninstall {

namespace {

// A text shorter than the prefix is compared whole and comes out unequal, so it needs no length
// check.
bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The "en_US.UTF-8" locale, else "C.UTF-8" (Debian's minimal systems have only that one), else
// the classic locale, which still upper-cases the ASCII letters of the identifiers.
std::locale UpperCaseLocale(const char*& name) {
  for (const char* candidate : {"en_US.UTF-8", "C.UTF-8"}) {
    try {
      // The constructor throws when the system lacks the locale, so the name is set only once the
      // locale exists. The caller hands that name to setlocale, so both must describe the same
      // locale.
      std::locale locale(candidate);
      name = candidate;
      return locale;
    } catch (const std::runtime_error&) {
      TRACE_VERBOSE("ToUpperText: no locale %s", candidate);
    }
  }
  name = "C";
  return std::locale::classic();
}

}  // namespace

bool AnyPortStartsWith(const std::u16string& text) {
  DWORD needed = 0;
  DWORD count = 0;
  // The first call passes no buffer and only asks for the size. ERROR_INSUFFICIENT_BUFFER is
  // therefore the expected answer, and success with a size of zero means there are no ports.
  if (!EnumPortsW(nullptr, 1, nullptr, 0, &needed, &count) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    TRACE_ERROR("AnyPortStartsWith: EnumPortsW failed (%u)", GetLastError());
    return false;
  }
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  if (!EnumPortsW(nullptr, 1, buffer.data(), needed, &needed, &count)) {
    TRACE_ERROR("AnyPortStartsWith: EnumPortsW failed (%u)", GetLastError());
    return false;
  }
  // The structures' string pointers lead into the same buffer, so it must outlive the loop.
  const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (ports[i].pName && StartsWith(ports[i].pName, text)) {
      TRACE_INFO(u"AnyPortStartsWith: %s begins with %s", ports[i].pName, text.c_str());
      return true;
    }
  }
  return false;
}

void DeleteProductPrinters() {
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NETWORK;
  DWORD needed = 0;
  DWORD count = 0;
  if (!EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    TRACE_ERROR("DeleteProductPrinters: EnumPrintersW failed (%u)", GetLastError());
    return;
  }
  if (needed == 0) return;
  std::vector<BYTE> buffer(needed, 0);
  if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) {
    TRACE_ERROR("DeleteProductPrinters: EnumPrintersW failed (%u)", GetLastError());
    return;
  }
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    // The null tests come first because a string_view cannot be built from a null pointer. The
    // view also makes this a comparison of characters, exact and with case, rather than of
    // addresses.
    if (!printers[i].pDriverName || !printers[i].pPrinterName ||
        std::u16string_view(printers[i].pDriverName) != kProductDriverName)
      continue;
    const char16_t* name = printers[i].pPrinterName;
    // DeletePrinter needs a handle opened with sufficient rights, and without these defaults
    // OpenPrinterW would not ask for them.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name, &printer, &defaults)) {
      TRACE_ERROR(u"DeleteProductPrinters: cannot open %s (%u)", name, GetLastError());
      continue;
    }
    if (DeletePrinter(printer))
      TRACE_INFO(u"DeleteProductPrinters: deleted %s", name);
    else
      TRACE_ERROR(u"DeleteProductPrinters: cannot delete %s (%u)", name, GetLastError());
    if (!ClosePrinter(printer)) TRACE_ERROR(u"DeleteProductPrinters: cannot close %s (%u)", name, GetLastError());
  }
}

bool IsProductQueueDevice(DEVINST devnode, const std::set<std::u16string>& queues) {
  const std::u16string manufacturer = GetDevNodeRegistryString(devnode, CM_DRP_MFG);
  const std::u16string friendlyName = GetDevNodeRegistryString(devnode, CM_DRP_FRIENDLYNAME);
  if (!StartsWith(manufacturer, u"Corvexa")) return false;
  return queues.count(friendlyName) != 0;
}

bool IsProductUsbPrintDevice(DEVINST devnode) {
  ConfigManagerOps& ops = GetConfigManagerOps();
  ULONG count = 0;
  CONFIGRET cr = ops.GetDevNodePropertyKeys(devnode, nullptr, &count, 0);
  if ((cr != CR_BUFFER_SMALL && cr != CR_SUCCESS) || count == 0) return false;
  std::vector<DEVPROPKEY> keys(count);
  cr = ops.GetDevNodePropertyKeys(devnode, keys.data(), &count, 0);
  if (cr != CR_SUCCESS) return false;
  // The list can change between the two calls; the smaller count keeps the loop to keys that were
  // filled in and inside the allocation.
  keys.resize(std::min<std::size_t>(count, keys.size()));
  for (const DEVPROPKEY& key : keys) {
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    // Asking without a buffer yields type and size, so properties that are not strings are skipped
    // before their data is read.
    if (ops.GetDevNodeProperty(devnode, &key, &type, nullptr, &size, 0) != CR_BUFFER_SMALL || size == 0 ||
        type != DEVPROP_TYPE_STRING)
      continue;
    // The extra element stays zero, which ends the text even if the stored value has no
    // terminator: 48 bytes give 25 elements, of which at most 24 are written.
    std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, u'\0');
    ULONG read = size;
    if (ops.GetDevNodeProperty(devnode, &key, &type, reinterpret_cast<BYTE*>(text.data()), &read, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING)
      continue;
    if (IsMakerDeviceId(ToUpperText(std::u16string(text.data())))) return true;
  }
  return false;
}

// Each UTF-16 unit yields exactly one unit, so the length never changes. A result above 0xFFFF
// would not fit and leaves the character as it was.
std::u16string ToUpperText(const std::u16string& text) {
  const char* name = nullptr;
  const std::locale locale = UpperCaseLocale(name);
  // This sets the C library's character type for the whole process, which std::towupper in
  // IsProductUsbPort also goes by.
  std::setlocale(LC_CTYPE, name);
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  std::u16string upper;
  upper.reserve(text.size());
  for (char16_t c : text) {
    // Surrogate halves are no characters of their own and stay as they are.
    if (c >= 0xD800 && c <= 0xDFFF) {
      upper.push_back(c);
      continue;
    }
    const wchar_t u = ctype.toupper(static_cast<wchar_t>(c));
    upper.push_back(static_cast<std::uint32_t>(u) <= 0xFFFF ? static_cast<char16_t>(u) : c);
  }
  return upper;
}

void RemoveQueueDevices(const std::set<std::u16string>& queues) {
  UninstallMatchingDevices(u"SWD", u"SWD\\PRINTENUM\\",
                           [&queues](DEVINST devnode) { return IsProductQueueDevice(devnode, queues); });
  UninstallMatchingDevices(u"USBPRINT", u"", IsProductUsbPrintDevice);
}

void RemoveEnumeratedUsbDevices() {
  // The output arrives as separate words, so labels and other devices' ids fail the match and only
  // a matching word is passed on as the device to remove.
  for (const std::string& word : RunCommandCaptureOutput("pnputil.exe /enum-devices")) {
    if (!MatchesPrinterUsbId(word.data(), word.size())) continue;
    WriteUsbLogLine("USB Device found: " + word + " Remove it", kUsbLogFile);
    RemoveDeviceWithPnputil(word);
  }
}

void DeletePortKeysWithPrefix(const std::u16string& prefix) {
  const auto byPrefix = [&prefix](HKEY, const std::u16string&, const std::u16string& name) {
    return StartsWith(name, prefix);
  };
  DeleteMatchingSubkeys(kTcpIpPortsKey, byPrefix);
  DeleteMatchingSubkeys(kUsbMonitorPortsKey, byPrefix);
}

bool IsProductUsbPort(HKEY root, const std::u16string& keyPath, const std::u16string& portName) {
  std::u16string path = keyPath;
  if (path.empty() || path.back() != u'\\') path += u'\\';
  path += portName;
  HKEY key = nullptr;
  // A key that cannot be opened with full access counts as no match, so its port stays.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  std::u16string devicePath;
  const bool read = ReadWellFormedText(key, u"Device Path", devicePath);
  RegCloseKey(key);
  if (!read) return false;
  for (char16_t& c : devicePath) c = static_cast<char16_t>(std::towupper(c));
  return IsMakerDeviceId(devicePath);
}

void RemovePortsAndMonitor(const std::set<std::u16string>& ports) {
  DeletePortKeysWithPrefix(kNetworkPortPrefix);
  DeletePortKeysWithPrefix(kUsbPortPrefix);
  // The names returned here drive the next two removals, so this has to run before them.
  const std::vector<std::u16string> deletedUsbPorts = DeleteMatchingSubkeys(kUsbMonitorPortsKey, IsProductUsbPort);
  // A Standard TCP/IP key goes if it shares its exact name with a USB port just deleted, or if the
  // caller listed it.
  DeleteMatchingSubkeys(kTcpIpPortsKey, [&](HKEY, const std::u16string&, const std::u16string& name) {
    for (const std::u16string& usbPort : deletedUsbPorts)
      if (usbPort == name) return true;
    return ports.count(name) != 0;
  });
  HKEY portList = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUsbPortListKey, 0, KEY_WRITE, &portList) == ERROR_SUCCESS) {
    for (const std::u16string& usbPort : deletedUsbPorts) RegDeleteValueW(portList, usbPort.c_str());
    RegCloseKey(portList);
  }
  HKEY monitors = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorsKey, 0, KEY_WRITE, &monitors) == ERROR_SUCCESS) {
    const LSTATUS status = DeleteSubkeyTree(monitors, kLanguageMonitorName);
    TRACE_INFO("RemovePortsAndMonitor: the language monitor's key: %d", status);
    RegCloseKey(monitors);
  } else {
    TRACE_ERROR("RemovePortsAndMonitor: cannot open %s", win32::Utf16ToUtf8(kMonitorsKey).c_str());
  }
}

}  // namespace uninstall
