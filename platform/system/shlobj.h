// The shell's folder locations and shell links.
//
// Item lists: SHGetSpecialFolderLocation gives a folder as an item list in task memory (free it
// with the shell allocator of SHGetMalloc, or CoTaskMemFree); here an item list holds one item,
// the folder's Windows path, which SHGetPathFromIDListW gives back. A folder made unavailable
// with win32::SetFolderUnavailable (KnownFolders.h) is refused with E_FAIL, as SHGetFolderPathW
// refuses it.
//
// Shell links (CLSID_ShellLink, IShellLinkW with IPersistFile): the link's target path,
// description, arguments, show command and working folder. A link file is a small JSON document
// of ours (UTF-8): {"path", "description", "arguments", "showCommand", "workingDirectory"}.
// Saving into a folder that does not exist fails with HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
// and writes nothing; loading a file that is not such a document fails with E_FAIL and leaves
// the link as it was.
//
// Only the methods the installers call are declared.
#pragma once

#include "com/ComBase.h"
#include "com/OleAuto.h"
#include "com/Unknwn.h"
#include "win32/Files.h"
#include "win32/KnownFolders.h"
#include "win32/ShowCommands.h"

VLQ07_DECLARE_IID(IMalloc, 0x00000002, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
VLQ07_DECLARE_IID(IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
VLQ07_DECLARE_IID(IPersistFile, 0x0000010B, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
VLQ07_DECLARE_IID(IShellLinkW, 0x000214F9, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

inline constexpr CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

typedef struct _SHITEMID {
  USHORT cb;  // the item's size with this field
  BYTE abID[1];
} SHITEMID;
typedef struct _ITEMIDLIST {
  SHITEMID mkid;
} ITEMIDLIST, *LPITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

struct IMalloc : public IUnknown {
  STDMETHOD_(void*, Alloc)(SIZE_T cb) PURE;
  STDMETHOD_(void*, Realloc)(void* pv, SIZE_T cb) PURE;
  STDMETHOD_(void, Free)(void* pv) PURE;
};

struct IPersist : public IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};

// STGM_READ (0) is the only load mode there is.
struct IPersistFile : public IPersist {
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) PURE;
  // A null name saves to the file last loaded or saved; fRemember makes the name the link's file.
  STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) PURE;
  STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) PURE;
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) PURE;
};

// The getters copy at most cch - 1 characters and a terminator.
struct IShellLinkW : public IUnknown {
  STDMETHOD(GetPath)(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD fFlags) PURE;
  STDMETHOD(GetDescription)(LPWSTR pszName, int cch) PURE;
  STDMETHOD(SetDescription)(LPCWSTR pszName) PURE;
  STDMETHOD(GetWorkingDirectory)(LPWSTR pszDir, int cch) PURE;
  STDMETHOD(SetWorkingDirectory)(LPCWSTR pszDir) PURE;
  STDMETHOD(GetArguments)(LPWSTR pszArgs, int cch) PURE;
  STDMETHOD(SetArguments)(LPCWSTR pszArgs) PURE;
  STDMETHOD(GetShowCmd)(int* piShowCmd) PURE;
  STDMETHOD(SetShowCmd)(int iShowCmd) PURE;
  STDMETHOD(SetPath)(LPCWSTR pszFile) PURE;
};

// The shell's allocator (task memory), one reference for the caller.
HRESULT SHGetMalloc(IMalloc** ppMalloc);
// The folder of a CSIDL as an item list; E_INVALIDARG for an unknown CSIDL, E_FAIL for an
// unavailable folder.
HRESULT SHGetSpecialFolderLocation(HWND hwnd, int csidl, PIDLIST_ABSOLUTE* ppidl);
// The path of an item list into pszPath (MAX_PATH characters); FALSE for a null or foreign list.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);
void ILFree(PIDLIST_ABSOLUTE pidl);
