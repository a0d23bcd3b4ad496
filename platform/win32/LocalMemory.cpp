/*
 * Implements the Local memory calls by forwarding them to their Global counterparts.
 */
#include "win32/LocalMemory.h"

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) { return GlobalAlloc(uFlags, uBytes); }
HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) { return GlobalReAlloc(hMem, uBytes, uFlags); }
// A null block succeeds here without reaching GlobalFree.
HLOCAL LocalFree(HLOCAL hMem) { return hMem ? GlobalFree(hMem) : nullptr; }
LPVOID LocalLock(HLOCAL hMem) { return GlobalLock(hMem); }
BOOL LocalUnlock(HLOCAL hMem) { return GlobalUnlock(hMem); }
SIZE_T LocalSize(HLOCAL hMem) { return GlobalSize(hMem); }
