// A module's resources by type and number: strings, bitmaps, raw data and the version block, as
// LoadStringW and FindResource / LoadResource / LockResource read them. The resources live in the
// module file's resource section (ResourceFormat.h); a module loaded as a data file
// (LoadLibraryExW with LOAD_LIBRARY_AS_DATAFILE or _AS_IMAGE_RESOURCE) is read the same way.
// Resources are addressed by number (MAKEINTRESOURCEW); a type is a number or a name ("PNG",
// compared without regard to case); resource names are not supported.
#pragma once

#include <cstdint>

#include "win32/GlobalMemory.h"
#include "win32/WinError.h"
#include "win32/WinTypes.h"

namespace resources {
struct ResourceEntry;
}
using HRSRC = const resources::ResourceEntry*;

inline LPWSTR MAKEINTRESOURCEW(std::uintptr_t id) { return reinterpret_cast<LPWSTR>(id & 0xFFFF); }
inline bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0; }

#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)

// A resource of the module (null: the program); null with ERROR_RESOURCE_TYPE_NOT_FOUND or
// ERROR_RESOURCE_NAME_NOT_FOUND.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// The resource's data, valid while the process runs; LockResource gives its address.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL FreeResource(HGLOBAL hResData);

// Copies string `uID` into the buffer, cut to cchBufferMax - 1 characters and terminated; returns
// the characters copied. With cchBufferMax 0 the buffer receives the address of the read-only
// text instead (not terminated) and the result is its length. 0 when the string is missing.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
