// The machine-wide state behind the kernel objects: a small shared mapping of the file
// "kernel" in the machine root's "objects" folder, holding
//  - the kernel lock, which guards the state of every waitable object;
//  - the names lock, which guards creating, opening and closing named objects;
//  - the wake-up counter on which every waiter of every process sleeps (a futex).
// Both locks are process-shared robust mutexes: a process killed while it holds one leaves it
// to the next locker, never locked for good.
//
// Used by the object implementations of this folder; product code uses Handle.h and the object
// headers instead.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "win32/WinTypes.h"

namespace win32::kernel {

// Locks a robust mutex; a mutex left by a dead owner is taken over and made consistent.
void LockRobust(pthread_mutex_t* mutex);
void UnlockRobust(pthread_mutex_t* mutex);

// Initialises a robust mutex, process-shared when `shared`.
void InitRobustMutex(pthread_mutex_t* mutex, bool shared);

void LockKernel();
void UnlockKernel();
void LockNames();
void UnlockNames();

// The wake-up counter: read it under the kernel lock, then sleep while it still has that value.
std::uint32_t WakeCounter();
// Sleeps at most `milliseconds` (INFINITE: without limit) while the counter equals `seen`.
void SleepOnWakeCounter(std::uint32_t seen, DWORD milliseconds);
// Moves the counter on and wakes every sleeper.
void BumpWakeCounter();

// The folder of the named objects' files, fixed at the first use of the kernel in this process.
// Empty when the machine root cannot hold it (named objects then fail; unnamed ones still work).
const std::string& ObjectsFolder();

// A value no other thread of the machine has, for recording who owns a mutex (thread ids are
// reused; this is not).
std::uint64_t CurrentThreadKey();

}  // namespace win32::kernel
