/*
 * Describes the state of a machine root as text, section by section. WriteMachineReport asks the
 * spooler store, the service list, the registry and the folders in turn and writes what it finds
 * straight to the given stream; the helpers turn Windows paths into host paths, numbers into words
 * and UTF-16 into UTF-8. It keeps no state between calls, so a report shows the root as it is at
 * that moment. Things that are absent mostly show as a note or an empty field and do not end the
 * report.
 */
#include "InstallReport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/files/DriverFiles.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/MachineServices.h"
#include "win32/KnownFolders.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/Sddl.h"
#include "win32/WideText.h"

namespace installtool {

namespace fs = std::filesystem;

namespace {

std::string Narrow(const std::u16string& text) { return win32::Utf16ToUtf8(text); }

// Asks for the folder as a Windows path and maps it to its place under the machine root, as
// ListTree needs a host path.
std::string ShellFolder(int csidl) {
  WCHAR path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return std::string();
  return win32::MapPath(std::u16string(path));
}

// The files under the folder, one line each with its size, relative to the folder.
void ListTree(std::ostream& out, const std::string& title, const std::string& folder) {
  out << title << ": " << folder << "\n";
  std::error_code ec;
  // A folder that does not exist is a normal finding after an installation, so it is noted and the
  // report goes on.
  if (!fs::is_directory(folder, ec)) {
    out << "  (missing)\n";
    return;
  }
  // The error code forms keep the walk from throwing; an error while advancing ends the list with
  // the entries written so far.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), folder, ec).string();
    // Links are tested first because is_directory looks through them, and a link to a folder would
    // otherwise be listed as a folder.
    if (it->is_symlink(ec))
      out << "  " << relative << " -> " << fs::read_symlink(it->path(), ec).string() << "\n";
    else if (it->is_directory(ec))
      out << "  " << relative << "/\n";
    else
      out << "  " << relative << " (" << it->file_size(ec) << " bytes)\n";
  }
}

// Returns an empty string when the key or the value cannot be read, so the caller prints an empty
// field.
std::string RegistryText(const std::u16string& key, const char16_t* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::string();
  BYTE data[1024] = {};
  // The size offered is two bytes less than the zeroed buffer, so the text always ends in a zero
  // character even if the stored value has none. A value longer than 1022 bytes fails to read and
  // gives an empty string.
  DWORD size = sizeof data - 2, type = 0;
  const LSTATUS e = RegQueryValueExW(handle, name, nullptr, &type, data, &size);
  RegCloseKey(handle);
  if (e != ERROR_SUCCESS) return std::string();
  // A DWORD is written in decimal, so a port number stored as one reads 9100; any other type is
  // taken as UTF-16 text.
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<const DWORD*>(data));
  return Narrow(reinterpret_cast<const char16_t*>(data));
}

// The numbers are the Win32 service states. The paused and continuing ones, 5 to 7, come out as
// "other".
const char* StateName(DWORD state) {
  switch (state) {
    case 1: return "stopped";
    case 2: return "start pending";
    case 3: return "stop pending";
    case 4: return "running";
    default: return "other";
  }
}

const char* StartName(DWORD start) {
  switch (start) {
    case 0: return "boot";
    case 1: return "system";
    case 2: return "automatic";
    case 3: return "demand";
    case 4: return "disabled";
    default: return "other";
  }
}

}  // namespace

// Expects the signed value, as the first special case is -1. Codes without a case here fall to the
// default text.
std::string ExitCodeMeaning(int exitCode) {
  switch (exitCode) {
    case 0: return "done";
    case -1: return "the all-users Start-menu folder cannot be found";
    case 1:
      return "a bad command line, an invalid address, an unreadable driver version, \"upgrade\" without a driver, or a "
             "run that failed";
    case 2: return "an older driver is installed: install refused, an upgrade is needed";
    case 3:
      return "the installed driver or USB-LAN driver is newer than the medium's, or \"upgrade\" to a version that is "
             "not newer";
    case 4: return "the medium has no uninstaller";
    case 5: return "the sample card's queue cannot be opened";
    case 100: return "the uninstaller asks for a restart";
    default: return "the uninstaller's or the run's own code";
  }
}

void WriteMachineReport(std::ostream& out) {
  out << "drivers:\n";
  std::vector<spooler::DriverRecord> drivers;
  // Drivers are listed for the default environment; one installed for another environment does not
  // appear.
  spooler::SpoolerStore::ListDrivers(spooler::kDefaultEnvironment, drivers);
  if (drivers.empty()) out << "  (none)\n";
  for (const spooler::DriverRecord& driver : drivers) {
    out << "  " << Narrow(driver.name) << " (monitor \"" << Narrow(driver.monitor) << "\", INF "
        << Narrow(driver.infPath) << ")\n";
    for (const std::u16string* file : {&driver.driverPath, &driver.configFile, &driver.dataFile, &driver.helpFile})
      if (!file->empty()) out << "    " << Narrow(*file) << "\n";
    for (const std::u16string& file : driver.dependentFiles) out << "    " << Narrow(file) << "\n";
  }
  ListTree(out, "published driver packages", win32::MapPath(u"C:\\Windows\\inf"));

  out << "services:\n";
  for (const sys::ServiceSummary& service : sys::ListServices())
    out << "  " << Narrow(service.name) << ": " << StartName(service.startType) << ", " << StateName(service.state)
        << "\n";

  out << "ports:\n";
  std::vector<spooler::PortRecord> ports;
  spooler::SpoolerStore::ListPorts(ports);
  for (const spooler::PortRecord& port : ports) {
    out << "  " << Narrow(port.name) << " (" << Narrow(port.monitor) << ")";
    // The host and port number are read from this monitor's own registry key, under a subkey named
    // after the port. Ports of other monitors are listed without them.
    if (port.monitor == u"Standard TCP/IP Port") {
      const std::u16string key =
          u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + port.name;
      out << " host " << RegistryText(key, u"HostName") << " port " << RegistryText(key, u"PortNumber");
    }
    out << "\n";
  }

  out << "queues:\n";
  std::vector<spooler::PrinterRecord> printers;
  spooler::SpoolerStore::ListPrinters(printers);
  if (printers.empty()) out << "  (none)\n";
  for (const spooler::PrinterRecord& printer : printers) {
    // Room for "0x", eight digits and the closing zero, 11 characters in all.
    char attributes[16];
    std::snprintf(attributes, sizeof attributes, "0x%08X", static_cast<unsigned>(printer.attributes));
    out << "  " << Narrow(printer.name) << ": driver " << Narrow(printer.driver) << ", port " << Narrow(printer.ports)
        << ", attributes " << attributes
        << ((printer.attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI) ? " (ENABLE_BIDI)" : "") << "\n";
  }

  ListTree(out, "data folder", ShellFolder(CSIDL_COMMON_APPDATA) + "/Mirelda");
  ListTree(out, "card-image folder", win32::MapPath(u"C:\\CardPrinter"));
  // The access rules the card-image folder was created with.
  const std::u16string sddl = win32::RecordedSecurityDescriptor(u"C:\\CardPrinter");
  // The line is left out when no descriptor is recorded for the folder.
  if (!sddl.empty()) out << "  access rules " << Narrow(sddl) << "\n";
  ListTree(out, "Start-menu folder", ShellFolder(CSIDL_COMMON_STARTMENU) + "/Orvanta");
  ListTree(out, "all-users desktop", ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY));

  const std::string settings = win32::MapPath(GetPrinterSettingsFilePath());
  out << "settings: " << settings << "\n";
  // The profile file is UTF-16 with its byte-order mark, or plain UTF-8.
  std::ifstream in(settings, std::ios::binary);
  // A settings file that cannot be opened yields no bytes, which ends as "(none)" below.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text = bytes;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string wide;
    // Starts behind the two mark bytes and joins pairs with the low byte first: 41 00 gives
    // 0x0041, "A". An odd last byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    text = Narrow(wide);
  }
  std::istringstream lines(text);
  std::string line;
  bool any = false;
  while (std::getline(lines, line)) {
    // The file may have Windows line ends; getline removes the line feed and leaves the carriage
    // return, which would otherwise make a blank line look filled.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    out << "  " << line << "\n";
    any = true;
  }
  if (!any) out << "  (none)\n";
}

}  // namespace installtool
