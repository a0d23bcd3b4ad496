/*
 * Finds special folders, saves shortcuts and checks for files on behalf of the installers;
 * failures are traced and at most reflected in the return value, and the functions share no state.
 */
#include "ShellFolders.h"

#include "com/ComPtr.h"
#include "common/system/CoInitializeGuard.h"
#include "system/shlobj.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/WideString.h"

BOOL GetSpecialFolderPath(LPWSTR path, int folder, int fallbackFolder) {
  // Fetched first because the item list the shell hands out must be freed with the shell's
  // allocator.
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || !allocator) {
    TRACE_ERROR("GetSpecialFolderPath: no shell allocator");
    return FALSE;
  }
  PIDLIST_ABSOLUTE items = nullptr;
  BOOL result = FALSE;
  // The fallback is asked for only when the first lookup fails; a folder that is found but has no
  // file system path gives FALSE without trying it.
  if (FAILED(SHGetSpecialFolderLocation(nullptr, folder, &items)) &&
      FAILED(SHGetSpecialFolderLocation(nullptr, fallbackFolder, &items))) {
    TRACE_ERROR("GetSpecialFolderPath: neither folder 0x%X nor 0x%X", folder, fallbackFolder);
    items = nullptr;
  }
  if (items) {
    result = SHGetPathFromIDListW(items, path);
    allocator->Free(items);
  }
  allocator->Release();
  TRACE_INFO(u"GetSpecialFolderPath: %d %s", result, result ? path : u"");
  return result;
}

BOOL GetCommonStartMenuFolder(LPWSTR path) {
  if (!GetSpecialFolderPath(path, CSIDL_COMMON_STARTMENU, CSIDL_DESKTOP)) return FALSE;
  const std::size_t length = wcslen(path);
  // Appended only while the terminator still fits: length 258 puts the backslash at 258 and the
  // null at 259, the last of MAX_PATH (260) characters; length 259 stays as it is.
  if ((length == 0 || path[length - 1] != u'\\') && length + 1 < MAX_PATH) {
    path[length] = u'\\';
    path[length + 1] = 0;
  }
  // A folder that already exists is no error; other failures are traced and the path still counts
  // as obtained.
  if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    TRACE_ERROR(u"GetCommonStartMenuFolder: cannot create %s (error %u)", path, GetLastError());
  return TRUE;
}

void CreateShellLink(LPCWSTR targetPath, LPCWSTR linkPath, LPCWSTR description) {
  try {
    // Declared before the COM pointers, so that it is destroyed after they have released their
    // interfaces.
    CoInitializeGuard com;
    CComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr)) {
      TRACE_ERROR("CreateShellLink: no shell link (0x%08X)", static_cast<unsigned>(hr));
      return;
    }
    CComPtr<IPersistFile> file;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (FAILED(hr)) {
      TRACE_ERROR("CreateShellLink: no IPersistFile (0x%08X)", static_cast<unsigned>(hr));
      return;
    }
    link->SetPath(targetPath);
    link->SetDescription(description);
    link->SetArguments(u" ");
    link->SetShowCmd(SW_SHOWNORMAL);
    hr = file->Save(linkPath, TRUE);
    if (SUCCEEDED(hr)) {
      file->SaveCompleted(linkPath);
      TRACE_INFO(u"CreateShellLink: %s", linkPath);
    } else {
      TRACE_ERROR(u"CreateShellLink: cannot save %s (0x%08X)", linkPath, static_cast<unsigned>(hr));
    }
  } catch (HRESULT hr) {
    TRACE_ERROR("CreateShellLink: COM cannot start on this thread (0x%08X)", static_cast<unsigned>(hr));
  }
}

bool FileExistsOrEmpty(LPCWSTR path, LPCWSTR label) {
  // An empty entry names no file, so nothing can be missing.
  if (!path || !*path) return true;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  TRACE_ERROR(u"FileExistsOrEmpty: %s %s is missing (error %u)", label ? label : u"", path, GetLastError());
  return false;
}
