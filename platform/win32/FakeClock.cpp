#include "win32/FakeClock.h"

#include <sched.h>

#include <chrono>
#include <iterator>

#include "win32/Handle.h"

namespace win32 {

namespace {
// What a deadline entry belongs to: a Sleep (erased by the sleeper itself) or a wait function.
constexpr int kSleepEntry = 1;
constexpr int kWaitEntry = 0;
}  // namespace

ManualClock::ManualClock(Mode mode, ULONGLONG startTick, ULONGLONG startSystemTime)
    : m_mode(mode), m_tick(startTick), m_systemTime(startSystemTime) {}

ULONGLONG ManualClock::TickCount64() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tick;
}

ULONGLONG ManualClock::SystemTime() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_systemTime;
}

void ManualClock::Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  if (milliseconds == INFINITE) {
    m_changed.wait(lock, [] { return false; });
    return;
  }
  const ULONGLONG deadline = m_tick + milliseconds;
  if (m_mode == Mode::AutoAdvance) {
    AdvanceLocked(lock, milliseconds);
    return;
  }
  auto entry = m_deadlines.emplace(deadline, kSleepEntry);
  m_changed.notify_all();
  m_changed.wait(lock, [&] { return m_tick >= deadline; });
  m_deadlines.erase(entry);
}

DWORD ManualClock::RealWaitBudget(ULONGLONG /*deadline*/) { return INFINITE; }

void ManualClock::WaiterBlocked(ULONGLONG deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_mode == Mode::AutoAdvance) {
    if (deadline > m_tick) AdvanceLocked(lock, deadline - m_tick);
    return;
  }
  m_deadlines.emplace(deadline, kWaitEntry);
  m_changed.notify_all();
}

void ManualClock::WaiterUnblocked(ULONGLONG deadline) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode == Mode::AutoAdvance) return;
  // Only an entry of a wait function: a Sleep with the same deadline erases its own entry, and
  // taking that one here would leave it to be erased twice.
  auto [first, last] = m_deadlines.equal_range(deadline);
  for (auto it = first; it != last; ++it) {
    if (it->second == kWaitEntry) {
      m_deadlines.erase(it);
      break;
    }
  }
}

void ManualClock::AdvanceLocked(std::unique_lock<std::mutex>& /*lock*/, ULONGLONG milliseconds) {
  m_tick += milliseconds;
  m_systemTime += milliseconds * 10000u;
  m_changed.notify_all();
  // Waiters of the wait functions sleep on the kernel's wake-up counter, not on this clock.
  WakeAllWaiters();
}

void ManualClock::Advance(ULONGLONG milliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  AdvanceLocked(lock, milliseconds);
}

void ManualClock::AdvanceToNextDeadline() {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto next = m_deadlines.upper_bound(m_tick);
  if (next != m_deadlines.end()) AdvanceLocked(lock, next->first - m_tick);
}

void ManualClock::SetSystemTime(ULONGLONG systemTime) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_systemTime = systemTime;
}

std::size_t ManualClock::PendingLocked() const {
  return static_cast<std::size_t>(std::distance(m_deadlines.upper_bound(m_tick), m_deadlines.end()));
}

std::size_t ManualClock::Waiters() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return PendingLocked();
}

bool ManualClock::WaitForWaiters(std::size_t count, DWORD realTimeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return PendingLocked() >= count; });
}

}  // namespace win32
