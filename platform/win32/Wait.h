// Waiting on kernel objects (events, mutexes, semaphores, threads, ...), with time-outs measured
// on the installed clock (win32/Clock.h).
#pragma once

#include "win32/WinError.h"
#include "win32/WinTypes.h"

inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
// WAIT_TIMEOUT (258) comes with the error codes.

// Waits until the object is signalled (WAIT_OBJECT_0; a mutex whose owner died: WAIT_ABANDONED,
// and the caller owns it), or dwMilliseconds pass (WAIT_TIMEOUT; 0 only looks, INFINITE never
// times out). WAIT_FAILED with ERROR_INVALID_HANDLE for a bad handle or one that cannot be waited
// on.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Waits for one of the objects (bWaitAll FALSE: WAIT_OBJECT_0 + the lowest index of a signalled
// one, WAIT_ABANDONED_0 + index for an abandoned mutex) or for all of them at once (bWaitAll
// TRUE: WAIT_OBJECT_0, or WAIT_ABANDONED_0 + the index of an abandoned mutex among them; nothing
// is taken until all are signalled together). WAIT_FAILED with ERROR_INVALID_PARAMETER for a
// count outside 1..64 or, waiting for all, the same object twice.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
