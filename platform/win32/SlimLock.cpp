#include "win32/SlimLock.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include "win32/Clock.h"
#include "win32/WinError.h"

namespace {

// The lock word: bit 0 set while held exclusively, the rest counts shared holders (in steps of 2).
constexpr std::uintptr_t kExclusive = 1;
constexpr std::uintptr_t kShared = 2;

std::atomic_ref<std::uintptr_t> Word(PVOID& ptr) {
  return std::atomic_ref<std::uintptr_t>(reinterpret_cast<std::uintptr_t&>(ptr));
}

}  // namespace

void InitializeSRWLock(PSRWLOCK SRWLock) { SRWLock->Ptr = nullptr; }

BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK SRWLock) {
  std::uintptr_t expected = 0;
  return Word(SRWLock->Ptr).compare_exchange_strong(expected, kExclusive, std::memory_order_acquire);
}

void AcquireSRWLockExclusive(PSRWLOCK SRWLock) {
  auto word = Word(SRWLock->Ptr);
  for (;;) {
    std::uintptr_t seen = 0;
    if (word.compare_exchange_weak(seen, kExclusive, std::memory_order_acquire)) return;
    if (seen != 0) word.wait(seen, std::memory_order_relaxed);
  }
}

BOOLEAN TryAcquireSRWLockShared(PSRWLOCK SRWLock) {
  auto word = Word(SRWLock->Ptr);
  std::uintptr_t seen = word.load(std::memory_order_relaxed);
  while (!(seen & kExclusive))
    if (word.compare_exchange_weak(seen, seen + kShared, std::memory_order_acquire)) return TRUE;
  return FALSE;
}

void AcquireSRWLockShared(PSRWLOCK SRWLock) {
  auto word = Word(SRWLock->Ptr);
  for (;;) {
    std::uintptr_t seen = word.load(std::memory_order_relaxed);
    if (seen & kExclusive) {
      word.wait(seen, std::memory_order_relaxed);
      continue;
    }
    if (word.compare_exchange_weak(seen, seen + kShared, std::memory_order_acquire)) return;
  }
}

void ReleaseSRWLockExclusive(PSRWLOCK SRWLock) {
  auto word = Word(SRWLock->Ptr);
  word.store(0, std::memory_order_release);
  word.notify_all();
}

void ReleaseSRWLockShared(PSRWLOCK SRWLock) {
  auto word = Word(SRWLock->Ptr);
  if (word.fetch_sub(kShared, std::memory_order_release) == kShared) word.notify_all();
}

void InitializeConditionVariable(PCONDITION_VARIABLE ConditionVariable) { ConditionVariable->Ptr = nullptr; }

// The condition variable's word counts wake-ups; a sleeper waits for it to move on from the value
// it read while it still held the lock, so no wake-up between releasing and sleeping is lost.
BOOL SleepConditionVariableSRW(PCONDITION_VARIABLE ConditionVariable, PSRWLOCK SRWLock, DWORD dwMilliseconds,
                               ULONG Flags) {
  auto wakes = Word(ConditionVariable->Ptr);
  const std::uintptr_t seen = wakes.load(std::memory_order_acquire);
  const bool shared = (Flags & CONDITION_VARIABLE_LOCKMODE_SHARED) != 0;
  shared ? ReleaseSRWLockShared(SRWLock) : ReleaseSRWLockExclusive(SRWLock);
  bool woken = true;
  if (dwMilliseconds == INFINITE) {
    wakes.wait(seen, std::memory_order_acquire);
  } else {
    // A time-out reads the platform clock, so a manual clock in a test decides when it ends.
    win32::Clock& clock = win32::CurrentClock();
    const ULONGLONG deadline = clock.TickCount64() + dwMilliseconds;
    clock.WaiterBlocked(deadline);
    while (wakes.load(std::memory_order_acquire) == seen) {
      if (clock.TickCount64() >= deadline) {
        woken = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    clock.WaiterUnblocked(deadline);
  }
  shared ? AcquireSRWLockShared(SRWLock) : AcquireSRWLockExclusive(SRWLock);
  if (!woken) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

void WakeConditionVariable(PCONDITION_VARIABLE ConditionVariable) {
  // Waking every sleeper is a correct wake-one: each tests its condition again.
  WakeAllConditionVariable(ConditionVariable);
}

void WakeAllConditionVariable(PCONDITION_VARIABLE ConditionVariable) {
  auto wakes = Word(ConditionVariable->Ptr);
  wakes.fetch_add(1, std::memory_order_release);
  wakes.notify_all();
}
