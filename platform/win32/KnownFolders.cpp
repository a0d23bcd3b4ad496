/*
 * Answers the Windows folder queries with fixed "C:\..." paths and creates the folders behind
 * them. Both shell calls end in one table keyed by CSIDL: a known-folder identifier is first
 * translated to its CSIDL, then looked up there. The per-user entries are built on the account's
 * name. State shared between processes is a small text file of unavailable CSIDLs, which
 * SHGetFolderPathW consults before it hands out a path.
 */
#include "win32/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// The Linux account's name, the user folder's name.
std::u16string UserName() {
  // The strings entry points to live in buffer, so the name must be converted before this function
  // returns.
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return win32::Utf8ToUtf16(found->pw_name);
  // Reached when the account lookup fails or gives an empty name; an empty USER is passed over
  // too.
  if (const char* user = std::getenv("USER"); user && *user) return win32::Utf8ToUtf16(user);
  return u"User";
}

std::u16string Profile() { return u"C:\\Users\\" + UserName(); }

// The folder of a CSIDL; empty for one we do not know.
std::u16string FolderOf(int csidl) {
  // The labels are bare values, so a caller strips the flag bits first: 0x8023 would fall to the
  // default, while 0x8023 & ~0xFF00 = 0x0023 finds ProgramData.
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return Profile() + u"\\Desktop";
    case CSIDL_PERSONAL: return Profile() + u"\\Documents";
    case CSIDL_PROFILE: return Profile();
    case CSIDL_APPDATA: return Profile() + u"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA: return Profile() + u"\\AppData\\Local";
    case CSIDL_STARTMENU: return Profile() + u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu";
    case CSIDL_PROGRAMS: return Profile() + u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    case CSIDL_COMMON_APPDATA: return u"C:\\ProgramData";
    case CSIDL_COMMON_STARTMENU: return u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
    case CSIDL_COMMON_PROGRAMS: return u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    case CSIDL_COMMON_DESKTOPDIRECTORY: return u"C:\\Users\\Public\\Desktop";
    case CSIDL_COMMON_DOCUMENTS: return u"C:\\Users\\Public\\Documents";
    case CSIDL_WINDOWS: return u"C:\\Windows";
    case CSIDL_SYSTEM: return u"C:\\Windows\\System32";
    case CSIDL_FONTS: return u"C:\\Windows\\Fonts";
    case CSIDL_PROGRAM_FILES: return u"C:\\Program Files";
    case CSIDL_PROGRAM_FILESX86: return u"C:\\Program Files (x86)";
    case CSIDL_PROGRAM_FILES_COMMON: return u"C:\\Program Files\\Common Files";
    default: return std::u16string();
  }
}

int CsidlOf(REFKNOWNFOLDERID id) {
  const struct {
    const KNOWNFOLDERID& id;
    int csidl;
  } table[] = {
      {FOLDERID_ProgramData, CSIDL_COMMON_APPDATA},
      {FOLDERID_RoamingAppData, CSIDL_APPDATA},
      {FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
      {FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
      {FOLDERID_Windows, CSIDL_WINDOWS},
      {FOLDERID_System, CSIDL_SYSTEM},
      {FOLDERID_Fonts, CSIDL_FONTS},
      {FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY},
      {FOLDERID_Documents, CSIDL_PERSONAL},
      {FOLDERID_Profile, CSIDL_PROFILE},
      {FOLDERID_PublicDesktop, CSIDL_COMMON_DESKTOPDIRECTORY},
      {FOLDERID_CommonStartMenu, CSIDL_COMMON_STARTMENU},
  };
  for (const auto& entry : table)
    if (IsEqualGUID(entry.id, id)) return entry.csidl;
  // Not 0, because 0 is CSIDL_DESKTOP.
  return -1;
}

std::u16string KnownFolderOf(REFKNOWNFOLDERID id) {
  // Downloads has no CSIDL in the table, so it is answered before the translation.
  if (IsEqualGUID(id, FOLDERID_Downloads)) return Profile() + u"\\Downloads";
  const int csidl = CsidlOf(id);
  return csidl < 0 ? std::u16string() : FolderOf(csidl);
}

bool Ensure(const std::u16string& folder) { return win32::CreateFolders(win32::MapPath(std::u16string_view(folder))); }

// The text into the buffer, or the size it needs (with its terminator) when it does not fit.
UINT CopyOrSizeNeeded(const std::u16string& text, LPWSTR buffer, UINT size) {
  // The terminator must fit as well. For the 19 characters of the system folder, a size of 19
  // returns 20 and leaves the buffer untouched; a size of 20 copies and returns 19.
  if (!buffer || size <= text.size()) return static_cast<UINT>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return static_cast<UINT>(text.size());
}

// The unavailable folders' CSIDLs, one decimal number a line.
std::string UnavailableFoldersFile() { return win32::MachineFolder("system") + "/unavailable-folders"; }

std::vector<int> ReadUnavailableFolders() {
  std::vector<int> list;
  std::ifstream in(UnavailableFoldersFile());
  // A file that does not exist gives an empty list, and reading stops at the first thing that is
  // not a number.
  for (int csidl = 0; in >> csidl;) list.push_back(csidl);
  return list;
}

}  // namespace

namespace win32 {

void SetFolderUnavailable(int csidl, bool unavailable) {
  // The list must be read before the file is opened for writing, since opening truncates it.
  std::vector<int> list = ReadUnavailableFolders();
  // Removing the number before adding it keeps it from being listed twice, and makes a call that
  // repeats the current state harmless.
  std::erase(list, csidl & ~CSIDL_FLAG_MASK);
  if (unavailable) list.push_back(csidl & ~CSIDL_FLAG_MASK);
  std::ofstream out(UnavailableFoldersFile(), std::ios::trunc);
  for (int c : list) out << c << "\n";
}

bool IsFolderUnavailable(int csidl) {
  const std::vector<int> list = ReadUnavailableFolders();
  return std::find(list.begin(), list.end(), csidl & ~CSIDL_FLAG_MASK) != list.end();
}

}  // namespace win32

HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  (void)hwnd, (void)hToken, (void)dwFlags;
  if (!pszPath) return E_INVALIDARG;
  // Emptied before the other checks, so each later failure leaves the caller an empty string.
  pszPath[0] = 0;
  const std::u16string folder = FolderOf(csidl & ~CSIDL_FLAG_MASK);
  if (folder.empty()) return E_INVALIDARG;
  // Checked before Ensure, so an unavailable folder is not created by asking for it.
  if (win32::IsFolderUnavailable(csidl)) return E_FAIL;
  // pszPath holds MAX_PATH characters with the terminator, so the longest path that fits has
  // MAX_PATH - 1.
  if (folder.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(pszPath, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  // The path is already copied here; this flag only skips the creation. CSIDL_FLAG_CREATE is not
  // needed to have the folder made.
  if (csidl & CSIDL_FLAG_DONT_VERIFY) return S_OK;
  return Ensure(folder) ? S_OK : S_FALSE;
}

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath) {
  (void)hToken;
  if (!ppszPath) return E_INVALIDARG;
  *ppszPath = nullptr;
  const std::u16string folder = KnownFolderOf(rfid);
  if (folder.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Creation comes before the allocation, so this failure has no block to free.
  if (!(dwFlags & KF_FLAG_DONT_VERIFY) && !Ensure(folder)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  // Task memory: CoTaskMemFree is free().
  auto* copy = static_cast<PWSTR>(std::malloc((folder.size() + 1) * sizeof(WCHAR)));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  *ppszPath = copy;
  return S_OK;
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  // The result of Ensure is not looked at here: the path is returned even when the folder could
  // not be made.
  const std::u16string folder = FolderOf(CSIDL_SYSTEM);
  // The system folder comes with its "drivers" folder, as on every Windows machine.
  Ensure(folder + u"\\drivers");
  return CopyOrSizeNeeded(folder, lpBuffer, uSize);
}

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  const std::u16string folder = FolderOf(CSIDL_WINDOWS);
  Ensure(folder);
  return CopyOrSizeNeeded(folder, lpBuffer, uSize);
}

UINT GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return GetWindowsDirectoryW(lpBuffer, uSize); }
