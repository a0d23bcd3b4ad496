// A clock that only moves when told: tests install it to run minutes of waiting in milliseconds.
//
// Two ways to drive it:
//  - Blocking (the default): Sleep and the time-outs of the wait functions block until the test
//    moves time on with Advance(). WaitForWaiters(n) lets the test wait (in real time) until n
//    threads are blocked on the clock, so a worker that waits 5 s per cycle is driven one cycle at
//    a time, deterministically:
//        win32::ManualClock clock;
//        win32::ScopedClock use(clock);
//        ... start the worker ...
//        for (int i = 0; i < 100; ++i) { ASSERT_TRUE(clock.WaitForWaiters(1)); clock.Advance(5000); }
//  - AutoAdvance: a thread that would block on the clock moves it straight to the end of its
//    own wait instead, so code that sleeps or times out on one thread runs without a driver
//    (Sleep(5000) returns at once, 5000 ms later on the clock). With several threads this is
//    virtual time: one thread's wait moves the clock for all.
// Waits without a time limit (INFINITE) never move or count on the clock.
// The clock must stay installed until no thread waits on it any more.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "win32/Clock.h"

namespace win32 {

class ManualClock final : public Clock {
 public:
  enum class Mode { Blocking, AutoAdvance };

  // 2024-01-01 00:00:00 UTC on the FILETIME scale.
  static constexpr ULONGLONG kDefaultSystemTime = 133485408000000000ull;

  explicit ManualClock(Mode mode = Mode::Blocking, ULONGLONG startTick = 0,
                       ULONGLONG startSystemTime = kDefaultSystemTime);

  ULONGLONG TickCount64() override;
  ULONGLONG SystemTime() override;
  void Sleep(DWORD milliseconds) override;
  DWORD RealWaitBudget(ULONGLONG deadline) override;
  void WaiterBlocked(ULONGLONG deadline) override;
  void WaiterUnblocked(ULONGLONG deadline) override;

  // Moves the tick count and the wall clock on, and wakes every waiter whose time has come.
  void Advance(ULONGLONG milliseconds);
  // Moves the clock to the earliest end of a blocked wait (nothing when none is blocked).
  void AdvanceToNextDeadline();
  // Sets the wall clock (FILETIME scale) without moving the tick count.
  void SetSystemTime(ULONGLONG systemTime);

  // Threads blocked on the clock whose wait has not ended yet.
  std::size_t Waiters();
  // Waits, up to `realTimeoutMs` of real time, until at least `count` threads are blocked on the
  // clock. False when they did not get there (a test should fail rather than hang).
  bool WaitForWaiters(std::size_t count, DWORD realTimeoutMs = 10000);

 private:
  std::size_t PendingLocked() const;
  void AdvanceLocked(std::unique_lock<std::mutex>& lock, ULONGLONG milliseconds);

  const Mode m_mode;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  ULONGLONG m_tick;
  ULONGLONG m_systemTime;
  std::multimap<ULONGLONG, int> m_deadlines;  // ends of the blocked waits
};

// Installs a clock for the life of the scope, then puts back the one before.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) : m_previous(InstallClock(&clock)) {}
  ~ScopedClock() { InstallClock(m_previous); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* m_previous;
};

}  // namespace win32
