// The process heap: GetProcessHeap, HeapAlloc, HeapFree over the C library's allocator. The heap
// handle is a fixed value that names no entry of the handle table (closing it is an error, as
// on Windows).
#pragma once

#include "win32/WinTypes.h"

inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

HANDLE GetProcessHeap();
// A block of dwBytes (zeroed with HEAP_ZERO_MEMORY); null when the heap is not the process heap
// or the memory is not there.
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// Frees a block of HeapAlloc; a null block is nothing to free (TRUE).
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
