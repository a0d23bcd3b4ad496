// Mutexes: owned by the thread that last acquired them, recursive (one ReleaseMutex per
// acquisition), released only by their owner. A mutex whose owner thread ends, or whose owner
// process dies, without releasing it is abandoned: the next waiter gets it with WAIT_ABANDONED and
// owns it. Unnamed mutexes are private to the process; named ones are shared by the processes of
// the machine root (see NamedObject.h for names).
#pragma once

#include "win32/WinTypes.h"

inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD CREATE_MUTEX_INITIAL_OWNER = 0x00000001;

// Creates the mutex (owned by the calling thread when bInitialOwner is set), or opens it when the
// name exists already: then the last error is ERROR_ALREADY_EXISTS and bInitialOwner is ignored
// (ERROR_SUCCESS for a new mutex). A name held by another kind of object fails with
// ERROR_INVALID_HANDLE. The security attributes are not used.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE CreateMutexExW(LPSECURITY_ATTRIBUTES lpMutexAttributes, LPCWSTR lpName, DWORD dwFlags, DWORD dwDesiredAccess);

// Opens an existing named mutex; ERROR_FILE_NOT_FOUND when no process holds one of that name.
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);

// Releases one acquisition; ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE hMutex);
