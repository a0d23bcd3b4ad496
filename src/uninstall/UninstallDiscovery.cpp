/*
 * Looks up in the registry and the spooler which printer driver is installed, which files it names
 * and which queues and ports use it, and changes nothing there. Driver lookups go from
 * DriverEnvironmentKey through OpenDriverKey to ReadLimitedText. Queue lookups start from the
 * printers key, a connection's key or the spooler's list and lead to a driver name, which can in
 * turn be followed to its data file. Text results are cleared first, so a failed read leaves them
 * empty, and keys are closed again before the public functions return.
 */
#include "UninstallDiscovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "RegistryCleanup.h"
#include "spooler/winspool.h"
#include "system/sysinfoapi.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/Locale.h"
#include "win32/OsVersion.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace uninstall {

namespace {

constexpr char16_t kX64DriversKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3";
constexpr char16_t kX86DriversKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3";
constexpr char16_t kCsrPrintersFormat[] =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\Client Side Rendering Print "
    u"Provider\\Servers\\%s\\Printers\\%s";
constexpr char16_t kLanManPrintersFormat[] =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\LanMan Print "
    u"Services\\Servers\\%s\\Printers\\%s";
// The queue driver name is read with this limit, in bytes.
constexpr DWORD kQueueDriverBytes = 260;
constexpr DWORD kGuidPrinterBytes = 1000;

// A text value of at most `limit` bytes (REG_SZ or REG_EXPAND_SZ, and REG_MULTI_SZ where
// `multi`), its units up to the end of what was read (terminators kept for a list, the text cut
// at its first zero otherwise). A larger value is not read (ERROR_MORE_DATA).
bool ReadLimitedText(HKEY key, const WCHAR* name, DWORD limit, bool multi, std::u16string& out) {
  out.clear();
  std::vector<BYTE> buffer(limit + 2 * sizeof(WCHAR), 0);
  DWORD type = 0;
  DWORD size = limit;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &size);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR("cannot read the value %s (%d)", win32::Utf16ToUtf8(name).c_str(), status);
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ && !(multi && type == REG_MULTI_SZ)) {
    TRACE_ERROR("the value %s has the type %u", win32::Utf16ToUtf8(name).c_str(), type);
    return false;
  }
  // The division drops an odd last byte. "abc" with its terminator is 8 bytes, so 4 units are
  // copied and the cut at the zero leaves 3. A list keeps its zeros, since they separate its
  // entries.
  std::u16string text(size / sizeof(WCHAR), u'\0');
  std::memcpy(text.data(), buffer.data(), text.size() * sizeof(WCHAR));
  if (!multi) {
    const std::size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
  }
  out = std::move(text);
  return true;
}

// The caller owns the returned key and closes it. The name must not be null, which both callers
// check; null comes back when the key cannot be opened.
HKEY OpenDriverKey(const WCHAR* driverName) {
  const std::u16string path = DriverEnvironmentKey() + u"\\" + driverName;
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR("cannot open the driver key %s (%d)", win32::Utf16ToUtf8(path).c_str(), status);
    return nullptr;
  }
  return key;
}

// The key of a connection "\\server\printer", or empty when the name is no whole connection.
std::u16string ConnectionKey(const std::u16string& name) {
  // The name starts with two backslashes, which the caller has checked, so the search begins at
  // index 2. In "\\srv\lab" it stops at 5, giving "srv" and then "lab"; extra backslashes before
  // the printer are skipped. Without a second part the printer stays empty and the name is refused
  // below.
  const std::size_t serverEnd = name.find(u'\\', 2);
  std::u16string server = name.substr(2, serverEnd == std::u16string::npos ? std::u16string::npos : serverEnd - 2);
  std::u16string printer;
  if (serverEnd != std::u16string::npos) {
    const std::size_t printerStart = name.find_first_not_of(u'\\', serverEnd);
    if (printerStart != std::u16string::npos) printer = name.substr(printerStart);
  }
  if (server.size() > kNameLength) server.resize(kNameLength);
  if (printer.size() > kNameLength) printer.resize(kNameLength);
  if (server.empty() || printer.empty()) {
    TRACE_ERROR("GetQueueDriverName: %s names no server and printer", win32::Utf16ToUtf8(name).c_str());
    return {};
  }
  WCHAR key[1024] = {};
  if (IsVistaOrLater()) {
    std::u16string guid;
    const std::u16string connection = u"Printers\\Connections\\,," + server + u"," + printer;
    HKEY connectionKey = nullptr;
    // From Vista on the entry may go by a GUID, which is read from the current user's connection
    // key. If that key or value cannot be read, the printer's name takes its place and the lookup
    // goes on.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, connection.c_str(), 0, KEY_READ, &connectionKey) == ERROR_SUCCESS) {
      if (!ReadLimitedText(connectionKey, u"GuidPrinter", kGuidPrinterBytes, false, guid)) guid.clear();
      RegCloseKey(connectionKey);
    }
    swprintf_s(key, 1024, kCsrPrintersFormat, server.c_str(), (guid.empty() ? printer : guid).c_str());
  } else {
    swprintf_s(key, 1024, kLanManPrintersFormat, server.c_str(), printer.c_str());
  }
  return key;
}

}  // namespace

// All three parts are compared with greater-or-equal, and VerifyVersionInfoW goes from the major
// version downwards: 5.1 with service pack 3 fails because 5 is below 6, and 10.0 passes on the
// major version alone.
bool IsVistaOrLater() {
  OSVERSIONINFOEXW want = {};
  want.dwOSVersionInfoSize = sizeof want;
  want.dwMajorVersion = 6;
  want.dwMinorVersion = 0;
  want.wServicePackMajor = 0;
  ULONGLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

bool IsVistaOrLater(const char* caller) {
  const bool later = IsVistaOrLater();
  TRACE_INFO("%s: Windows 6.0 or later: %s", caller ? caller : "", later ? "yes" : "no");
  return later;
}

bool Is64BitWindows() {
  static const bool is64 = [] {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
           info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
  }();
  return is64;
}

std::u16string DriverEnvironmentKey() { return Is64BitWindows() ? kX64DriversKey : kX86DriversKey; }

// Goes through the subkeys, each named after a driver, and takes the first whose data file is the
// product's, whatever the driver is called. A driver that cannot be read is passed over, and a
// failed count of the subkeys acts as zero, so the answer is then false.
bool FindInstalledDriverName(std::u16string& name) {
  name.clear();
  HKEY drivers = nullptr;
  const std::u16string path = DriverEnvironmentKey();
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &drivers) != ERROR_SUCCESS) {
    TRACE_ERROR("FindInstalledDriverName: cannot open %s", win32::Utf16ToUtf8(path).c_str());
    return false;
  }
  DWORD subkeys = 0;
  if (RegQueryInfoKeyW(drivers, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    subkeys = 0;
  bool found = false;
  for (DWORD i = 0; i < subkeys && !found; ++i) {
    WCHAR subkey[256] = {};
    DWORD length = 255;
    if (RegEnumKeyExW(drivers, i, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    std::u16string dataFile;
    if (!ReadDriverDataFile(subkey, dataFile)) continue;
    // The invariant locale keeps the comparison independent of the user's language settings.
    if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, dataFile.c_str(), -1, kProductDataFile, -1) == CSTR_EQUAL) {
      name.assign(subkey, std::min<std::size_t>(length, kNameLength));
      found = true;
    }
  }
  RegCloseKey(drivers);
  TRACE_INFO("FindInstalledDriverName: %s", found ? win32::Utf16ToUtf8(name).c_str() : "none");
  return found;
}

bool ReadDriverDataFile(const WCHAR* driverName, std::u16string& dataFile) {
  dataFile.clear();
  if (!driverName) return false;
  HKEY key = OpenDriverKey(driverName);
  if (!key) return false;
  const bool read = ReadLimitedText(key, u"Data File", kDriverFileListBytes, false, dataFile);
  RegCloseKey(key);
  return read;
}

// Either value alone is enough for true, and the one that could not be read is left empty, so a
// caller has to look at both. The dependent files keep their separating zeros; the data file is
// plain text.
bool ReadDriverFileLists(const WCHAR* driverName, std::u16string& dependentFiles, std::u16string& dataFile) {
  dependentFiles.clear();
  dataFile.clear();
  if (!driverName) return false;
  HKEY key = OpenDriverKey(driverName);
  if (!key) return false;
  const bool dependents = ReadLimitedText(key, u"Dependent Files", kDriverFileListBytes, true, dependentFiles);
  const bool data = ReadLimitedText(key, u"Data File", kDriverFileListBytes, false, dataFile);
  RegCloseKey(key);
  return dependents || data;
}

bool GetQueueDriverName(const std::u16string& queueName, std::u16string& driverName) {
  driverName.clear();
  std::u16string path;
  // Two leading backslashes mark a connection; any other name is taken as a local queue, whose key
  // name follows the fixed prefix. The length limit there covers the prefix as well as the name.
  if (queueName.rfind(u"\\\\", 0) == 0) {
    path = ConnectionKey(queueName);
    if (path.empty()) return false;
  } else {
    path = kPrintersKeyPath + queueName;
    if (path.size() > kNameLength) {
      TRACE_ERROR("GetQueueDriverName: the queue name is too long");
      return false;
    }
  }
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR("GetQueueDriverName: cannot open %s (%d)", win32::Utf16ToUtf8(path).c_str(), status);
    return false;
  }
  // 260 bytes are 130 units, so a driver name of up to 129 characters fits with its terminator; a
  // longer one is not read and gives false.
  const bool read = ReadLimitedText(key, u"Printer Driver", kQueueDriverBytes, false, driverName);
  RegCloseKey(key);
  return read;
}

bool IsDataFileInUse(const std::u16string& dataFile) {
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NETWORK;
  DWORD needed = 0, count = 0;
  EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed, 0);
  if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) {
    TRACE_ERROR("IsDataFileInUse: EnumPrintersW failed (%u)", GetLastError());
    return false;
  }
  // The names in these records point into the buffer, which must therefore outlive the loop.
  // Printers whose driver has no readable data file are skipped, so false also covers what could
  // not be read.
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    std::u16string printerDataFile;
    if (!ReadDriverDataFile(printers[i].pDriverName, printerDataFile)) continue;
    if (lstrcmpiW(printerDataFile.c_str(), dataFile.c_str()) == 0) {
      TRACE_INFO("IsDataFileInUse: %s uses %s", win32::Utf16ToUtf8(printers[i].pPrinterName).c_str(),
                 win32::Utf16ToUtf8(dataFile).c_str());
      return true;
    }
  }
  return false;
}

// Stricter than ReadLimitedText and without a size limit: the value must be text of whole UTF-16
// units with a terminator at its end. "Lab" with its terminator, 8 bytes, is accepted; the same
// text in 6 bytes without it is refused. A lone terminator gives an empty text and true.
bool ReadWellFormedText(HKEY key, const WCHAR* valueName, std::u16string& text) {
  text.clear();
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size <= 1 || size % sizeof(WCHAR) != 0) return false;
  std::u16string data(size / sizeof(WCHAR), u'\0');
  // The second read must bring exactly the size of the first, so a value that changed in between
  // is refused.
  if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS ||
      size != data.size() * sizeof(WCHAR) || data.back() != u'\0')
    return false;
  data.pop_back();
  text = data.substr(0, data.find(u'\0'));
  return true;
}

DriverQueues FindDriverQueuesInRegistry() {
  DriverQueues found;
  HKEY printers = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPrintersKeyPath, 0, KEY_READ, &printers) != ERROR_SUCCESS) {
    TRACE_ERROR("FindDriverQueuesInRegistry: cannot open the printers key");
    return found;
  }
  for (DWORD index = 0;; ++index) {
    WCHAR name[261] = {};
    DWORD length = 260;
    const LSTATUS status = RegEnumKeyExW(printers, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    HKEY printer = nullptr;
    if (RegOpenKeyExW(printers, name, 0, KEY_READ, &printer) != ERROR_SUCCESS) continue;
    std::u16string driver;
    // The driver name must match exactly, case included. A match adds the queue under its
    // shortened name, and its ports join those of the other matching queues.
    if (ReadWellFormedText(printer, u"Printer Driver", driver) && driver == kProductDriverName) {
      found.queues.insert(QueueKeyName(name));
      for (const std::u16string& port : ReadPrinterPortList(printer)) found.ports.insert(port);
    }
    RegCloseKey(printer);
  }
  RegCloseKey(printers);
  return found;
}

// Cuts at the first comma: "Lab,2" becomes "Lab". A name without a comma stays whole, since npos
// makes substr take everything.
std::u16string QueueKeyName(const std::u16string& name) { return name.substr(0, name.find(u',')); }

}  // namespace uninstall
