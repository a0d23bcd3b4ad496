// The process's thread pool: work items (QueueUserWorkItem) and waits registered on a waitable
// object (RegisterWaitForSingleObject / UnregisterWait).
//
// Work items run on pool threads in the order they were queued; a new thread is added whenever
// every thread is busy (up to a limit of 256, after which items wait for a free thread), so a
// long work item never holds up the others. Pool threads are never ended: a process that has
// used the pool keeps its threads for the rest of its life, which keeps its thread count steady.
// A registered wait has a thread of its own that waits on the object (time-outs on the platform
// clock) and runs the callback there (WT_EXECUTEINPERSISTENTTHREAD) or on a pool thread.
#pragma once

#include <functional>

#include "win32/Thread.h"
#include "win32/WinTypes.h"

using WAITORTIMERCALLBACK = void (*)(PVOID lpParameter, BOOLEAN TimerOrWaitFired);

inline constexpr ULONG WT_EXECUTEDEFAULT = 0x00000000;
inline constexpr ULONG WT_EXECUTEINIOTHREAD = 0x00000001;
inline constexpr ULONG WT_EXECUTEINWAITTHREAD = 0x00000004;
inline constexpr ULONG WT_EXECUTEONLYONCE = 0x00000008;
inline constexpr ULONG WT_EXECUTELONGFUNCTION = 0x00000010;
inline constexpr ULONG WT_EXECUTEINPERSISTENTTHREAD = 0x00000080;

// Queues Function(Context) on a pool thread. FALSE with ERROR_INVALID_PARAMETER for a null
// function.
BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE Function, PVOID Context, ULONG Flags);

// Waits on hObject (an event, mutex, semaphore, thread or process handle; the registration holds
// its own reference) and calls Callback(Context, FALSE) when it is signalled, or (Context, TRUE)
// when dwMilliseconds passed first. With WT_EXECUTEONLYONCE the wait ends after one call;
// otherwise it waits again. *phNewWaitObject receives the wait handle for UnregisterWait.
BOOL RegisterWaitForSingleObject(HANDLE* phNewWaitObject, HANDLE hObject, WAITORTIMERCALLBACK Callback, PVOID Context,
                                 ULONG dwMilliseconds, ULONG dwFlags);

// Ends the wait and frees its handle. A callback that is running goes on to its end: then the
// result is FALSE with ERROR_IO_PENDING, as on Windows, and the wait is still unregistered.
BOOL UnregisterWait(HANDLE WaitHandle);

namespace win32 {
// Queues a task on the pool (the layers' own use: device notification callbacks).
void SubmitToThreadPool(std::function<void()> task);
}  // namespace win32
