// Global memory blocks (GlobalAlloc and friends), as the spooler buffers and the memory streams
// use them. A fixed block's handle is the address of its memory; a moveable block's handle is a
// separate object that GlobalLock turns into the address.
#pragma once

#include "win32/WinTypes.h"

using HGLOBAL = HANDLE;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A new block of dwBytes bytes (zero-filled with GMEM_ZEROINIT); null with ERROR_NOT_ENOUGH_MEMORY.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Resizes a block; the handle of a fixed block changes when its memory moves (GMEM_MOVEABLE in
// uFlags allows that; without it a fixed block cannot grow). Bytes added are zero with
// GMEM_ZEROINIT. Null on failure, the block left as it was.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// Frees a block: null on success, the handle itself on failure (ERROR_INVALID_HANDLE).
HGLOBAL GlobalFree(HGLOBAL hMem);
// The block's memory (a moveable block counts its locks).
LPVOID GlobalLock(HGLOBAL hMem);
// TRUE while the block is still locked; FALSE with NO_ERROR once it is not.
BOOL GlobalUnlock(HGLOBAL hMem);
// The block's size in bytes; 0 for a bad handle.
SIZE_T GlobalSize(HGLOBAL hMem);
