// Semaphores: a count between 0 and a maximum; a wait takes one, ReleaseSemaphore gives some
// back. Unnamed semaphores are private to the process; named ones are shared by the processes of
// the machine root (see NamedObject.h for names).
#pragma once

#include "win32/WinTypes.h"

inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;

// Creates the semaphore, or opens it when the name exists already (last error
// ERROR_ALREADY_EXISTS; the counts given are then ignored). ERROR_INVALID_PARAMETER unless
// 0 <= lInitialCount <= lMaximumCount and lMaximumCount > 0.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName);
HANDLE OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);

// Adds lReleaseCount (> 0) to the count; ERROR_TOO_MANY_POSTS (and no change) when that would pass
// the maximum. The count before is stored in *lpPreviousCount when given.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount);
