#include "win32/Wait.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "win32/Clock.h"
#include "win32/Handle.h"
#include "win32/SharedKernel.h"

namespace win32 {

namespace {

// How often, in real time, a waiter looks again at objects that can change unannounced (a mutex
// whose owner may have died).
constexpr DWORD kPollMilliseconds = 50;

DWORD Fail(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

// Looks at the objects once, under the kernel lock, and takes what the wait asks for. Returns the
// wait's result, or WAIT_TIMEOUT when it cannot be satisfied yet (then `seen` is the wake-up
// counter to sleep on and `poll` tells whether an object needs looking at again unannounced).
DWORD TryWait(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, std::uint32_t& seen,
              bool& poll) {
  KernelLock lock;
  const DWORD count = static_cast<DWORD>(objects.size());
  if (waitAll) {
    bool all = true;
    for (const auto& object : objects) all = object->IsSignalled() && all;
    if (all) {
      DWORD abandoned = count;
      for (DWORD i = 0; i < count; ++i)
        if (objects[i]->Take() == TakeResult::Abandoned && abandoned == count) abandoned = i;
      return abandoned == count ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandoned;
    }
  } else {
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->IsSignalled())
        return objects[i]->Take() == TakeResult::Abandoned ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
    }
  }
  poll = false;
  for (const auto& object : objects) poll = object->NeedsPolling() || poll;
  seen = kernel::WakeCounter();
  return WAIT_TIMEOUT;
}

DWORD Wait(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD milliseconds) {
  Clock& clock = CurrentClock();
  const bool timed = milliseconds != INFINITE;
  const ULONGLONG deadline = timed ? clock.TickCount64() + milliseconds : 0;
  for (;;) {
    std::uint32_t seen = 0;
    bool poll = false;
    DWORD result = TryWait(objects, waitAll, seen, poll);
    if (result != WAIT_TIMEOUT) return result;
    DWORD budget = INFINITE;
    if (timed) {
      if (clock.TickCount64() >= deadline) return WAIT_TIMEOUT;
      budget = clock.RealWaitBudget(deadline);
    }
    if (poll) budget = std::min(budget, kPollMilliseconds);
    if (timed) clock.WaiterBlocked(deadline);
    kernel::SleepOnWakeCounter(seen, budget);
    if (timed) clock.WaiterUnblocked(deadline);
  }
}

}  // namespace

}  // namespace win32

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) return win32::Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::shared_ptr<win32::KernelObject>> objects;
  objects.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    std::shared_ptr<win32::KernelObject> object = win32::ReferenceHandle(lpHandles[i]);
    if (!object || !object->IsWaitable()) return win32::Fail(ERROR_INVALID_HANDLE);
    if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end())
      return win32::Fail(ERROR_INVALID_PARAMETER);
    objects.push_back(std::move(object));
  }
  return win32::Wait(objects, bWaitAll != FALSE, dwMilliseconds);
}
