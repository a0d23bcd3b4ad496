/*
 * Gathers an installer's folders and system flags once, in the constructor, and then copies files
 * from the medium with them. The working folder is taken from the current directory at
 * construction, so the process must stand in the medium at that moment; a later change of
 * directory has no effect on the object. The landing page copy hands its paths to the recursive
 * folder copy, which passes each file to the retrying file copy. That copy and the port check are
 * free functions and need no deployer object.
 */
#include "FileDeployer.h"

#include "common/files/PackageNames.h"
#include "common/system/OsVersion.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Files.h"
#include "win32/LocalMemory.h"
#include "win32/WideText.h"

namespace {

// A folder of the shell into `field`.
HRESULT ShellFolder(int csidl, std::u16string& field) {
  WCHAR path[MAX_PATH] = {};
  const HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  // On failure the field keeps its former value, and the caller has to look at the HRESULT.
  if (SUCCEEDED(hr)) field = path;
  return hr;
}

// One copy attempt; a read-only target is made writable first.
bool CopyAttempt(const std::u16string& source, const std::u16string& target, int attempt) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // A missing target yields INVALID_FILE_ATTRIBUTES, which has all bits set and would pass the
  // read-only test by itself, so it is ruled out first.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  // FALSE lets the copy overwrite an existing target.
  if (CopyFileW(source.c_str(), target.c_str(), FALSE)) return true;
  TRACE_ERROR(u"CopyFileWithRetry: attempt %d of %s failed (error %u)", attempt, target.c_str(), GetLastError());
  return false;
}

}  // namespace

// The four lists keep the same track order (1, 2, 3, then JIS or NTT), so one index picks a font's
// name and its file: index 1 gives "Mag Track 2 Orvanta" and "VLQ07_T2.ttf".
CFileDeployer::CFileDeployer()
    : m_magstripeFontNames{u"Mag Track 1 Orvanta", u"Mag Track 2 Orvanta", u"Mag Track 3 Orvanta",
                           u"Mag Track JIS Orvanta"},
      m_legacyMagstripeFontNames{u"Track 1 - Magnetic stripe", u"Track 2 - Magnetic stripe",
                                 u"Track 3 - Magnetic stripe", u"Track NTT - Magnetic stripe"},
      m_magstripeFontFiles{u"VLQ07_T1.ttf", u"VLQ07_T2.ttf", u"VLQ07_T3.ttf", u"VLQ07_JIS.ttf"},
      m_legacyMagstripeFontFiles{u"Track1.ttf", u"Track2.ttf", u"Track3.ttf", u"Trackntt.ttf"} {
  WCHAR folder[MAX_PATH] = {};
  // A failure here does not stop the construction; the working folder then stays empty.
  if (_wgetcwd(folder, MAX_PATH)) m_workingFolder = folder;
  const RTL_OSVERSIONINFOEXW version = GetOsVersion();
  // Exactly one of the three flags is set. 10.0 counts as Windows 10, 6.2 and 6.3 as Windows 8,
  // and the rest, such as 6.1 or 10.1, as other.
  if (version.dwMajorVersion == 10 && version.dwMinorVersion == 0) {
    m_isWindows10 = 1;
  } else if (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2) {
    m_isWindows8 = 1;
  } else {
    m_isOtherWindows = 1;
  }
  m_is64Bit = 1;
  // Each lookup runs if the one before it succeeded, so hr ends up holding the first failure.
  HRESULT hr = ShellFolder(CSIDL_SYSTEM, m_system32Folder);
  if (SUCCEEDED(hr)) hr = GetDriverDirectory();
  if (SUCCEEDED(hr)) hr = GetCommonAppDataFolder();
  if (SUCCEEDED(hr)) hr = GetFontsFolder();
  if (FAILED(hr)) {
    TRACE_ERROR("CFileDeployer: Fail (0x%08X)", static_cast<unsigned>(hr));
    // The cast fixes the thrown type: a handler must catch std::int32_t, since handlers do not
    // convert between integer types.
    throw static_cast<std::int32_t>(hr);
  }
  TRACE_INFO(u"CFileDeployer: Success, medium %s, driver folder %s", m_workingFolder.c_str(),
             m_driverDirectory.c_str());
}

CFileDeployer::~CFileDeployer() = default;

HRESULT CFileDeployer::GetCommonAppDataFolder() { return ShellFolder(CSIDL_COMMON_APPDATA, m_commonAppDataFolder); }

HRESULT CFileDeployer::GetFontsFolder() { return ShellFolder(CSIDL_FONTS, m_fontsFolder); }

// Asks the spooler for the local machine's directory in its default environment and appends the
// version folder to it.
HRESULT CFileDeployer::GetDriverDirectory() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  // The size is passed in bytes, not characters, hence sizeof and not MAX_PATH.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed)) {
    // The error is saved before the trace call, which could change it.
    const DWORD error = GetLastError();
    TRACE_ERROR("GetDriverDirectory: failed (error %u)", error);
    return HRESULT_FROM_WIN32(error);
  }
  folder[MAX_PATH - 1] = 0;
  m_driverDirectory = std::u16string(folder) + kDriverVersionFolder;
  return S_OK;
}

bool CFileDeployer::CopyFolder(std::u16string sourceFolder, std::u16string targetFolder) {
  // CreateDirectoryW makes the last level alone, so the target's parent must exist. A target that
  // is already there is accepted, which lets a copy merge into it.
  if (!CreateDirectoryW(targetFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    TRACE_ERROR(u"CopyFolder: cannot create %s (error %u)", targetFolder.c_str(), GetLastError());
    return false;
  }
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW((sourceFolder + u"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    TRACE_ERROR(u"CopyFolder: cannot read %s (error %u)", sourceFolder.c_str(), GetLastError());
    return false;
  }
  bool result = true;
  do {
    const std::u16string name = entry.cFileName;
    // Following these two entries would recurse into the same folder or its parent without end.
    // The continue jumps to the loop's condition, so the search still advances.
    if (name == u"." || name == u"..") continue;
    const std::u16string from = sourceFolder + u"\\" + name;
    const std::u16string to = targetFolder + u"\\" + name;
    const bool copied =
        (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CopyFolder(from, to) : CopyFileWithRetry(from, to);
    // The entry has been copied before the results are joined, so a failure does not stop the
    // rest: with true, false, true the third entry is copied and the result is false.
    result = copied && result;
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return result;
}

// The "Mirelda\Orvanta" folder must exist beforehand, because CopyFolder creates just the last
// level of the target.
bool CFileDeployer::CopyLandingPageFiles() {
  const std::u16string source = m_workingFolder + kLandingStaticFolder + u"\\";
  const std::u16string target = m_commonAppDataFolder + u"\\Mirelda\\" + u"Orvanta" + kUsbLandingPageFolder + u"\\";
  const bool copied = CopyFolder(source, target);
  TRACE_INFO(u"CopyLandingPageFiles: %s %s to %s", copied ? u"Success" : u"Fail", source.c_str(), target.c_str());
  return copied;
}

bool CopyFileWithRetry(std::u16string source, std::u16string target) {
  // The first attempt leaves the target's attributes alone; the later ones clear the read-only
  // flag if it is set.
  if (CopyFileW(source.c_str(), target.c_str(), FALSE)) return true;
  TRACE_ERROR(u"CopyFileWithRetry: attempt 1 of %s failed (error %u)", target.c_str(), GetLastError());
  const bool second = CopyAttempt(source, target, 2);
  // The pause comes before the second result is looked at, so a copy that succeeds on the second
  // attempt also takes the 500 ms.
  Sleep(500);
  if (second) return true;
  return CopyAttempt(source, target, 3);
}

// Failures to list the queues or to get memory are reported as not in use, so false does not prove
// that the port is free.
bool IsPortInUse(std::u16string portName) {
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NETWORK;
  DWORD needed = 0, count = 0;
  // This call has no buffer and serves to learn the size in bytes; the insufficient-buffer error
  // is its normal outcome when queues exist.
  if (!EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return false;
  if (needed == 0) return false;
  HLOCAL buffer = LocalAlloc(LPTR, needed);
  if (!buffer) return false;
  bool inUse = false;
  if (EnumPrintersW(flags, nullptr, 2, static_cast<LPBYTE>(buffer), needed, &needed, &count)) {
    const auto* printers = static_cast<const PRINTER_INFO_2W*>(buffer);
    // The search is for a part of the text, so a port inside a pool's comma list is found, and
    // "VLQ07 USB Port" also matches "VLQ07 USB Port (Copy 1)". An empty name matches the first
    // queue that has a port text.
    for (DWORD i = 0; i < count && !inUse; ++i)
      inUse = printers[i].pPortName && std::u16string(printers[i].pPortName).find(portName) != std::u16string::npos;
  }
  // The strings of the printer records lie in this same buffer, so it is freed after the scan.
  LocalFree(buffer);
  return inUse;
}
