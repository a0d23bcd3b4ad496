// Local memory blocks (LocalAlloc / LocalFree): what FormatMessage allocates for its caller and
// what some components hand to others. They are global memory blocks (win32/GlobalMemory.h), as
// on Windows, where both come from the same heap.
#pragma once

#include "win32/GlobalMemory.h"
#include "win32/WinTypes.h"

using HLOCAL = HANDLE;

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_MOVEABLE = 0x0002;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
inline constexpr UINT LHND = LMEM_MOVEABLE | LMEM_ZEROINIT;

// A new block of uBytes bytes; null with ERROR_NOT_ENOUGH_MEMORY.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags);
// Null on success (and for a null block); the handle itself on failure (ERROR_INVALID_HANDLE).
HLOCAL LocalFree(HLOCAL hMem);
LPVOID LocalLock(HLOCAL hMem);
BOOL LocalUnlock(HLOCAL hMem);
SIZE_T LocalSize(HLOCAL hMem);
