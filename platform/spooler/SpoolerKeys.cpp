/*
 * Mirrors the store's printer, driver and USB port records in the registry, and lets a deleted key
 * take its record with it. Each writer creates or opens the key for its record, sets the values
 * and then a marker under the Print key. ReconcileStoreWithKeys reads that marker first: without
 * it the keys are written from the records, with it the records without a key are dropped. The
 * writers return no result; a key that can't be created is traced and skipped.
 */
#include "spooler/SpoolerKeys.h"

#include <string>
#include <vector>

#include "spooler/PortMonitors.h"
#include "trace/Trace.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace spooler {
namespace {

constexpr char16_t kPrint[] = u"System\\CurrentControlSet\\Control\\Print";
constexpr char16_t kPrinters[] = u"System\\CurrentControlSet\\Control\\Print\\Printers";
constexpr char16_t kUsbPortList[] = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\UsbPortList";
// Set once the store's records have keys: only then does a missing key mean a deleted one.
constexpr char16_t kKeysKept[] = u"StoreKeysKept";

std::u16string PrinterKey(std::u16string_view name) { return std::u16string(kPrinters) + u"\\" + std::u16string(name); }

// Version 3 of a driver "Card" ends in "\Drivers\Version-3\Card", below the key of its
// environment.
std::u16string DriverKey(const DriverRecord& d) {
  return std::u16string(kPrint) + u"\\Environments\\" + d.environment + u"\\Drivers\\Version-" +
         win32::Utf8ToUtf16(std::to_string(d.version)) + u"\\" + d.name;
}

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The size is in bytes and includes the terminator: "USB001" gives (6 + 1) * 2 = 14.
void SetText(HKEY key, const char16_t* name, const std::u16string& text) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// The file name of a driver file (the key holds names; the files lie in the driver directory).
std::u16string FileName(const std::u16string& path) {
  // Either slash ends the directory part: "C:\drv\card.dll" gives "card.dll". A path with no
  // slash, or an empty one, is returned as it is.
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

HKEY Create(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    TRACE_WARNING(u"spooler: key %s cannot be written", path.c_str());
    return nullptr;
  }
  return key;
}

// Ports of other monitors have no key to look for, so their missing key must not count as a
// deletion.
bool IsKeyedPort(const PortRecord& port) {
  return win32::EqualIgnoreAsciiCase(port.monitor, kUsbMonitor) ||
         win32::EqualIgnoreAsciiCase(port.monitor, kTcpMonitor);
}

void MarkKeysKept() {
  if (HKEY key = Create(kPrint)) {
    const DWORD one = 1;
    RegSetValueExW(key, kKeysKept, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
  }
}

bool KeysKept() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPrint, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD value = 0, size = sizeof value;
  const bool kept =
      RegQueryValueExW(key, kKeysKept, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
      value == 1;
  RegCloseKey(key);
  return kept;
}

}  // namespace

void WritePrinterKey(const PrinterRecord& printer) {
  HKEY key = Create(PrinterKey(printer.name));
  if (!key) return;
  SetText(key, u"Name", printer.name);
  SetText(key, u"Port", printer.ports);
  SetText(key, u"Printer Driver", printer.driver);
  RegSetValueExW(key, u"Attributes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&printer.attributes),
                 sizeof printer.attributes);
  RegCloseKey(key);
  MarkKeysKept();
}

void DeletePrinterKey(std::u16string_view name) { RegDeleteTreeW(HKEY_LOCAL_MACHINE, PrinterKey(name).c_str()); }

void WriteDriverKey(const DriverRecord& driver) {
  HKEY key = Create(DriverKey(driver));
  if (!key) return;
  SetText(key, u"Driver", FileName(driver.driverPath));
  SetText(key, u"Data File", FileName(driver.dataFile));
  SetText(key, u"Configuration File", FileName(driver.configFile));
  SetText(key, u"Help File", FileName(driver.helpFile));
  std::u16string dependents;
  // Each name ends with a null and one more ends the list: "a.dll" and "b.dll" take 6 + 6 + 1 = 13
  // characters, 26 bytes. Without dependents a single null is written.
  for (const std::u16string& f : driver.dependentFiles) dependents += FileName(f) + u'\0';
  dependents += u'\0';
  RegSetValueExW(key, u"Dependent Files", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(dependents.data()),
                 static_cast<DWORD>(dependents.size() * sizeof(char16_t)));
  SetText(key, u"Monitor", driver.monitor);
  RegCloseKey(key);
  MarkKeysKept();
}

void DeleteDriverKey(const DriverRecord& driver) { RegDeleteTreeW(HKEY_LOCAL_MACHINE, DriverKey(driver).c_str()); }

void WritePortKey(const PortRecord& port) {
  if (!win32::EqualIgnoreAsciiCase(port.monitor, kUsbMonitor)) return;
  HKEY key = Create(kUsbPortList);
  if (!key) return;
  SetText(key, port.name.c_str(), port.device);
  RegCloseKey(key);
  MarkKeysKept();
}

void DeletePortKey(std::u16string_view name) {
  HKEY key = nullptr;
  // Opened and not created, so deleting a port never makes an empty list key.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUsbPortList, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, std::u16string(name).c_str());
  RegCloseKey(key);
}

void ReconcileStoreWithKeys() {
  std::vector<PrinterRecord> printers;
  std::vector<PortRecord> ports;
  std::vector<DriverRecord> drivers;
  // An error code other than 0 from any listing stops here, before a key or record is changed.
  if (SpoolerStore::ListPrinters(printers) || SpoolerStore::ListPorts(ports) ||
      SpoolerStore::ListDrivers(kDefaultEnvironment, drivers))
    return;
  if (!KeysKept()) {
    // A store from before the keys: give its records their keys.
    for (const PrinterRecord& p : printers)
      if (!p.name.starts_with(u"\\\\")) WritePrinterKey(p);
    for (const DriverRecord& d : drivers) WriteDriverKey(d);
    for (const PortRecord& p : ports) WritePortKey(p);
    // Needed even if the loops wrote nothing, as in an empty store: otherwise the next start would
    // write keys again instead of dropping records.
    MarkKeysKept();
    return;
  }
  for (const PrinterRecord& p : printers) {
    // Connections, named with two leading backslashes, are given no key above, so a missing one
    // says nothing about them.
    if (p.name.starts_with(u"\\\\") || KeyExists(PrinterKey(p.name))) continue;
    TRACE_INFO(u"spooler: the queue %s has no key and is dropped", p.name.c_str());
    // The loop runs over the list fetched at the start, so deleting from the store doesn't disturb
    // it.
    SpoolerStore::DeletePrinter(p.name);
  }
  for (const PortRecord& p : ports) {
    if (!IsKeyedPort(p) || KeyExists(PortKeyPath(p.monitor, p.name))) continue;
    TRACE_INFO(u"spooler: the port %s has no key and is dropped", p.name.c_str());
    SpoolerStore::DeletePort(p.name);
  }
  for (const DriverRecord& d : drivers) {
    if (KeyExists(DriverKey(d))) continue;
    TRACE_INFO(u"spooler: the driver %s has no key and is dropped", d.name.c_str());
    SpoolerStore::DeleteDriver(d.name, d.environment);
  }
}

}  // namespace spooler
