// Threads. A thread handle is signalled when the thread has ended; its exit code is the start
// routine's result. Priorities are recorded and answered back, not applied: raising a thread's
// scheduling priority needs privileges here, and lowering one cannot be undone.
#pragma once

#include <memory>

#include "win32/Handle.h"
#include "win32/WinTypes.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;
inline constexpr DWORD STILL_ACTIVE = 259;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Starts a thread running lpStartAddress(lpParameter); with CREATE_SUSPENDED it waits for
// ResumeThread first. A stack size of 0 takes the default; smaller sizes than this platform's code
// needs are raised. The thread id is stored in *lpThreadId when given. The handle may be closed
// at any time; the thread runs on.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);

// Lowers the suspend count of a thread made with CREATE_SUSPENDED; returns the count before, or
// (DWORD)-1 on a bad handle.
DWORD ResumeThread(HANDLE hThread);

// STILL_ACTIVE while the thread runs, then its exit code.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// One of the THREAD_PRIORITY_ values, else ERROR_INVALID_PARAMETER.
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
// The recorded priority; THREAD_PRIORITY_ERROR_RETURN on a bad handle.
int GetThreadPriority(HANDLE hThread);

// The system's id of the calling thread (gettid) and process.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
DWORD GetThreadId(HANDLE Thread);

namespace win32 {
// The thread object of the calling thread (what the pseudo handle GetCurrentThread() names),
// made on first use for threads that CreateThread did not start.
std::shared_ptr<KernelObject> CurrentThreadObject();
}  // namespace win32
