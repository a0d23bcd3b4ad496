/*
 * Turns the state of a machine root into sorted text lines, so that two moments can be compared as
 * sets. ListMachine gathers lines from the registry, the spooler, the devices, packages and
 * services, and the drive folders; SaveListing and LoadListing carry them through a file, and
 * CompareListings splits the changes into gone and added. IsUninstallLeftover then judges an added
 * line by its text. The first word of a line names its kind, and the judging depends on that
 * format, so the two must be changed together.
 */
#include "MachineListing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "spooler/SpoolerStore.h"
#include "system/MachineServices.h"
#include "system/MachineState.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace machinelisting {

namespace {

namespace fs = std::filesystem;

std::string Narrow(const std::u16string& text) { return win32::Utf16ToUtf8(text); }

// Text made printable: control characters and quotes escaped.
std::string Quoted(const std::u16string& text) {
  // Works on the UTF-8 bytes: a line break becomes \x0a, so the text stays on one line, and bytes
  // of 0x80 and above pass unchanged.
  std::string out = "\"";
  for (unsigned char c : win32::Utf16ToUtf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Hex(const std::vector<BYTE>& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (BYTE b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    // Types without a name here keep their number, so a change of type still shows in a
    // comparison.
    default: return "type" + std::to_string(type);
  }
}

std::string ValueData(DWORD type, const std::vector<BYTE>& data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    // Text is copied whole, with its closing zero characters, which Quoted writes as \x00; two
    // values that differ in their terminator therefore differ in the listing. With an odd size the
    // last byte follows in hex: 5 bytes give two characters and " +" with the fifth byte.
    std::u16string text(data.size() / 2, u'\0');
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(text.size() * 2),
              reinterpret_cast<BYTE*>(text.data()));
    return Quoted(text) + (data.size() % 2 ? " +" + Hex({data.back()}) : "");
  }
  // A DWORD value of any other size than four bytes is not read as a number and falls through to
  // the hex form.
  if (type == REG_DWORD && data.size() == 4) {
    DWORD value = 0;
    std::copy(data.begin(), data.end(), reinterpret_cast<BYTE*>(&value));
    return std::to_string(value);
  }
  return Hex(data);
}

// Lists the key, then its values, then goes down into its subkeys by calling itself with the
// longer path. A value or subkey that cannot be read is skipped, while the end of an enumeration
// ends its loop.
void ListKey(HKEY key, const std::string& path, std::vector<std::string>& out) {
  out.push_back("key " + path);
  for (DWORD i = 0;; ++i) {
    // Registry value names have at most 16383 characters, so this holds the longest one and its
    // closing zero.
    WCHAR name[16384];
    DWORD nameLength = 16384;
    DWORD type = 0, size = 0;
    // This call fetches the name, type and size without the data; the query below reads the data
    // into a buffer of that size.
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    const std::u16string valueName(name, nameLength);
    std::vector<BYTE> data(size);
    DWORD read = size;
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &read) != ERROR_SUCCESS) continue;
    // Cut to the bytes really read, which can be fewer than the size announced.
    data.resize(read);
    out.push_back("value " + path + " " + Quoted(valueName) + " " + TypeName(type) + " " + ValueData(type, data));
  }
  for (DWORD i = 0;; ++i) {
    // Key names have at most 255 characters, and one place is for the closing zero.
    WCHAR name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY subkey = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &subkey) != ERROR_SUCCESS) continue;
    ListKey(subkey, path + "\\" + Narrow(std::u16string(name, nameLength)), out);
    RegCloseKey(subkey);
  }
}

void ListRegistry(std::vector<std::string>& out) {
  const std::pair<HKEY, const char*> roots[] = {
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_USERS, "HKEY_USERS"}, {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}};
  for (const auto& [root, name] : roots) ListKey(root, name, out);
}

// Queues, ports and monitors are read once, drivers once for each of the two environments, so a
// driver present in both gives two lines. If the monitors key cannot be opened, no monitor lines
// are added.
void ListSpooler(std::vector<std::string>& out) {
  std::vector<spooler::PrinterRecord> printers;
  spooler::SpoolerStore::ListPrinters(printers);
  for (const auto& p : printers)
    out.push_back("queue " + Narrow(p.name) + " driver=" + Narrow(p.driver) + " ports=" + Narrow(p.ports));
  std::vector<spooler::PortRecord> ports;
  spooler::SpoolerStore::ListPorts(ports);
  for (const auto& p : ports) out.push_back("port " + Narrow(p.name) + " monitor=" + Narrow(p.monitor));
  for (const char16_t* environment : {u"Windows x64", u"Windows NT x86"}) {
    std::vector<spooler::DriverRecord> drivers;
    spooler::SpoolerStore::ListDrivers(environment, drivers);
    for (const auto& d : drivers) out.push_back("driver " + Narrow(d.name) + " environment=" + Narrow(environment));
  }
  HKEY monitors = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors", 0, KEY_READ,
                    &monitors) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      DWORD length = 256;
      if (RegEnumKeyExW(monitors, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      out.push_back("monitor " + Narrow(std::u16string(name, length)));
    }
    RegCloseKey(monitors);
  }
}

void ListDevicesAndPackages(std::vector<std::string>& out) {
  const sys::MachineState state = sys::ReadMachineState();
  for (const auto& p : state.driverPackages)
    out.push_back("package " + p.publishedName + " " + p.originalName + " " + p.storeFolder);
  for (const auto& d : state.devices) out.push_back("device " + d.instanceId + (d.present ? " present" : " phantom"));
  // State and start type are part of the line, so a service that ran before and is stopped after
  // shows as one line gone and one added.
  for (const auto& s : sys::ListServices())
    out.push_back("service " + Narrow(s.name) + " start=" + std::to_string(s.startType) +
                  " state=" + std::to_string(s.state));
}

// The drives are the root's one-letter folders; everything else there is the platform's state.
void ListFiles(std::vector<std::string>& out) {
  const fs::path root = win32::MachineRoot();
  std::error_code ec;
  for (const fs::directory_entry& drive : fs::directory_iterator(root, ec)) {
    const std::string letter = drive.path().filename().string();
    // A folder such as "c" is taken as drive C:, whatever the case of its letter; longer names and
    // plain files are passed over.
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) || !drive.is_directory(ec)) continue;
    const std::string prefix = std::string(1, static_cast<char>(std::toupper(letter[0]))) + ":";
    for (auto it = fs::recursive_directory_iterator(drive.path(), fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string relative = fs::relative(it->path(), drive.path(), ec).string();
      std::replace(relative.begin(), relative.end(), '/', '\\');
      const std::string path = prefix + "\\" + relative;
      // Tested before is_directory, which looks through links: a linked folder is listed as a link
      // and not entered.
      if (it->is_symlink(ec)) {
        out.push_back("link " + path);
        it.disable_recursion_pending();
      } else if (it->is_directory(ec)) {
        out.push_back("folder " + path);
      } else {
        // The size stands in for the content: a file growing from 10 to 12 bytes shows as one line
        // gone and one added, but a change that keeps the size does not show.
        out.push_back("file " + path + " " + std::to_string(it->file_size(ec)));
      }
      // The published INFs are listed once more, by name, as the inf folder.
      if (relative.rfind("Windows\\inf\\", 0) == 0 && !it->is_directory(ec))
        out.push_back("inf " + it->path().filename().string());
    }
  }
}

// Searching backwards from position 0 can match at the start alone, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::vector<std::string> ListMachine() {
  std::vector<std::string> listing;
  ListRegistry(listing);
  ListSpooler(listing);
  ListDevicesAndPackages(listing);
  ListFiles(listing);
  // Sorting brings equal lines together for unique to remove. Two INFs of the same name in
  // different subfolders, for example, give the same "inf" line.
  std::sort(listing.begin(), listing.end());
  listing.erase(std::unique(listing.begin(), listing.end()), listing.end());
  return listing;
}

bool SaveListing(const std::string& file, const std::vector<std::string>& listing) {
  std::ofstream out(file, std::ios::trunc);
  for (const std::string& line : listing) out << line << '\n';
  return static_cast<bool>(out);
}

bool LoadListing(const std::string& file, std::vector<std::string>& listing) {
  // Emptied first, so after a failure the caller holds an empty listing and not an old one.
  listing.clear();
  std::ifstream in(file);
  if (!in) return false;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) listing.push_back(line);
  // Sorted again, so the result does not depend on the order of the lines in the file.
  std::sort(listing.begin(), listing.end());
  return true;
}

ListingDifference CompareListings(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  // set_difference needs sorted input, so copies are sorted and the caller's lists stay as they
  // are. With A and B before, and B and C after, A is gone and C is added.
  std::vector<std::string> a = before, b = after;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  ListingDifference d;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d.gone));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(d.added));
  return d;
}

// Lines that are gone come first with "-", then the added ones with "+"; equal listings give an
// empty string.
std::string FormatDifference(const ListingDifference& difference) {
  std::string out;
  for (const std::string& line : difference.gone) out += "- " + line + "\n";
  for (const std::string& line : difference.added) out += "+ " + line + "\n";
  return out;
}

// Decides in two steps: a line that starts with a known entry may stay, and a folder or key may
// stay depending on what it holds. The second step looks through the added lines, so the caller
// must pass the complete list and not a part of it.
bool IsUninstallLeftover(const std::string& line, const std::vector<std::string>& added) {
  static const char* const kLeftovers[] = {
      "file C:\\CardPrinter\\",
      "folder C:\\CardPrinter",
      "file C:\\.CardPrinter.security",
      "file C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Orvanta\\Orvanta Uninstall.lnk ",
      "file C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Orvanta\\Printer Dashboard.LNK ",
      "file C:\\XPSDriverLog\\",
      "file C:\\XPSPrinterDriverUSBLog\\",
      "value HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager \"PendingFileRenameOperations\"",
      // The print system's own: the port monitors Windows ships, registered here with the first
      // port of their kind, and the store's record of its keys.
      "monitor Standard TCP/IP Port",
      "monitor USB Monitor",
      "value HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print \"StoreKeysKept\"",
  };
  // These are prefix matches, so an entry ending in a backslash covers what lies below that
  // folder, and the space after a link's name ends the path before the file size.
  for (const char* leftover : kLeftovers)
    if (StartsWith(line, leftover)) return true;
  // A folder or key that only holds what may stay, or nothing at all; one of the package's own
  // (its maker's, its product's or its sibling's name in the path) only when it holds what may
  // stay: left empty, the uninstall missed it.
  std::string holder;
  // The closing backslash keeps a neighbour with a longer name from counting as content:
  // "C:\Logs\" does not match "C:\Logs2\a.txt".
  if (StartsWith(line, "folder ")) holder = line.substr(7) + "\\";
  if (StartsWith(line, "key ")) holder = line.substr(4) + "\\";
  // Files, values, services and other kinds hold nothing, so without a known prefix they count as
  // missed by the uninstall.
  if (holder.empty()) return false;
  bool holds = false;
  for (const std::string& other : added) {
    if (other == line) continue;
    const std::size_t space = other.find(' ');
    const std::string rest = space == std::string::npos ? other : other.substr(space + 1);
    // The first form finds what lies below the folder or key. The second finds a key's own values,
    // whose line has the key's path followed by a space and the quoted name.
    if (StartsWith(rest, holder) || StartsWith(rest, holder.substr(0, holder.size() - 1) + " ")) {
      // One held line that may not stay is enough to refuse the holder. Held folders and keys are
      // judged by the same rules, down through their own content.
      if (!IsUninstallLeftover(other, added)) return false;
      holds = true;
    }
  }
  // Windows paths ignore case, so the names are looked for in a lower-case copy.
  std::string lower = holder;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* own : {"mirelda", "orvanta", "tessaly", "vlq07", "zmt04"})
    if (lower.find(own) != std::string::npos) return holds;
  // Other folders and keys may stay even when empty, since what they hold has already passed the
  // check above.
  return true;
}

}  // namespace machinelisting
