/*
 * Removes the driver in separate steps, tracing what fails so that the rest can still go on.
 * DeleteDriverAndKeys goes through the spooler first and then clears registry keys, deciding on
 * each printer key with IsProductPrinterKey. DeletePublishedInfs searches the INF folder by
 * content and either hands a match to pnputil or deletes it itself, depending on the Windows
 * version. DeleteDriverFiles sends every name, listed or fixed, through DeleteListedFiles, the one
 * place where protected names are spared and the restart flag is raised. RememberDriverDirectory
 * has to run before DeleteDriverFiles for its fallback folder to hold anything.
 */
#include "DriverRemoval.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "DriverPackages.h"
#include "RegistryCleanup.h"
#include "UninstallDiscovery.h"
#include "common/UserSession.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/KnownFolders.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace uninstall {

namespace {

// Other printer drivers on the machine use these files too, so a driver's own list may name them
// without their being its to delete. The letter case used here does not matter to the comparison.
constexpr const char16_t* kProtectedFiles[] = {u"mxdwdrv.dll",  u"filterpipelineprintproc.dll",
                                               u"UniDrvUI.dll", u"UNIDRV.DLL",
                                               u"UNIRES.DLL",   u"STDNAMES.GPD",
                                               u"LOCALE.GPD",   u"STDDTYPE.GDL",
                                               u"STDSCHEM.GDL", u"STDSCHMX.GDL",
                                               u"MSXPSINC.GPD", u"XPSSVCS.DLL",
                                               u"UniDrv.HLP"};
// Paths are built in buffers of this many characters, terminator included.
constexpr std::size_t kPathLength = 260;

// Written by RememberDriverDirectory and read by DeleteDriverFiles only when the spooler does not
// give the folder. While it is empty, the fallback adds no folder.
std::u16string g_keptDriverDirectory;

// The zero is left out on purpose: where a name would begin, a blank is skipped but a zero ends
// the list, so SplitDriverFileList tests for it separately.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r'; }

// Deletes the driver's tree below one product key of a user hive. A key that cannot be opened is
// traced as information only, since there may be nothing to remove.
void DeleteUserProductKey(HKEY root, const char16_t* path, const std::u16string& driverName) {
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(root, path, 0, KEY_WRITE, &key);
  if (opened != ERROR_SUCCESS) {
    TRACE_INFO("DeleteDriverAndKeys: no key %s (%d)", win32::Utf16ToUtf8(path).c_str(), opened);
    return;
  }
  const LSTATUS deleted = DeleteSubkeyTree(key, driverName);
  TRACE_INFO("DeleteDriverAndKeys: %s\\%s: %d", win32::Utf16ToUtf8(path).c_str(),
             win32::Utf16ToUtf8(driverName).c_str(), deleted);
  RegCloseKey(key);
}

// Sets the attributes to normal and deletes the file; the deletion's error, or 0.
DWORD DeleteNormalFile(const std::u16string& path) {
  // DeleteFileW refuses a read-only file, so the attributes go first. The result is ignored,
  // because a missing file shows up again as the error of the deletion.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

bool IsProtectedDriverFile(std::u16string_view name) {
  for (const char16_t* p : kProtectedFiles)
    if (win32::EqualIgnoreCaseOrdinal(name, p)) return true;
  return false;
}

std::vector<std::u16string> SplitDriverFileList(std::u16string_view list) {
  std::vector<std::u16string> names;
  std::size_t pos = 0;
  // A zero at the start of a name ends the list. In "a.dll", zero, zero, "b.dll" the first name
  // ends at index 5, the loop goes on at index 6, finds the second zero and never reads b.dll.
  while (pos < list.size() && list[pos] != u'\0') {
    const std::size_t start = pos;
    while (pos < list.size() && list[pos] != u'\0' && !IsBlank(list[pos])) ++pos;
    const std::u16string_view name = list.substr(start, pos - start);
    // Exactly one separator is passed, so a second zero is left for the loop condition to see.
    // Without this step a leading blank would give an empty name at the same position forever.
    if (pos < list.size()) ++pos;  // past the zero or blank that ended it
    if (name.empty()) continue;
    // The names are appended to a folder, so a separator, a colon as in "C:x.dll" or a dot name
    // could lead out of it. 259 characters is the buffer length less its terminator.
    if (name.size() > kPathLength - 1 || name.find_first_of(u"\\/:") != std::u16string_view::npos || name == u"." ||
        name == u"..") {
      TRACE_ERROR("DeleteListedFiles: the name %s is no file name of the folder", win32::Utf16ToUtf8(name).c_str());
      continue;
    }
    names.emplace_back(name);
  }
  return names;
}

int DeleteListedFiles(const std::u16string& folder, std::u16string_view list, int* restartNeeded) {
  std::u16string base = folder;
  if (base.empty() || base.back() != u'\\') base += u'\\';
  for (const std::u16string& name : SplitDriverFileList(list)) {
    if (IsProtectedDriverFile(name)) {
      TRACE_INFO("DeleteListedFiles: %s is a system file and stays", win32::Utf16ToUtf8(name).c_str());
      continue;
    }
    const std::u16string path = base + name;
    // A name that passed the length check on its own can still be too long once the folder stands
    // before it.
    if (path.size() > kPathLength - 1) {
      TRACE_ERROR("DeleteListedFiles: the path of %s is too long", win32::Utf16ToUtf8(name).c_str());
      continue;
    }
    // A missing file counts as done and raises no flag; this is common, as the same list is tried
    // in both folders. With any other error, such as a file in use, the deletion is queued for the
    // next start.
    const DWORD error = DeleteNormalFile(path);
    if (error == ERROR_SUCCESS) {
      TRACE_INFO("DeleteListedFiles: deleted %s", win32::Utf16ToUtf8(path).c_str());
    } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      continue;
    } else if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
      TRACE_INFO("DeleteListedFiles: %s (%u) is deleted at the next start", win32::Utf16ToUtf8(path).c_str(), error);
      // The flag is only ever raised, never cleared, so one variable can collect the outcome of
      // several calls. Null is allowed.
      if (restartNeeded) *restartNeeded = 1;
    } else {
      TRACE_ERROR("DeleteListedFiles: %s (%u) cannot be left for the next start (%u)", win32::Utf16ToUtf8(path).c_str(),
                  error, GetLastError());
      // The file is still in place although it could not be queued, so the flag is raised here as
      // well.
      if (restartNeeded) *restartNeeded = 1;
    }
  }
  return 1;
}

void RememberDriverDirectory(const std::u16string& folder) { g_keptDriverDirectory = folder; }

void DeleteDriverFiles(const std::u16string& dependentFiles, const std::u16string& dataFile, int* restartNeeded) {
  WCHAR system[kPathLength] = {};
  const UINT length = GetSystemDirectoryW(system, kPathLength);
  // On success the length excludes the terminator; a buffer that is too small gives the size
  // needed instead. A length of 260 or more therefore means that the buffer holds no path.
  if (length == 0 || length >= kPathLength) {
    TRACE_ERROR("DeleteDriverFiles: no system folder (%u)", GetLastError());
    return;
  }
  std::u16string driverFolder;
  BYTE directory[kPathLength * sizeof(WCHAR)] = {};
  DWORD needed = 0;
  if (GetPrinterDriverDirectoryW(nullptr, nullptr, 1, directory, sizeof directory, &needed)) {
    // The spooler returns the folder of the environment without the driver version, and version-3
    // drivers lie in its subfolder 3. The kept folder used below already ends with that part.
    driverFolder = std::u16string(reinterpret_cast<const WCHAR*>(directory)) + u"\\3\\";
  } else {
    TRACE_ERROR("DeleteDriverFiles: no printer-driver folder (%u); the one read at the start is used", GetLastError());
    driverFolder = g_keptDriverDirectory;
  }
  const std::u16string systemFolder = std::u16string(system, length) + u"\\";
  std::vector<std::u16string> folders = {systemFolder};
  // An empty folder must not get into the list: DeleteListedFiles would add a backslash to it and
  // work in the root of the current drive.
  if (!driverFolder.empty()) folders.push_back(driverFolder);
  for (const std::u16string& folder : folders) {
    DeleteListedFiles(folder, dependentFiles, restartNeeded);
    DeleteListedFiles(folder, dataFile, restartNeeded);
  }
  // The name is cut at its first dot: "vlq07drv.gpd" has it at index 8 and gives "vlq07drv.bud",
  // while "a.b.gpd" would give "a.bud".
  const std::size_t dot = dataFile.find(u'.');
  if (dot != std::u16string::npos) {
    const std::u16string twin = dataFile.substr(0, dot) + u".bud";
    for (const std::u16string& folder : folders) DeleteListedFiles(folder, twin, restartNeeded);
  } else {
    TRACE_INFO("DeleteDriverFiles: the data file %s has no extension; no .bud file",
               win32::Utf16ToUtf8(dataFile).c_str());
  }
  // These two names go whatever the driver's lists contain.
  for (const char16_t* fixed : {u"vlq07cfg.ser", u"vlq07mon.dll"})
    for (const std::u16string& folder : folders) DeleteListedFiles(folder, fixed, restartNeeded);
}

bool IsProductPrinterKey(const std::u16string& name, const std::set<std::u16string>& queues,
                         const std::u16string& queueDriverName) {
  // A prefix test that respects letter case, so "orvanta lower" does not pass it. "Orvanta (Copy
  // 1)" does, and then its driver name decides.
  if (name.rfind(kProductDriverName, 0) == 0) {
    HKEY key = nullptr;
    std::u16string driver;
    const std::u16string path = kPrintersKeyPath + name;
    // If the key does not open or its driver name cannot be read, the name stays empty and the key
    // counts as a leftover of the product.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      if (!ReadWellFormedText(key, u"Printer Driver", driver)) driver.clear();
      RegCloseKey(key);
    }
    // A leftover key of the driver holds no driver name, or the product's.
    if (driver.empty() || win32::EqualIgnoreCaseOrdinal(driver, kProductDriverName) ||
        win32::EqualIgnoreCaseOrdinal(driver, queueDriverName))
      return true;
    TRACE_INFO("IsProductPrinterKey: %s is a queue of %s and stays", win32::Utf16ToUtf8(name).c_str(),
               win32::Utf16ToUtf8(driver).c_str());
  }
  // A key with the product's prefix but another driver also gets here, so it still goes when its
  // queue is in the set.
  return queues.count(QueueKeyName(name)) > 0;
}

LSTATUS DeleteSubkeyTree(HKEY key, const std::u16string& path) {
  // The path is split at its first backslash: "Mirelda\Orvanta" opens Mirelda and deletes Orvanta
  // below it. Without a backslash the parent path is empty, which opens the given key itself
  // again, and the whole path is the leaf.
  const std::size_t slash = path.find(u'\\');
  const std::u16string parentPath = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
  const std::u16string leaf = slash == std::u16string::npos ? path : path.substr(slash + 1);
  HKEY parent = nullptr;
  if (RegOpenKeyExW(key, parentPath.c_str(), 0, KEY_WRITE, &parent) != ERROR_SUCCESS) return ERROR_SUCCESS;
  const LSTATUS status = SHDeleteKeyW(parent, leaf.c_str());
  RegCloseKey(parent);
  return status;
}

void DeleteDriverAndKeys(const std::u16string& queueDriverName, const std::set<std::u16string>& queues) {
  if (!DeletePrinterDriverExW(nullptr, nullptr, kProductDriverName, DPD_DELETE_ALL_FILES | DPD_DELETE_UNUSED_FILES, 0))
    TRACE_ERROR("DeleteDriverAndKeys: DeletePrinterDriverExW failed (%u)", GetLastError());
  // When the queue driver name is also "Orvanta", the driver may already be gone by now. The
  // failure is traced and the key cleanup below still runs.
  if (!DeletePrinterDriverW(nullptr, nullptr, queueDriverName.c_str()))
    TRACE_ERROR("DeleteDriverAndKeys: DeletePrinterDriverW %s failed (%u)", win32::Utf16ToUtf8(queueDriverName).c_str(),
                GetLastError());
  if (!DeletePrinterDriverW(nullptr, nullptr, kProductDriverName))
    TRACE_ERROR("DeleteDriverAndKeys: DeletePrinterDriverW Orvanta failed (%u)", GetLastError());
  DeleteUserProductKey(HKEY_CURRENT_USER, u"Software\\Mirelda", queueDriverName);
  // .DEFAULT is the hive of the local system account, not a template for new users.
  DeleteUserProductKey(HKEY_USERS, u".DEFAULT\\Software\\Mirelda", queueDriverName);
  HKEY environment = nullptr;
  const std::u16string environmentPath = DriverEnvironmentKey();
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, environmentPath.c_str(), 0, KEY_WRITE, &environment) == ERROR_SUCCESS) {
    TRACE_INFO("DeleteDriverAndKeys: driver key %s: %d", win32::Utf16ToUtf8(queueDriverName).c_str(),
               DeleteSubkeyTree(environment, queueDriverName));
    TRACE_INFO("DeleteDriverAndKeys: driver key Orvanta: %d", DeleteSubkeyTree(environment, kProductDriverName));
    RegCloseKey(environment);
  } else {
    TRACE_ERROR("DeleteDriverAndKeys: cannot open %s", win32::Utf16ToUtf8(environmentPath).c_str());
  }
  // IsProductPrinterKey opens the key by its full path and closes its own handle before it
  // answers, so it holds none open when the key is deleted.
  DeleteMatchingSubkeys(kPrintersKeyPath, [&](HKEY, const std::u16string&, const std::u16string& name) {
    return IsProductPrinterKey(name, queues, queueDriverName);
  });
}

void DeleteDriverPackageWithPnputil(const std::u16string& publishedInf) {
  // Only a name the system publishes reaches the command line, so no file name can add words.
  if (!IsOemInfName(publishedInf)) {
    TRACE_ERROR("DeleteDriverPackageWithPnputil: %s is no published INF name",
                win32::Utf16ToUtf8(publishedInf).c_str());
    return;
  }
  // -d names the package to delete and -f forces the removal even when a device still uses it.
  RunCmdCommand(u" /C pnputil.exe -f -d " + publishedInf);
}

void DeletePublishedInfs(const std::u16string& first, const std::u16string& second) {
  WCHAR windows[kPathLength] = {};
  const UINT length = GetWindowsDirectoryW(windows, kPathLength);
  if (length == 0 || length >= kPathLength) {
    TRACE_ERROR("DeletePublishedInfs: no Windows folder (%u)", GetLastError());
    return;
  }
  const std::u16string infFolder = std::u16string(windows, length) + u"\\inf\\";
  // The pattern is wider than the published names: "oem 4 x.inf" is found too, and is turned away
  // by the name check in DeleteDriverPackageWithPnputil.
  WIN32_FIND_DATAW found = {};
  HANDLE search = FindFirstFileW((infFolder + u"oem*.inf").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    TRACE_INFO("DeletePublishedInfs: no published INF (%u)", GetLastError());
    return;
  }
  const bool vistaOrLater = IsVistaOrLater("DeletePublishedInfs");
  do {
    // In a do-while loop, continue goes to the condition, so a skipped entry still moves the
    // search on through FindNextFileW.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string name = found.cFileName;
    const std::u16string path = infFolder + name;
    // The text is matched piece by piece as the medium's published INFs are found.
    FILE* file = _wfopen(path.c_str(), u"rb");
    if (!file) continue;
    std::string text;
    char buffer[4096];
    // The bytes are appended with their count, so zeros in the file, as UTF-16 text has them, do
    // not cut the text short.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    // Closed before the match is acted on, since the open handle would keep the file from being
    // deleted.
    std::fclose(file);
    if (!PublishedInfTextMatches(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), first, second))
      continue;
    TRACE_INFO("DeletePublishedInfs: %s holds %s and %s", win32::Utf16ToUtf8(name).c_str(),
               win32::Utf16ToUtf8(first).c_str(), win32::Utf16ToUtf8(second).c_str());
    // From this version on, a package also has its copy in the driver store, which deleting the
    // INF alone would leave behind.
    if (vistaOrLater) {
      DeleteDriverPackageWithPnputil(name);
      continue;
    }
    if (const DWORD e = DeleteNormalFile(path))
      TRACE_ERROR("DeletePublishedInfs: cannot delete %s (%u)", win32::Utf16ToUtf8(path).c_str(), e);
    // The precompiled twin beside it: the name's extension replaced.
    const std::u16string pnf = infFolder + name.substr(0, name.find(u'.')) + u".pnf";
    if (const DWORD e = DeleteNormalFile(pnf))
      TRACE_ERROR("DeletePublishedInfs: cannot delete %s (%u)", win32::Utf16ToUtf8(pnf).c_str(), e);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace uninstall
