/*
 * Adds, lists and deletes driver packages, and installs a printer driver from a package's model.
 * ReadPackage loads the INF and the files it names into memory and hashes them; StorePackage
 * copies them into the store, publishes the INF and records the package; InstallDriverFromInf goes
 * on to the files' destinations, the registry and the spooler. Reading comes before writing, so a
 * package that cannot be read or parsed leaves the machine as it was. The records in MachineState
 * tie the operations together: an install adds the driver's name to its package's record, and a
 * delete looks those names up through PackageInUse.
 */
#include "system/DriverPackage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "spooler/MonitorHost.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/InfFile.h"
#include "system/MachineState.h"
#include "win32/KnownFolders.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"
#include "xps/PipelineConfig.h"

namespace fs = std::filesystem;

namespace sys {

namespace {

// Gives false for a folder or a missing path. An empty file succeeds with empty bytes: inserting
// an empty buffer sets the failure bit of the output stream, while the result looks at the input
// stream.
bool ReadBytes(const std::string& path, std::string& bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  bytes = out.str();
  return static_cast<bool>(in) || in.eof();
}

// The two Windows calls return the length without the terminator, or the size they need when the
// buffer is too small, so a result of MAX_PATH or more is not a length. That case and a failure
// (0) both give an empty string.
std::u16string SystemFolder(UINT (*get)(LPWSTR, UINT)) {
  WCHAR buffer[MAX_PATH] = {};
  const UINT n = get(buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::u16string(buffer, n) : std::u16string();
}

std::u16string WindowsFolder() { return SystemFolder(&GetWindowsDirectoryW); }
std::u16string System32Folder() { return SystemFolder(&GetSystemDirectoryW); }
std::u16string PublishedFolder() { return WindowsFolder() + u"\\inf"; }

// The folder part of a path written either way ("C:\medium\network\x.inf", "/tmp/m/x.inf").
std::u16string FolderOf(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? u"." : path.substr(0, slash);
}
std::u16string NameOf(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}
// The first character of the folder picks the separator: "/tmp/m" and "card.gpd" give
// "/tmp/m/card.gpd", while "C:\m" gives "C:\m\card.gpd". An empty name gives the folder itself,
// which the install relies on for files without a subfolder.
std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  if (name.empty()) return folder;
  const char16_t separator = !folder.empty() && folder.front() == u'/' ? u'/' : u'\\';
  return folder + separator + name;
}
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s) c = win32::FoldCase(c);
  return s;
}

// The running hash is passed in, so calls can be chained: hashing a and then b from the result
// equals hashing the bytes of a followed by those of b. ReadPackage uses this to hash a whole
// package piece by piece.
std::uint64_t Fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// One file of a package: its path in the package, its bytes, and whether it is a program (its
// execute bits, which the installed copies keep, so a program of the driver runs where it lands).
struct PackageFile {
  // Relative to the INF's folder and kept with backslashes ("AMD64\cardmon.dll"); the code that
  // touches the disk converts the separators.
  std::u16string name;
  std::string bytes;
  // Holds the owner's execute bit or nothing. WriteBytes works out the group and other bits from
  // who may read the written copy.
  fs::perms execute = fs::perms::none;
};

// A package as read from its folder: the INF, and every file it names with its bytes.
struct Package {
  std::u16string infName;
  std::string infBytes;
  InfFile inf;
  std::vector<PackageFile> files;
  // Sixteen hex digits over the INF's bytes and the name and bytes of each file. It is part of the
  // store folder's name and, with the INF's name, decides whether two packages are the same.
  std::string hash;
};

// The files of a package: those [SourceDisksFiles] lists and those the models' install sections
// copy, each with its folder in the package.
std::uint32_t ReadPackage(const std::u16string& infPath, Package& package, std::string& message) {
  package.infName = NameOf(infPath);
  if (!ReadBytes(win32::MapPath(infPath), package.infBytes)) {
    message = "The system cannot find the file specified.";
    return ERROR_FILE_NOT_FOUND;
  }
  std::string error;
  if (!InfFile::Parse(package.infBytes, package.inf, error)) {
    message = "Invalid INF passed as parameter (" + error + ").";
    return ERROR_INVALID_DATA;
  }
  if (!package.inf.HasSection(u"Version")) {
    message = "Invalid INF passed as parameter (no [Version] section).";
    return ERROR_INVALID_DATA;
  }
  std::vector<std::u16string> names = package.inf.PackageFiles();
  // The install section of each model is resolved here, not just that of the model being
  // installed, so one malformed section rejects the package. It also means that the store holds
  // what the other models need.
  for (const InfModel& model : package.inf.Models()) {
    InfDriverInstall install;
    if (!package.inf.DriverInstall(model, install, error)) {
      message = "Invalid INF passed as parameter (" + error + ").";
      return ERROR_INVALID_DATA;
    }
    for (const InfCopyFile& f : install.files) {
      const std::u16string path = f.sourceFolder.empty() ? f.source : f.sourceFolder + u"\\" + f.source;
      // Names are compared without case, because a file listed as a source and copied by several
      // models would otherwise be hashed and stored more than once.
      if (std::none_of(names.begin(), names.end(),
                       [&](const std::u16string& n) { return win32::EqualIgnoreCaseOrdinal(n, path); }))
        names.push_back(path);
    }
  }
  // The hash below depends on the order of the files, so they are put in a fixed order that
  // ignores case.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return Lower(a) < Lower(b); });
  const std::u16string folder = FolderOf(infPath);
  std::uint64_t hash = Fnv1a(0xCBF29CE484222325ull, package.infBytes);
  for (const std::u16string& name : names) {
    std::string bytes;
    std::u16string relative = name;
    // A folder that starts with "/" is a host path, so "AMD64\cardmon.dll" has to become
    // "AMD64/cardmon.dll" to be found there. The stored name keeps its backslashes, since the
    // install looks files up by that form.
    if (folder.front() == u'/') std::replace(relative.begin(), relative.end(), u'\\', u'/');
    const std::string source = win32::MapPath(Join(folder, relative));
    if (!ReadBytes(source, bytes)) {
      message = "The system cannot find the file specified (" + win32::Utf16ToUtf8(name) + ").";
      return ERROR_FILE_NOT_FOUND;
    }
    // The name goes into the hash ahead of the contents, so the result depends on which file holds
    // which bytes. It is folded first, so its case plays no part at this step.
    hash = Fnv1a(Fnv1a(hash, win32::Utf16ToUtf8(Lower(name))), bytes);
    std::error_code ec;
    // A status that cannot be read counts as not executable; it does not fail the package.
    const fs::perms execute = fs::status(source, ec).permissions() & fs::perms::owner_exec;
    package.files.push_back({name, std::move(bytes), ec ? fs::perms::none : execute});
  }
  char hex[17];
  // Padding to 16 digits keeps the length fixed: a hash of 0x1F becomes fourteen zeros and "1f".
  // The seventeenth character is the terminator.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  package.hash = hex;
  return ERROR_SUCCESS;
}

// Writes a file beside its place and renames it there: a process that has the old file loaded (a
// driver module refreshed while the spooler or the installer runs it) keeps its bytes, and a
// failed write leaves the old file whole. A program (execute set in the package, or an ".exe" as
// Windows knows programs) is written runnable by everyone who may read it: the driver folder's
// programs are run from there (the Start-menu shortcut's uninstaller, the web proxy service's
// program).
bool WriteBytes(const std::string& path, std::string_view bytes, fs::perms execute = fs::perms::none) {
  std::error_code ec;
  // The error is not looked at here: if the folder could not be made, opening the file below fails
  // and is caught by the flush test.
  fs::create_directories(fs::path(path).parent_path(), ec);
  // The temporary name is in the same folder as the final one, so the rename stays within one file
  // system, where it can replace the old file in a single step.
  const std::string written = path + ".new";
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One test covers a failed open, write and flush, since a stream that has failed stays failed.
    // The block around it closes the file before its permissions are changed and it is renamed.
    if (!out.flush()) {
      fs::remove(written, ec);
      return false;
    }
  }
  const std::string extension = fs::path(path).extension().string();
  const bool program = extension.size() == 4 && win32::EqualIgnoreCaseOrdinal(win32::Utf8ToUtf16(extension), u".exe");
  if (execute != fs::perms::none || program) {
    // Execute permission follows read permission: a file created as 0644 becomes 0755, one created
    // as 0640 becomes 0750, and one created as 0600 becomes 0700. This happens before the rename,
    // so a program does not appear under its final name without being runnable.
    const fs::perms read = fs::status(written, ec).permissions();
    fs::perms runnable = fs::perms::owner_exec;
    if ((read & fs::perms::group_read) != fs::perms::none) runnable |= fs::perms::group_exec;
    if ((read & fs::perms::others_read) != fs::perms::none) runnable |= fs::perms::others_exec;
    // The error code still holds the outcome of the status call here. Bits worked out from a
    // failed status are not applied, and the test below handles a failure of either call.
    if (!ec) fs::permissions(written, runnable, fs::perm_options::add, ec);
    if (ec) {
      fs::remove(written, ec);
      return false;
    }
  }
  fs::rename(written, path, ec);
  if (ec) fs::remove(written, ec);
  return !ec;
}

// Copies the package into its store folder: into a new folder beside it first, which then takes
// its place, so a store folder is never half written.
bool CopyIntoStore(const Package& package, const std::u16string& storeFolder) {
  const std::string target = win32::MapPath(storeFolder);
  const std::string staging = target + ".new";
  std::error_code ec;
  // An interrupted copy may have left a staging folder behind, and its files must not end up in
  // this package.
  fs::remove_all(staging, ec);
  bool ok = WriteBytes(staging + "/" + win32::Utf16ToUtf8(package.infName), package.infBytes);
  for (const PackageFile& file : package.files) {
    std::string relative = win32::Utf16ToUtf8(file.name);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // After the first failure the short circuit skips the remaining writes, and the staging folder
    // is removed at the end.
    ok = ok && WriteBytes(staging + "/" + relative, file.bytes, file.execute);
  }
  if (ok) {
    // A folder cannot be renamed onto one that still has files in it, so a store folder of the
    // same name has to go first.
    fs::remove_all(target, ec);
    fs::rename(staging, target, ec);
    ok = !ec;
  }
  if (!ok) fs::remove_all(staging, ec);
  return ok;
}

std::string PublishedPath(const std::string& publishedName) {
  return win32::MapPath(PublishedFolder() + u"\\" + win32::Utf8ToUtf16(publishedName));
}

// The lowest N for which no oem<N>.inf is published or recorded.
std::string FreePublishedName(const MachineState& state) {
  for (unsigned n = 1;; ++n) {
    const std::string name = "oem" + std::to_string(n) + ".inf";
    std::error_code ec;
    // Both the disk and the records are asked, because either may know a name the other does not:
    // with oem1.inf recorded and oem2.inf only on disk, the answer is oem3.inf. A recorded name
    // whose file is gone is still taken, as StorePackage writes that file again under the same
    // name.
    bool taken = fs::exists(PublishedPath(name), ec);
    for (const DriverPackageRecord& p : state.driverPackages) taken = taken || EqualNoCase(p.publishedName, name);
    if (!taken) return name;
  }
}

// Whether a printer driver installed from the package is still installed.
bool PackageInUse(const DriverPackageRecord& package) {
  // The names were noted by InstallDriverFromInf and stay in the record when a driver is deleted
  // from the spooler, so each one is checked against the spooler store instead of being counted.
  for (const std::string& driver : package.drivers) {
    spooler::DriverRecord record;
    if (spooler::SpoolerStore::GetDriver(win32::Utf8ToUtf16(driver), spooler::kDefaultEnvironment, record) ==
        ERROR_SUCCESS)
      return true;
  }
  return false;
}

// A Windows destination folder for a directory id: 10 the Windows folder, 11 System32, 12 the
// drivers folder, 66000 the printer driver directory's version folder.
std::u16string DestinationFolder(std::uint32_t id, const std::u16string& driverFolder) {
  switch (id) {
    case kDirIdWindows: return WindowsFolder();
    case kDirIdSystem: return System32Folder();
    case kDirIdDrivers: return System32Folder() + u"\\drivers";
    default: return driverFolder;
  }
}

// A root that is not one of the three named here, "HKLM" among them, gives HKEY_LOCAL_MACHINE.
HKEY RootKey(const std::u16string& root) {
  if (win32::EqualIgnoreCaseOrdinal(root, u"HKCU")) return HKEY_CURRENT_USER;
  if (win32::EqualIgnoreCaseOrdinal(root, u"HKCR")) return HKEY_CLASSES_ROOT;
  if (win32::EqualIgnoreCaseOrdinal(root, u"HKU")) return HKEY_USERS;
  return HKEY_LOCAL_MACHINE;
}

// Writes one AddReg value: REG_SZ (flags 0), REG_EXPAND_SZ (0x20000), REG_MULTI_SZ (0x10000),
// REG_DWORD (0x10001), or only the key (FLG_ADDREG_KEYONLY 0x10); FLG_ADDREG_NOCLOBBER (0x2)
// keeps a value that is there.
DWORD ApplyRegValue(const InfRegValue& value) {
  HKEY key = nullptr;
  if (LSTATUS e = RegCreateKeyExW(RootKey(value.root), value.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr))
    return static_cast<DWORD>(e);
  LSTATUS result = ERROR_SUCCESS;
  // Keeps the bits that tell the value type and drops those that change behaviour, such as 0x2 and
  // 0x10: flags 0x10003 give type 0x10001, a REG_DWORD that must not replace an existing value.
  const std::uint32_t type = value.flags & 0xFFFF0001u;
  const bool keyOnly = value.flags & 0x10u;
  bool keep = false;
  // A query without buffers only asks whether the value exists. The key has been created by now,
  // so it exists even when the value is left alone.
  if (value.flags & 0x2u) keep = RegQueryValueExW(key, value.name.c_str(), nullptr, nullptr, nullptr, nullptr) == 0;
  if (!keyOnly && !keep) {
    if (type == 0x10001u) {
      // Base 0 lets the text choose its notation: "7" is 7, "0x10" is 16 and "010" is octal 8. A
      // missing field is written as 0.
      const std::string text = value.data.empty() ? "0" : win32::Utf16ToUtf8(value.data.front());
      const DWORD number = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 0));
      result =
          RegSetValueExW(key, value.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
      std::u16string data;
      if (type == 0x10000u) {
        // Each string ends with a null and one more null ends the list: "a" and "b" become a,
        // null, b, null, null.
        for (const std::u16string& d : value.data) data += d + u'\0';
        data += u'\0';
      } else {
        data = value.data.empty() ? u"" : value.data.front();
        data += u'\0';
      }
      const DWORD kind = type == 0x10000u ? REG_MULTI_SZ : (type == 0x20000u ? REG_EXPAND_SZ : REG_SZ);
      // The registry takes the size in bytes with the terminator included: "ab" is three UTF-16
      // units, so 6 bytes.
      result = RegSetValueExW(key, value.name.c_str(), 0, kind, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size() * sizeof(char16_t)));
    }
  }
  RegCloseKey(key);
  return static_cast<DWORD>(result);
}

// Puts a package that was read into the store (or finds it there).
std::uint32_t StorePackage(const Package& package, AddedPackage& added, std::string& message) {
  added = {};
  // The folder name comes from the INF's name and the contents, as in "card.inf_amd64_" and
  // sixteen hex digits, so a changed package gets a folder of its own next to the earlier one.
  const std::u16string storeFolder = System32Folder() + u"\\DriverStore\\FileRepository\\" + Lower(package.infName) +
                                     u"_amd64_" + win32::Utf8ToUtf16(package.hash);
  std::uint32_t result = ERROR_SUCCESS;
  // The callback returns nothing, so its failures leave through `result`. In the branch for a new
  // package the record is appended last, after the store folder, the published INF and its .pnf
  // are written, so a failed write adds no record.
  const bool written = UpdateMachineState([&](MachineState& state) {
    for (DriverPackageRecord& p : state.driverPackages) {
      // The hash starts from the INF's bytes and not its name, so the name has to match as well.
      if (p.hash != package.hash || !EqualNoCase(p.originalName, win32::Utf16ToUtf8(package.infName))) continue;
      std::error_code ec;
      // A known package whose published INF has disappeared gets it back under its old name. The
      // bytes just read can be used, since they gave the recorded hash.
      if (!fs::exists(PublishedPath(p.publishedName), ec) &&
          !WriteBytes(PublishedPath(p.publishedName), package.infBytes)) {
        result = ERROR_WRITE_FAULT;
        return;
      }
      added.publishedName = win32::Utf8ToUtf16(p.publishedName);
      added.storeFolder = win32::Utf8ToUtf16(p.storeFolder);
      added.alreadyPresent = true;
      return;
    }
    if (!CopyIntoStore(package, storeFolder)) {
      result = ERROR_WRITE_FAULT;
      return;
    }
    DriverPackageRecord record;
    record.publishedName = FreePublishedName(state);
    record.originalName = win32::Utf16ToUtf8(package.infName);
    record.storeFolder = win32::Utf16ToUtf8(storeFolder);
    record.hash = package.hash;
    // The .pnf written here is a short text: a marker line and the path of the INF in the store.
    const std::string pnf = "PNF\n" + record.storeFolder + "\\" + record.originalName + "\n";
    const std::string published = PublishedPath(record.publishedName);
    // Published names end in ".inf", so cutting four characters and adding ".pnf" turns oem1.inf
    // into oem1.pnf.
    if (!WriteBytes(published, package.infBytes) ||
        !WriteBytes(published.substr(0, published.size() - 4) + ".pnf", pnf)) {
      result = ERROR_WRITE_FAULT;
      return;
    }
    added.publishedName = win32::Utf8ToUtf16(record.publishedName);
    added.storeFolder = storeFolder;
    state.driverPackages.push_back(std::move(record));
  });
  // An update that reports failure although the callback met no error is also returned as a write
  // fault.
  if (!written && result == ERROR_SUCCESS) result = ERROR_WRITE_FAULT;
  if (result) message = "The driver store cannot be written.";
  return result;
}

}  // namespace

std::uint32_t AddDriverPackage(const std::u16string& infPath, AddedPackage& added, std::string& message) {
  added = {};
  Package package;
  if (std::uint32_t e = ReadPackage(infPath, package, message)) return e;
  return StorePackage(package, added, message);
}

std::uint32_t DeleteDriverPackage(const std::u16string& publishedName, bool force, std::string& message) {
  // Stands unless the loop finds the name, so an unknown package needs no branch of its own.
  std::uint32_t result = ERROR_FILE_NOT_FOUND;
  const std::string name = win32::Utf16ToUtf8(publishedName);
  UpdateMachineState([&](MachineState& state) {
    for (auto it = state.driverPackages.begin(); it != state.driverPackages.end(); ++it) {
      if (!EqualNoCase(it->publishedName, name)) continue;
      // Forcing skips this check and nothing else; the driver remains in the spooler after its
      // package is gone.
      if (!force && PackageInUse(*it)) {
        result = ERROR_ACCESS_DENIED;
        return;
      }
      std::error_code ec;
      const std::string published = PublishedPath(it->publishedName);
      // Errors of the three removals are ignored, so a file that is already missing does not keep
      // the record alive.
      fs::remove(published, ec);
      fs::remove(published.substr(0, published.size() - 4) + ".pnf", ec);
      fs::remove_all(win32::MapPath(win32::Utf8ToUtf16(it->storeFolder)), ec);
      // Erasing invalidates the iterator, so the callback has to return without going round the
      // loop again.
      state.driverPackages.erase(it);
      result = ERROR_SUCCESS;
      return;
    }
  });
  if (result == ERROR_FILE_NOT_FOUND) message = "The system cannot find the file specified.";
  if (result == ERROR_ACCESS_DENIED) message = "One or more devices are presently installed using the specified INF.";
  return result;
}

std::vector<std::u16string> PublishedDriverPackages() {
  std::vector<std::pair<unsigned long, std::u16string>> numbered;
  // Skips the three letters "oem" and reads the digits up to the dot, so "oem10.inf" sorts as 10,
  // after oem2.inf. Sorting the names as text would put it before.
  for (const DriverPackageRecord& p : ReadMachineState().driverPackages)
    numbered.emplace_back(std::strtoul(p.publishedName.c_str() + 3, nullptr, 10), win32::Utf8ToUtf16(p.publishedName));
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::u16string> names;
  for (auto& [n, name] : numbered) names.push_back(std::move(name));
  return names;
}

std::uint32_t InstallDriverFromInf(const std::u16string& modelName, const std::u16string& infPath) {
  // Everything is read and checked before anything changes.
  Package package;
  std::string message;
  if (std::uint32_t e = ReadPackage(infPath, package, message)) return e;
  if (!win32::EqualIgnoreCaseOrdinal(package.inf.Class(), u"Printer")) return ERROR_INVALID_PARAMETER;
  const std::optional<InfModel> model = package.inf.FindModel(modelName);
  if (!model) return ERROR_UNKNOWN_PRINTER_DRIVER;
  InfDriverInstall install;
  if (!package.inf.DriverInstall(*model, install, message)) return ERROR_INVALID_DATA;
  // Builds the path exactly as ReadPackage does when it collects the files of the models'
  // sections. The callers below dereference the result without a null test, so the two
  // constructions have to stay the same.
  auto fileOf = [&](const InfCopyFile& f) -> const PackageFile* {
    const std::u16string path = f.sourceFolder.empty() ? f.source : f.sourceFolder + u"\\" + f.source;
    for (const PackageFile& file : package.files)
      if (win32::EqualIgnoreCaseOrdinal(file.name, path)) return &file;
    return nullptr;
  };
  std::vector<xps::FilterConfig> filters;
  for (const InfCopyFile& f : install.files) {
    // The driver's pipeline configuration is the driver file whose name ends in "PipelineConfig.xml".
    constexpr std::u16string_view kSuffix = u"PipelineConfig.xml";
    // The length test comes first because the subtraction would wrap for a shorter name. For
    // "cardPipelineConfig.xml", 22 characters less 18 leaves 4, and the text from there on is the
    // suffix. The target name is tested, so the file may be called something else in the package.
    if (f.directoryId != kDirIdPrinterDriver || f.target.size() < kSuffix.size() ||
        !win32::EqualIgnoreCaseOrdinal(std::u16string_view(f.target).substr(f.target.size() - kSuffix.size()), kSuffix))
      continue;
    // Parsed from the bytes in memory, since the file has not been copied yet; a malformed
    // configuration thus ends the install before it changes the machine.
    if (FAILED(xps::ParsePipelineConfig(fileOf(f)->bytes, filters, message))) return ERROR_INVALID_DATA;
  }

  WCHAR directory[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof directory, &needed))
    return GetLastError();
  const std::u16string driverFolder = std::u16string(directory) + u"\\3";

  AddedPackage added;
  // The first change to the machine. A new check that can refuse a request belongs above this
  // call.
  if (std::uint32_t e = StorePackage(package, added, message)) return e;

  std::vector<std::u16string> driverFiles;
  for (const InfCopyFile& f : install.files) {
    const std::u16string folder = Join(DestinationFolder(f.directoryId, driverFolder), f.subfolder);
    const std::string target = win32::MapPath(folder + u"\\" + f.target);
    const PackageFile& file = *fileOf(f);
    if (!WriteBytes(target, file.bytes, file.execute)) return ERROR_WRITE_FAULT;
    // Only files bound for the printer driver directory are noted, under their installed names,
    // because the list of dependent files is made from them.
    if (f.directoryId == kDirIdPrinterDriver) driverFiles.push_back(f.target);
    // The spooler loads a language monitor from the system folder.
    if (!install.monitorModule.empty() && win32::EqualIgnoreCaseOrdinal(f.target, install.monitorModule) &&
        f.directoryId != kDirIdSystem) {
      const std::string system = win32::MapPath(System32Folder() + u"\\" + f.target);
      if (!WriteBytes(system, file.bytes, file.execute)) return ERROR_WRITE_FAULT;
    }
  }
  if (!install.monitorName.empty())
    if (DWORD e = spooler::RegisterLanguageMonitor(install.monitorName, install.monitorModule)) return e;
  for (const InfRegValue& value : install.registry)
    if (DWORD e = ApplyRegValue(value)) return e;
  // The class points at the module's full path in the driver folder. The function returns Win32
  // errors, so a failure is cut down to its low 16 bits: 0x80070005 becomes 5, access denied.
  for (const xps::FilterConfig& filter : filters)
    if (HRESULT hr = com::RegisterPlugInClass(filter.clsid, driverFolder + u"\\" + filter.module); FAILED(hr))
      return HRESULT_CODE(hr);

  // The driver, added last (level 6: its files, monitor and manufacturer), so that its driver
  // event finds its files in place. The dependent files are the driver folder's other files.
  std::u16string name = model->name, environment = spooler::kDefaultEnvironment, driverFile = install.driverFile,
                 dataFile = install.dataFile, configFile = install.configFile, helpFile = install.helpFile,
                 monitor = install.monitorName, manufacturer = model->manufacturer, dependents;
  // Files that have a field of their own in the structure are left out, and the rest form a list
  // of null-ended strings closed by an extra null, such as "cardPipelineConfig.xml", null,
  // "cardmon.dll", null, null.
  for (const std::u16string& file : driverFiles) {
    bool own = false;
    for (const std::u16string* named : {&driverFile, &dataFile, &configFile, &helpFile})
      own = own || win32::EqualIgnoreCaseOrdinal(file, *named);
    if (!own) dependents += file + u'\0';
  }
  dependents += u'\0';
  // The structure holds pointers into the local strings above, which must stay alive and unchanged
  // until the call. Fields not set here are zero.
  DRIVER_INFO_6W info{};
  info.cVersion = 3;
  info.pName = name.data();
  info.pEnvironment = environment.data();
  info.pDriverPath = driverFile.data();
  info.pDataFile = dataFile.data();
  info.pConfigFile = configFile.data();
  info.pHelpFile = helpFile.data();
  info.pDependentFiles = dependents.data();
  info.pMonitorName = monitor.empty() ? nullptr : monitor.data();
  info.pszMfgName = manufacturer.data();
  if (!AddPrinterDriverExW(nullptr, 6, reinterpret_cast<LPBYTE>(&info), APD_COPY_NEW_FILES)) return GetLastError();
  // What no information level carries stays with the driver: its INF in the store and the
  // filter classes, which go when the driver is deleted.
  spooler::DriverRecord record;
  // AddPrinterDriverExW has just created this record; it is read back so that storing it again
  // keeps the fields the spooler filled in.
  if (DWORD e = spooler::SpoolerStore::GetDriver(name, environment, record)) return e;
  record.infPath = added.storeFolder + u"\\" + package.infName;
  record.filterClasses.clear();
  for (const xps::FilterConfig& filter : filters) {
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    WCHAR clsid[40] = {};
    StringFromGUID2(filter.clsid, clsid, 40);
    record.filterClasses.push_back(clsid);
  }
  if (DWORD e = spooler::SpoolerStore::AddDriver(record)) return e;
  // PackageInUse depends on this entry: without it the package could be deleted while its driver
  // is installed. Installing the same model again does not add the name twice.
  UpdateMachineState([&](MachineState& state) {
    for (DriverPackageRecord& p : state.driverPackages)
      if (win32::Utf8ToUtf16(p.publishedName) == added.publishedName &&
          std::none_of(p.drivers.begin(), p.drivers.end(),
                       [&](const std::string& d) { return EqualNoCase(d, win32::Utf16ToUtf8(name)); }))
        p.drivers.push_back(win32::Utf16ToUtf8(name));
  });
  return ERROR_SUCCESS;
}

}  // namespace sys
