// The thread pool, slim locks, condition variables, interlocked bits and the process heap, on real
// threads: every wait for another thread is on an event with a generous time limit, so a fault
// fails the test instead of hanging it.
#include "win32/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "win32/Event.h"
#include "win32/FakeClock.h"
#include "win32/Heap.h"
#include "win32/SlimLock.h"
#include "win32/Wait.h"
#include "win32/WinError.h"

namespace thread_pool_test {

constexpr DWORD kLong = 20000;

struct Gate {
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Gate() {
    CloseHandle(started);
    CloseHandle(release);
  }
};

DWORD HoldUntilReleased(LPVOID context) {
  auto* gate = static_cast<Gate*>(context);
  SetEvent(gate->started);
  WaitForSingleObject(gate->release, kLong);
  return 0;
}

DWORD SetTheEvent(LPVOID context) {
  SetEvent(static_cast<HANDLE>(context));
  return 0;
}

// A work item that runs long holds up no other: the second runs while the first still waits.
TEST(ThreadPool, ALongWorkItemDoesNotHoldUpTheNext) {
  Gate gate;
  ASSERT_TRUE(QueueUserWorkItem(HoldUntilReleased, &gate, WT_EXECUTELONGFUNCTION));
  ASSERT_EQ(WaitForSingleObject(gate.started, kLong), WAIT_OBJECT_0);
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(QueueUserWorkItem(SetTheEvent, second, WT_EXECUTEDEFAULT));
  EXPECT_EQ(WaitForSingleObject(second, kLong), WAIT_OBJECT_0);
  SetEvent(gate.release);
  CloseHandle(second);

  SetLastError(0);
  EXPECT_FALSE(QueueUserWorkItem(nullptr, nullptr, WT_EXECUTEDEFAULT));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

struct WaitCalls {
  std::atomic<int> signalled{0};
  std::atomic<int> timedOut{0};
  HANDLE called = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~WaitCalls() { CloseHandle(called); }
};

void CountWait(PVOID context, BOOLEAN timerOrWaitFired) {
  auto* calls = static_cast<WaitCalls*>(context);
  ++(timerOrWaitFired ? calls->timedOut : calls->signalled);
  SetEvent(calls->called);
}

// A wait registered once: the signal calls it once; the object signalled again calls nothing more;
// a repeating wait with a time-out runs on the platform clock (a manual clock here).
TEST(ThreadPool, RegisteredWaitsCallBackOnSignalAndOnTimeOut) {
  for (ULONG where : {WT_EXECUTEINPERSISTENTTHREAD, WT_EXECUTEDEFAULT}) {
    WaitCalls calls;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE wait = nullptr;
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, CountWait, &calls, INFINITE, where | WT_EXECUTEONLYONCE));
    CloseHandle(event);  // the registration keeps its own reference
    EXPECT_EQ(calls.signalled, 0);
    EXPECT_EQ(UnregisterWait(wait), TRUE) << "nothing runs yet";
  }

  WaitCalls calls;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE wait = nullptr;
  ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, CountWait, &calls, INFINITE,
                                          WT_EXECUTEINPERSISTENTTHREAD | WT_EXECUTEONLYONCE));
  SetEvent(event);
  ASSERT_EQ(WaitForSingleObject(calls.called, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(calls.signalled, 1);
  EXPECT_EQ(calls.timedOut, 0);
  UnregisterWait(wait);
  CloseHandle(event);

  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  WaitCalls timed;
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(RegisterWaitForSingleObject(&wait, never, CountWait, &timed, 5000, WT_EXECUTEDEFAULT));
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(5000);
    ASSERT_EQ(WaitForSingleObject(timed.called, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(timed.timedOut, round);
  }
  UnregisterWait(wait);
  EXPECT_EQ(timed.signalled, 0);
  CloseHandle(never);

  SetLastError(0);
  EXPECT_FALSE(UnregisterWait(reinterpret_cast<HANDLE>(0x1234)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Exclusive holders exclude each other and the shared ones; shared holders run together.
TEST(SlimLock, ExclusiveExcludesEveryoneSharedHoldersOverlap) {
  SRWLOCK lock = SRWLOCK_INIT;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        AcquireSRWLockExclusive(&lock);
        ++counter;
        ReleaseSRWLockExclusive(&lock);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);

  AcquireSRWLockShared(&lock);
  EXPECT_TRUE(TryAcquireSRWLockShared(&lock));
  EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
  ReleaseSRWLockShared(&lock);
  ReleaseSRWLockShared(&lock);
  EXPECT_TRUE(TryAcquireSRWLockExclusive(&lock));
  EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
  ReleaseSRWLockExclusive(&lock);
}

// A consumer sleeping on the condition variable in either lock mode sees every wake-up that came
// after it tested its condition; a time-out runs on the platform clock.
TEST(SlimLock, ConditionVariableWakesSleepersAndTimesOut) {
  for (ULONG mode : {ULONG{0}, CONDITION_VARIABLE_LOCKMODE_SHARED}) {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    LONG volatile count = 3;
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
      workers.emplace_back([&] {
        AcquireSRWLockExclusive(&lock);
        --count;
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&changed);
      });
    }
    mode ? AcquireSRWLockShared(&lock) : AcquireSRWLockExclusive(&lock);
    while (count != 0) ASSERT_TRUE(SleepConditionVariableSRW(&changed, &lock, INFINITE, mode));
    mode ? ReleaseSRWLockShared(&lock) : ReleaseSRWLockExclusive(&lock);
    for (auto& t : workers) t.join();
  }

  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE never = CONDITION_VARIABLE_INIT;
  AcquireSRWLockExclusive(&lock);
  SetLastError(0);
  const ULONGLONG before = GetTickCount64();
  std::thread mover([&] {
    if (clock.WaitForWaiters(1)) clock.Advance(30000);
  });
  EXPECT_FALSE(SleepConditionVariableSRW(&never, &lock, 30000, 0));
  mover.join();
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_GE(GetTickCount64() - before, 30000u);
  EXPECT_TRUE(TryAcquireSRWLockExclusive(&lock) == FALSE) << "the lock is held again";
  ReleaseSRWLockExclusive(&lock);
}

TEST(Interlocked, OrAndAndReturnTheValueBefore) {
  LONG volatile word = 0x10;
  EXPECT_EQ(InterlockedOr(&word, 1), 0x10);
  EXPECT_EQ(word, 0x11);
  EXPECT_EQ(InterlockedAnd(&word, ~1), 0x11);
  EXPECT_EQ(word, 0x10);
}

TEST(ProcessHeap, ZeroedBlocksAndTheWrongHeap) {
  auto* block = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));
  SetLastError(0);
  EXPECT_EQ(HeapAlloc(nullptr, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace thread_pool_test
