/*
 * Checks events through the public calls, with real threads for the release rules and zero
 * time-out waits for the state left behind. Waiters starts the threads and returns once each has
 * reported in; the test then sets the event, polls the woken count and calls Finish, which frees
 * the remaining threads and gives the total. A wait with time-out 0 on an auto-reset event also
 * consumes it, so the order of the checks matters.
 */
#include "win32/Event.h"
#include "win32/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "win32/Handle.h"
#include "win32/Semaphore.h"
#include "win32/Wait.h"

namespace {

// Starts `count` threads that each wait once for `event` (or for `done`), and counts how many got
// the event.
struct Waiters {
  Waiters(HANDLE event, int count)
      : done(CreateEventW(nullptr, TRUE, FALSE, nullptr)), ready(CreateSemaphoreW(nullptr, 0, count, nullptr)) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this, event] {
        ReleaseSemaphore(ready, 1, nullptr);
        // The event comes first because the lowest signalled index is reported: a thread that
        // finds both signalled still counts as woken by the event.
        const HANDLE handles[] = {event, done};
        if (WaitForMultipleObjects(2, handles, FALSE, 20000) == WAIT_OBJECT_0) ++woken;
      });
    }
    // Each thread releases the semaphore once just before its wait, so the constructor returns
    // when all are running.
    for (int i = 0; i < count; ++i) EXPECT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  }
  int Finish() {
    // The manual-reset event lets out all threads still waiting. They use both handles, so the
    // join must come before the closes.
    SetEvent(done);
    for (auto& t : threads) t.join();
    CloseHandle(done);
    CloseHandle(ready);
    return woken.load();
  }
  HANDLE done;
  HANDLE ready;
  std::vector<std::thread> threads;
  std::atomic<int> woken{0};
};

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Waiters waiters(event, 4);
  // Each set lets one waiter out (a set while the event is still set would be lost, as on
  // Windows, so the second waits for the first taker).
  for (int taken = 1; taken <= 2; ++taken) {
    ASSERT_TRUE(SetEvent(event));
    // Polls for at most 4000 times 5 ms, about 20 s, and goes on as soon as the count is reached.
    for (int i = 0; i < 4000 && waiters.woken < taken; ++i) Sleep(5);
  }
  Sleep(100);  // time for a wrong third waiter to show
  EXPECT_EQ(waiters.Finish(), 2);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Waiters waiters(event, 4);
  ASSERT_TRUE(SetEvent(event));
  for (int i = 0; i < 2000 && waiters.woken < 4; ++i) Sleep(5);
  EXPECT_EQ(waiters.Finish(), 4);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Event, SetsBeforeTheWaitWakeAnAutoResetWaiterOnce) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetEvent(event);
  // The second set finds the flag already set and adds nothing, so only one of the two waits below
  // succeeds.
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Event, InitialStateAndExFlags) {
  HANDLE on = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(on, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(on, 0), WAIT_TIMEOUT);
  HANDLE manual =
      CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET, EVENT_ALL_ACCESS);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  CloseHandle(on);
  CloseHandle(manual);
}

TEST(Event, SetEventOnAnotherKindOfObjectFails) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(semaphore));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(semaphore);
}

}  // namespace
