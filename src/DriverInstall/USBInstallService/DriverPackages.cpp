/*
 * Finds the INF files of the printer and USB-LAN drivers, adds and removes their packages, and
 * checks that an installed driver's files are present. The searches try the working folder first
 * and then the CD-ROM drives; the printer driver's search falls back on the INFs published in the
 * Windows folder. The two driver installs at the centre skip their work when a queue uses the
 * driver's port, unless forced. Folder and file name are joined without a separator, so a folder
 * must end with a backslash.
 */
#include "DriverPackages.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "FileDeployer.h"
#include "ProcessStarters.h"
#include "ShellFolders.h"
#include "UsbInstallServiceSetup.h"
#include "WmiOperations.h"
#include "common/UserSession.h"
#include "spooler/winspool.h"
#include "system/sysinfoapi.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/KnownFolders.h"
#include "win32/LocalMemory.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

// Success is zero, so results are compared with kFound and must not be tested as truth values.
constexpr int kFound = 0;
constexpr int kNotFound = 2;
constexpr int kUsbInfNotFound = 3;
// fgetws reads at most 99 characters of a line per piece.
constexpr int kPieceCharacters = 100;

// Whether one piece of the stream holds both texts (the piece ends at a terminator, as wcsstr
// reads it).
bool StreamHasPieceWithBoth(FILE* stream, const std::u16string& first, const std::u16string& second) {
  WCHAR piece[kPieceCharacters];
  // A longer line arrives in several pieces, and each is searched alone: a text cut by the border,
  // or two texts on either side of it, do not match. An empty text is found in any piece.
  while (fgetws(piece, kPieceCharacters, stream)) {
    if (wcsstr(piece, first.c_str()) && wcsstr(piece, second.c_str())) return true;
  }
  return false;
}

// The folder search shared by the working-folder searches: working folder + `relative`, holding
// `fileName`, in its short form.
int FindFolderUnderWorkingFolder(const std::u16string& relative, const char16_t* fileName, std::u16string& folder) {
  WCHAR cwd[MAX_PATH] = {};
  if (!_wgetcwd(cwd, MAX_PATH)) {
    TRACE_ERROR("FindFolder: _wgetcwd failed (errno %d)", errno);
    folder.clear();
    return kNotFound;
  }
  // relative has to begin and end with a backslash, as the file name is appended directly.
  folder = std::u16string(cwd) + relative;
  if (CheckFileExists(folder + fileName) != kFound) return kNotFound;
  WCHAR shortForm[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(folder.c_str(), shortForm, MAX_PATH);
  // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small, so
  // only 1 to MAX_PATH - 1 means that shortForm was filled.
  if (length == 0 || length >= MAX_PATH) {
    TRACE_ERROR(u"FindFolder: no short form of %s (error %u)", folder.c_str(), GetLastError());
    return kNotFound;
  }
  folder = shortForm;
  TRACE_INFO(u"FindFolder: %s %s", folder.c_str(), IsPathWithoutSpaces(folder) ? u"holds no blank" : u"holds a blank");
  return kFound;
}

}  // namespace

bool InstallPrinterDriverWithPrintUI(std::u16string driverName, std::u16string infPath) {
  // Model name and path are quoted because either may hold blanks, as in "Orvanta (Copy 1)".
  const DWORD exitCode =
      RunProcessAndWait(u"rundll32 printui.dll,PrintUIEntry /ia /m \"" + driverName + u"\" /f \"" + infPath + u"\"");
  const bool success = exitCode == 0;
  TRACE_INFO(u"InstallPrinterDriverWithPrintUI: %s %s (exit code %u)", driverName.c_str(),
             success ? u"SUCCESS" : u"FAILURE", exitCode);
  return success;
}

bool AddDriverPackage(std::u16string infPath) {
  WCHAR shortPath[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(infPath.c_str(), shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    TRACE_ERROR(u"AddDriverPackage: no short form of %s (error %u)", infPath.c_str(), GetLastError());
    return false;
  }
  TRACE_INFO(u"AddDriverPackage: %s %s", shortPath,
             IsPathWithoutSpaces(shortPath) ? u"holds no blank" : u"holds a blank");
  // The path stands unquoted in the command, so a blank would split it; the short form turns a
  // folder such as "Program Files" into one like "PROGRA~1". Where a volume keeps no short names
  // the blank can remain, and that is only traced.
  const bool started = RunCmdCommand(u"/C pnputil.exe -a " + std::u16string(shortPath));
  TRACE_INFO("AddDriverPackage: %s", started ? "SUCCESS" : "FAILURE");
  return started;
}

bool IsOemInfName(std::u16string fileName) {
  // "oem" and ".inf" make 7 characters, so a longer name has at least one between them: oem.inf is
  // refused, oem1.inf goes on. The check also keeps the offsets below within the name.
  if (fileName.size() <= 7) return false;
  if (_wcsnicmp(fileName.c_str(), u"oem", 3) != 0) return false;
  if (_wcsicmp(fileName.c_str() + fileName.size() - 4, u".inf") != 0) return false;
  // For oem12.inf, 9 characters long, this looks at positions 3 and 4.
  for (std::size_t i = 3; i < fileName.size() - 4; ++i)
    if (fileName[i] < u'0' || fileName[i] > u'9') return false;
  return true;
}

bool DeleteDriverPackage(std::u16string publishedInfName) {
  // The name goes into a command line, so only oem, digits and .inf may pass; a path, a wildcard
  // such as oem*.inf or the name of an INF supplied with Windows stops here.
  if (!IsOemInfName(publishedInfName)) {
    TRACE_ERROR(u"DeleteDriverPackage: %s is not a published INF name", publishedInfName.c_str());
    return false;
  }
  const bool started = RunCmdCommand(u"/C pnputil.exe -d " + publishedInfName);
  TRACE_INFO(u"DeleteDriverPackage: %s %s", publishedInfName.c_str(), started ? u"SUCCESS" : u"FAILURE");
  return started;
}

bool GetPrinterDriverFiles(std::u16string driverName) {
  DWORD needed = 0, count = 0;
  // Called without a buffer to learn the size; it is expected to fail, so needed is tested instead
  // of the result.
  EnumPrinterDriversW(nullptr, nullptr, 6, nullptr, 0, &needed, &count);
  if (needed == 0) {
    TRACE_ERROR("GetPrinterDriverFiles: no drivers (error %u)", GetLastError());
    return false;
  }
  std::vector<BYTE> buffer(needed, 0);
  if (!EnumPrinterDriversW(nullptr, nullptr, 6, buffer.data(), needed, &needed, &count)) {
    TRACE_ERROR("GetPrinterDriverFiles: EnumPrinterDriversW failed (error %u)", GetLastError());
    return false;
  }
  // The names and paths in the records point into buffer, which therefore has to outlive each use
  // of driver.
  const auto* drivers = reinterpret_cast<const DRIVER_INFO_6W*>(buffer.data());
  const DRIVER_INFO_6W* driver = nullptr;
  for (DWORD i = 0; i < count && !driver; ++i)
    if (drivers[i].pName && _wcsicmp(drivers[i].pName, driverName.c_str()) == 0) driver = &drivers[i];
  if (!driver) {
    TRACE_ERROR(u"GetPrinterDriverFiles: no driver %s", driverName.c_str());
    return false;
  }
  // Every file is checked, also after a missing one, so the trace names them all.
  bool complete = true;
  complete &= FileExistsOrEmpty(driver->pDriverPath, u"DriverPath");
  complete &= FileExistsOrEmpty(driver->pConfigFile, u"ConfigFile");
  complete &= FileExistsOrEmpty(driver->pDataFile, u"DataFile");
  complete &= FileExistsOrEmpty(driver->pHelpFile, u"HelpFile");
  // The dependent files lie one after another, each with its own zero, and an empty one ends the
  // list; the pointer is null when there are none.
  for (const WCHAR* file = driver->pDependentFiles; file && *file; file += wcslen(file) + 1)
    complete &= FileExistsOrEmpty(file, u"DependentFile");
  TRACE_INFO(u"GetPrinterDriverFiles: %s %s", driverName.c_str(), complete ? u"true" : u"false");
  return complete;
}

bool EnsureNetworkDriverInstalled(IWbemServices* services, std::u16string driverName, std::u16string infPath,
                                  bool force) {
  // A queue on the port is taken as proof of an installed driver, whatever its version, so an
  // upgrade has to pass force.
  if (!force && IsPortInUse(u"VLQ07 Network Port")) {
    TRACE_INFO("EnsureNetworkDriverInstalled: a queue uses the network port, Success");
    return true;
  }
  bool installed = AddPrinterDriverByWmi(services, driverName, infPath);
  if (!installed) {
    // The print UI is a second way to the same result and runs only after WMI has failed; its
    // answer then replaces the first.
    TRACE_WARNING(u"EnsureNetworkDriverInstalled: WMI did not install from %s, trying the print UI", infPath.c_str());
    installed = InstallPrinterDriverWithPrintUI(driverName, infPath);
  }
  TRACE_INFO("EnsureNetworkDriverInstalled: %s", installed ? "Success" : "Fail");
  return installed;
}

bool EnsureUsbDriverInstalled(CFileDeployer& deployer, bool force) {
  if (!force && IsPortInUse(u"VLQ07 USB Port")) {
    TRACE_INFO("EnsureUsbDriverInstalled: a queue uses the USB port");
    return true;
  }
  std::u16string folder, fileName;
  if (FindUsbDriverInf(folder, fileName) != kFound) {
    TRACE_ERROR("EnsureUsbDriverInstalled: the medium has no USB-LAN driver package");
    return false;
  }
  // Only this package decides the return value. The landing page files and the printer driver
  // package are still tried after a failure here, and their own failures are just traced.
  const bool result = AddDriverPackage(folder + fileName);
  if (!deployer.CopyLandingPageFiles()) TRACE_ERROR("EnsureUsbDriverInstalled: the landing page files were not copied");
  std::u16string printerFolder, printerInf;
  FindNetworkDriverInf(printerFolder, printerInf);
  if (!AddDriverPackage(printerFolder + printerInf))
    TRACE_ERROR(u"EnsureUsbDriverInstalled: the printer driver package %s%s was not added", printerFolder.c_str(),
                printerInf.c_str());
  InstallUsbInstallService();
  TRACE_INFO("EnsureUsbDriverInstalled: %s", result ? "true" : "false");
  return result;
}

bool FindPublishedInf(std::u16string first, std::u16string second, std::u16string& fileName) {
  WCHAR windows[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    TRACE_ERROR("FindPublishedInf: GetWindowsDirectoryW failed (error %u)", GetLastError());
    return false;
  }
  const std::u16string folder = std::u16string(windows) + u"\\inf\\";
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + u"oem*.inf").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    TRACE_INFO("FindPublishedInf: no published INF (error %u)", GetLastError());
    return false;
  }
  bool matched = false;
  do {
    // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on to the
    // next file; the same holds for a file that cannot be opened.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string path = folder + found.cFileName;
    FILE* file = _wfopen(path.c_str(), u"r");
    if (!file) {
      TRACE_ERROR(u"FindPublishedInf: cannot open %s (errno %d)", path.c_str(), errno);
      continue;
    }
    matched = StreamHasPieceWithBoth(file, first, second);
    std::fclose(file);
    // Without a match fileName keeps what the caller put in it.
    if (matched) fileName = found.cFileName;
  } while (!matched && FindNextFileW(find, &found));
  FindClose(find);
  TRACE_INFO(u"FindPublishedInf: %s and %s %s %s", first.c_str(), second.c_str(), matched ? u"in" : u"not found",
             matched ? fileName.c_str() : u"");
  return matched;
}

bool PublishedInfTextMatches(const std::uint8_t* data, std::size_t size, const std::u16string& first,
                             const std::u16string& second) {
  if (size == 0) return false;
  // The cast drops const only to fit the signature of fmemopen; a stream opened with "r" does not
  // write to the data.
  FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (!stream) return false;
  const bool matched = StreamHasPieceWithBoth(stream, first, second);
  std::fclose(stream);
  return matched;
}

int CheckFileExists(std::u16string path) {
  struct _stat64 status {};
  // A folder passes this test as well, since only the success of the query counts.
  if (_wstat64(path.c_str(), &status) == 0) {
    // A path without a drive letter, such as a relative or a network one, is traced with a
    // question mark.
    const WCHAR drive = path.size() > 1 && path[1] == u':' ? path[0] : u'?';
    TRACE_INFO(u"CheckFileExists: %s, %lld bytes, drive %c", path.c_str(), static_cast<long long>(status.st_size),
               static_cast<int>(drive));
    return kFound;
  }
  // Saved first because perror may change errno.
  const int error = errno;
  std::perror("Problem getting information");
  if (error == ENOENT) {
    TRACE_INFO(u"CheckFileExists: %s not found", path.c_str());
  } else if (error == EINVAL) {
    TRACE_ERROR(u"CheckFileExists: invalid argument %s", path.c_str());
  } else {
    TRACE_ERROR(u"CheckFileExists: %s: unexpected error %d", path.c_str(), error);
  }
  // Any failure counts as not found, so callers treat an unreadable path like a missing one.
  return kNotFound;
}

int FindNetworkFolderOnCdrom(std::u16string& folder) {
  // With no buffer the call returns the size needed, including the closing zero.
  const DWORD size = GetLogicalDriveStringsW(0, nullptr);
  if (size == 0) {
    TRACE_ERROR("FindNetworkFolderOnCdrom: GetLogicalDriveStringsW failed (error %u)", GetLastError());
    return kNotFound;
  }
  std::vector<WCHAR> drives(size + 1, 0);
  const DWORD length = GetLogicalDriveStringsW(size, drives.data());
  // A result above size means that the list has grown since the first call and was not stored.
  if (length == 0 || length > size) {
    TRACE_ERROR("FindNetworkFolderOnCdrom: GetLogicalDriveStringsW failed (error %u)", GetLastError());
    return kNotFound;
  }
  int result = kNotFound;
  // For "C:\", "D:\" and the closing zero, root moves on by 3 + 1 characters each time and stops
  // at the empty string. The first CD-ROM drive with the INF ends the search.
  for (const WCHAR* root = drives.data(); *root && result != kFound; root += wcslen(root) + 1) {
    if (GetDriveTypeW(root) != DRIVE_CDROM) continue;
    if (CheckFileExists(std::u16string(root) + u"network" + u"\\" + kPrinterDriverInf) == kFound) {
      folder = std::u16string(root) + u"network\\";
      result = kFound;
    } else {
      folder.clear();
    }
  }
  TRACE_INFO(u"FindNetworkFolderOnCdrom: %d %s", result, folder.c_str());
  return result;
}

int FindNetworkFolder(std::u16string& folder) {
  return FindFolderUnderWorkingFolder(u"\\network\\", kPrinterDriverInf, folder);
}

int FindUsbDriverFolder(std::u16string& folder) {
  return FindFolderUnderWorkingFolder(std::u16string(u"\\") + u"usb" + u"\\" + u"Windows10" + u"\\", kUsbLanDriverInf,
                                      folder);
}

int FindNetworkDriverInf(std::u16string& folder, std::u16string& fileName) {
  // The order matters: the CD-ROM search runs only after the working folder has failed, so it
  // cannot overwrite a folder already found.
  if (FindNetworkFolder(folder) == kFound || FindNetworkFolderOnCdrom(folder) == kFound) {
    fileName = kPrinterDriverInf;
  } else {
    std::u16string published;
    if (FindPublishedInf(kPrinterInfMarker, kPrinterInfSection, published) && !published.empty()) {
      fileName = published;
      WCHAR windows[MAX_PATH] = {};
      const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
      if (length > 0 && length < MAX_PATH) folder = std::u16string(windows) + u"\\inf\\";
    }
  }
  TRACE_INFO(u"FindNetworkDriverInf: %s %s", folder.c_str(), fileName.c_str());
  // The result is 0 even when nothing was found. A caller can tell a miss only by fileName being
  // unchanged, so it should pass in an empty one.
  return 0;
}

int FindUsbDriverInf(std::u16string& folder, std::u16string& fileName) {
  // Cleared first, so that a miss leaves no earlier name behind.
  fileName.clear();
  if (FindUsbDriverFolder(folder) == kFound || FindNetworkFolderOnCdrom(folder) == kFound) {
    fileName = kUsbLanDriverInf;
    TRACE_INFO(u"FindUsbDriverInf: %s%s", folder.c_str(), fileName.c_str());
    return kFound;
  }
  TRACE_ERROR("FindUsbDriverInf: not found");
  return kUsbInfNotFound;
}
