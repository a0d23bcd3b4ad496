// Slim reader-writer locks and condition variables: one pointer-sized word each, zero when
// initialised (SRWLOCK_INIT, CONDITION_VARIABLE_INIT, or InitializeSRWLock /
// InitializeConditionVariable), nothing to delete. Within one process, not recursive; a lock
// held shared cannot be raised to exclusive. Waits without a time limit sleep on the word itself;
// a wait with a time-out runs on the platform clock.
#pragma once

#include "win32/WinTypes.h"

struct SRWLOCK {
  PVOID Ptr;
};
using PSRWLOCK = SRWLOCK*;
struct CONDITION_VARIABLE {
  PVOID Ptr;
};
using PCONDITION_VARIABLE = CONDITION_VARIABLE*;

#define SRWLOCK_INIT \
  { nullptr }
#define CONDITION_VARIABLE_INIT \
  { nullptr }
inline constexpr ULONG CONDITION_VARIABLE_LOCKMODE_SHARED = 0x1;

void InitializeSRWLock(PSRWLOCK SRWLock);
void AcquireSRWLockExclusive(PSRWLOCK SRWLock);
void AcquireSRWLockShared(PSRWLOCK SRWLock);
void ReleaseSRWLockExclusive(PSRWLOCK SRWLock);
void ReleaseSRWLockShared(PSRWLOCK SRWLock);
BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK SRWLock);
BOOLEAN TryAcquireSRWLockShared(PSRWLOCK SRWLock);

void InitializeConditionVariable(PCONDITION_VARIABLE ConditionVariable);
// Releases the lock (held shared with CONDITION_VARIABLE_LOCKMODE_SHARED, else exclusive), sleeps
// until woken or until dwMilliseconds passed, and takes the lock again in the same mode. FALSE
// with ERROR_TIMEOUT when the time ran out. Wake-ups may be spurious: callers test their condition
// in a loop.
BOOL SleepConditionVariableSRW(PCONDITION_VARIABLE ConditionVariable, PSRWLOCK SRWLock, DWORD dwMilliseconds,
                               ULONG Flags);
void WakeConditionVariable(PCONDITION_VARIABLE ConditionVariable);
void WakeAllConditionVariable(PCONDITION_VARIABLE ConditionVariable);

// Atomic bit operations on a 32-bit word; they return the value before.
inline LONG InterlockedOr(LONG volatile* Destination, LONG Value) {
  return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(LONG volatile* Destination, LONG Value) {
  return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
