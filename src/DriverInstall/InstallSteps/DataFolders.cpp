/*
 * Prepares the product's folders and files on the machine during installation, and clears out what
 * an earlier installation left. Paths are built from the folders held by a CFileDeployer, which is
 * only read here: sources lie under its working folder, targets under the common application data
 * folder, the card printer folder and the Start menu. The copy steps themselves create no folder
 * but the card printer folder, so CreateDataFolders belongs before CopyUserSettingsFolder. Most
 * failures are traced where they happen, and several steps carry on after one.
 */
#include "DataFolders.h"

#include "com/ComBase.h"
#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "common/files/PackageNames.h"
#include "common/files/ServiceFolder.h"
#include "system/shlobj.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/LocalMemory.h"
#include "win32/Locale.h"
#include "win32/Sddl.h"
#include "win32/WideString.h"

namespace {

const std::u16string kMireldaFolder = u"\\Mirelda\\";
const std::u16string kProductName = u"Orvanta";
// Holds addresses, not copies, so no string is read during static initialisation, when one from
// another unit may not be constructed yet. Folder creation and bitmap copying both walk this list,
// so a resolution added here gets its folder and its files.
const std::u16string* const kResolutionFolders[] = {&kBitmaps300x300Folder, &kBitmaps300x600Folder,
                                                    &kBitmaps300x1200Folder, &kBitmaps600x600Folder};

// INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so without the first
// test a missing path would pass as a folder.
bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// CreateDirectoryW makes only the last level and fails when the path exists. Callers therefore
// check IsFolder first and create parents before children.
bool CreateFolder(const std::u16string& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  TRACE_ERROR(u"cannot create the folder %s (error %u)", path.c_str(), GetLastError());
  return false;
}

std::u16string SourceFolderOf(const CFileDeployer& deployer) {
  return deployer.m_workingFolder + kMediumAutoPlayFolder + kMediumImagesFolder;
}

// Copies the files the pattern finds; `missingOnly` leaves those the target has.
bool CopyFiles(const std::u16string& pattern, const std::u16string& sourceFolder, const std::u16string& targetFolder,
               bool missingOnly) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((sourceFolder + pattern).c_str(), &found);
  // No match is a success for a plain copy and a failure when only missing files are wanted.
  if (find == INVALID_HANDLE_VALUE) return !missingOnly;
  bool result = !missingOnly;
  bool any = false;
  do {
    // Subfolders are neither copied nor counted, so a pattern that finds only "." and ".." ends as
    // if nothing matched.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    any = true;
    const std::u16string target = targetFolder + found.cFileName;
    // A target that exists is left untouched and counts as success, so running the installation
    // again keeps files changed since.
    if (missingOnly && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
      result = true;
      continue;
    }
    result = CopyFileWithRetry(sourceFolder + found.cFileName, target);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return any ? result : !missingOnly;
}

}  // namespace

std::u16string DataFolderOf(const CFileDeployer& deployer) {
  return deployer.m_commonAppDataFolder + kMireldaFolder + kProductName;
}

bool CreateDataFolders(const CFileDeployer& deployer) {
  const std::u16string data = DataFolderOf(deployer);
  bool ok = true;
  for (const std::u16string& folder : {deployer.m_commonAppDataFolder + kMireldaFolder, data})
    if (!IsFolder(folder)) ok = CreateFolder(folder);
  // The resolution folders lie below the bitmaps folder, which is why that one comes first in the
  // list; the sample folders lie directly below the data folder.
  const std::u16string bitmaps = data + kBitmapsFolder;
  std::vector<std::u16string> rest{bitmaps};
  for (const std::u16string* resolution : kResolutionFolders) rest.push_back(bitmaps + *resolution);
  for (const std::u16string* sample : {&kSampleIniFolder, &kSampleImagesFolder, &kStaticImagesFolder})
    rest.push_back(data + *sample);
  for (const std::u16string& folder : rest) {
    // The first failure ends the work; folders made up to then stay.
    if (!ok) break;
    if (!IsFolder(folder)) ok = CreateFolder(folder);
  }
  return ok;
}

// The security descriptor takes effect only when this call creates the folder; an existing one is
// accepted with the security it has. CopyCardImages creates a missing folder with default
// security, so this has to run before it for the descriptor to apply.
bool CreateCardPrinterFolder() {
  if (IsFolder(kCardPrinterFolder)) return true;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kCardPrinterFolderSddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    TRACE_ERROR("CreateCardPrinterFolder: no security descriptor (error %u)", GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const bool created = CreateDirectoryW(kCardPrinterFolder.c_str(), &attributes) != FALSE;
  // Traced before LocalFree, which could change the last error.
  if (!created) TRACE_ERROR("CreateCardPrinterFolder: cannot create it (error %u)", GetLastError());
  // LocalFree returns null on success. If it fails, the function reports false even though the
  // folder may have been created.
  if (LocalFree(descriptor) != nullptr) {
    TRACE_ERROR("CreateCardPrinterFolder: the descriptor cannot be freed");
    return false;
  }
  return created;
}

// The folder arguments must end in a backslash, because the pattern and the file names are
// appended directly: "D:\Images\" and "*.ini" give "D:\Images\*.ini". Files already in the target
// are copied again.
bool CopyMatchingFiles(std::u16string pattern, std::u16string sourceFolder, std::u16string targetFolder) {
  return CopyFiles(pattern, sourceFolder, targetFolder, false);
}

bool CopyMissingMatchingFiles(std::u16string pattern, std::u16string sourceFolder, std::u16string targetFolder) {
  return CopyFiles(pattern, sourceFolder, targetFolder, true);
}

bool CopyCardImages(const CFileDeployer& deployer) {
  if (!IsFolder(kCardPrinterFolder) && !CreateFolder(kCardPrinterFolder)) return false;
  return CopyMissingMatchingFiles(u"CRD*.BMP", SourceFolderOf(deployer) + u"\\", kCardPrinterFolder + u"\\");
}

bool CopyUserSettingsFolder(const CFileDeployer& deployer) {
  const std::u16string source = SourceFolderOf(deployer);
  const std::u16string data = DataFolderOf(deployer);
  // The results of the sample and bitmap copies do not count.
  CopyFileWithRetry(source + kAttributionTableFile, data + kAttributionTableFile);
  CopyMatchingFiles(u"*.ini", source + u"\\", data + kSampleIniFolder + u"\\");
  // In a Windows search "*.*" also finds names without a dot, so every file directly in the folder
  // is taken.
  CopyMatchingFiles(u"*.*", source + kSampleImagesFolder + u"\\", data + kSampleImagesFolder + u"\\");
  const std::u16string bitmaps = source + kBitmapsFolder;
  CopyMatchingFiles(u"*.PNG", bitmaps + u"\\", data + kBitmapsFolder + u"\\");
  for (const std::u16string* resolution : kResolutionFolders)
    CopyMatchingFiles(u"*.PNG", bitmaps + *resolution + u"\\", data + kBitmapsFolder + *resolution + u"\\");
  bool result = CopyCardImages(deployer);
  if (!result) TRACE_ERROR("CopyUserSettingsFolder: the card images were not copied");
  const std::u16string archive = kCardPrinterFolder + kSampleCardSetupFile;
  // A card setup archive that is already there is kept, not replaced.
  if (GetFileAttributesW(archive.c_str()) == INVALID_FILE_ATTRIBUTES)
    result = CopyFileWithRetry(source + kSampleCardSetupFile, archive);
  return result;
}

HRESULT CreateShortcut(std::u16string target, std::u16string linkFile, std::u16string workingFolder,
                       std::u16string description) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return hr;
  IShellLinkW* link = nullptr;
  hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                        reinterpret_cast<void**>(&link));
  if (FAILED(hr)) {
    TRACE_ERROR("CreateShortcut: no shell link (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  // Stays null unless the QueryInterface below is reached and succeeds, hence the check before its
  // Release. Each step runs only if those before it succeeded, so hr ends up holding the first
  // failure.
  IPersistFile* file = nullptr;
  hr = link->SetPath(target.c_str());
  if (SUCCEEDED(hr)) hr = link->SetDescription(description.c_str());
  if (SUCCEEDED(hr)) hr = link->SetWorkingDirectory(workingFolder.c_str());
  if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  // Nothing reaches the disk before this call; the steps above only fill in the object in memory.
  if (SUCCEEDED(hr)) hr = file->Save(linkFile.c_str(), TRUE);
  if (FAILED(hr)) TRACE_ERROR(u"CreateShortcut: %s not saved (0x%08X)", linkFile.c_str(), static_cast<unsigned>(hr));
  if (file) file->Release();
  // Both interfaces must be released before CoUninitialize, which may unload the code behind them.
  link->Release();
  CoUninitialize();
  return hr;
}

bool CreateStartMenuEntries(const CFileDeployer& deployer) {
  WCHAR startMenu[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_STARTMENU, nullptr, SHGFP_TYPE_CURRENT, startMenu))) {
    TRACE_ERROR("CreateStartMenuEntries: no all-users Start menu");
    return false;
  }
  const std::u16string folder = std::u16string(startMenu) + kProductFolder;
  const std::u16string link = folder + kUninstallShortcutFile;
  const std::u16string target = deployer.m_driverDirectory + kUninstallerFile;
  // An existing shortcut is written again so that it points to the current driver directory; as a
  // shortcut is there already, the outcome does not change the return value.
  if (IsFolder(folder) && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    CreateShortcut(target, link, deployer.m_driverDirectory, kUninstallShortcutName);
    return true;
  }
  if (!IsFolder(folder) && !CreateFolder(folder)) return false;
  return SUCCEEDED(CreateShortcut(target, link, deployer.m_driverDirectory + u"\\", kUninstallShortcutName));
}

// Removes programs and libraries lying directly in the data folder, then three subfolders with
// their contents. Failures are only traced: the result is true in every case.
bool RemoveOldFiles(const CFileDeployer& deployer) {
  const std::u16string data = DataFolderOf(deployer);
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((data + u"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const std::u16string name = found.cFileName;
      const std::size_t dot = name.rfind(u'.');
      // The extension runs from the last dot, so "tool.old.exe" gives ".exe". A name without a dot
      // gives an empty extension, and the file stays.
      const std::u16string extension = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
      if (extension != u".exe" && extension != u".dll") continue;
      if (!DeleteFileW((data + u"\\" + name).c_str()))
        TRACE_ERROR(u"RemoveOldFiles: cannot delete %s (error %u)", name.c_str(), GetLastError());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  } else {
    TRACE_INFO(u"RemoveOldFiles: nothing to remove in %s", data.c_str());
  }
  for (const std::u16string* sub : {&kMediumNetworkFolder, &kServiceFolder, &kMediumUsbFolder}) {
    const std::u16string folder = data + *sub;
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    // RemoveDirectoryW removes only empty folders, so the contents have to go first.
    DeleteFolderContents(folder);
    if (!RemoveDirectoryW(folder.c_str()))
      TRACE_ERROR(u"RemoveOldFiles: cannot remove %s (error %u)", folder.c_str(), GetLastError());
  }
  return true;
}

// Empties the folder depth first but leaves the folder itself to the caller. An entry that cannot
// be removed is traced and the rest still go, so callers learn of leftovers only when removing the
// folder fails.
void DeleteFolderContents(std::u16string folder) {
  const DWORD own = GetFileAttributesW(folder.c_str());
  // Emptying a link would delete the files of the folder it points to.
  if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
    TRACE_WARNING(u"DeleteFolderContents: %s is a link, not emptied", folder.c_str());
    return;
  }
  const std::u16string pattern = folder + u"\\*.*";
  // MAX_PATH is 260 and includes the terminating null, so 259 characters are the most that fit.
  // The pattern adds four, which leaves 255 for the folder.
  if (pattern.size() >= MAX_PATH) {
    TRACE_ERROR(u"DeleteFolderContents: %s is too long", folder.c_str());
    return;
  }
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // Keeps out "." and "..", which would send the recursion into this same folder and its parent.
    if (found.cFileName[0] == u'.') continue;
    const std::u16string path = folder + u"\\" + found.cFileName;
    if (path.size() >= MAX_PATH) {
      TRACE_ERROR(u"DeleteFolderContents: %s is too long", path.c_str());
      continue;
    }
    BOOL removed;
    // Has to be tested before the plain directory case: a link to a folder carries both
    // attributes, and recursion would be the wrong way to remove it.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // The link goes, what it points to stays.
      removed = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                                    : DeleteFileW(path.c_str());
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Clears a read-only attribute, which would make the removal fail; the file case below does
      // so for the same reason.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFolderContents(path);
      removed = RemoveDirectoryW(path.c_str());
    } else {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      removed = DeleteFileW(path.c_str());
    }
    if (!removed) TRACE_ERROR(u"DeleteFolderContents: cannot remove %s (error %u)", path.c_str(), GetLastError());
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

std::u16string GetSystemLanguageAbbreviation() {
  // Room for the three-letter abbreviation and its terminating null. The locale asked for is that
  // of the calling thread, and "ENU" stands in when the query fails.
  WCHAR name[4] = {};
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_SABBREVLANGNAME, name, 4) == 0) return u"ENU";
  return name;
}

void WriteLanguageSettings() {
  const std::u16string settings = GetPrinterSettingsFilePath();
  WriteIniString(settings, u"Global", u"Locale", u"Use System Language");
  const std::u16string language = GetSystemLanguageAbbreviation();
  // PreferredLanguage is written for Canadian French alone. For another language the key is not
  // touched, so a value already in the file remains.
  if (_wcsicmp(language.c_str(), u"FRC") == 0) WriteIniString(settings, u"Global", u"PreferredLanguage", language);
}
