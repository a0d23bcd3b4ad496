/*
 * Checks who may take, release and inherit an unnamed mutex. Ownership belongs to a thread, so the
 * tests that need a second party start a real std::thread and join it before judging its result.
 * Waits expected to succeed on another thread's progress carry a long timeout, so a broken mutex
 * shows up as a failed check.
 */
#include "win32/Mutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"

namespace {

// A successful wait leaves the mutex owned by a thread that has ended, so WAIT_OBJECT_0 is
// expected only as a last step before closing.
DWORD WaitFromOtherThread(HANDLE handle, DWORD milliseconds) {
  DWORD result = 0;
  std::thread([&] { result = WaitForSingleObject(handle, milliseconds); }).join();
  return result;
}

TEST(Mutex, RecursiveForItsOwnerOnly) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  // Second acquisition by the owner: INFINITE returns at once only because the mutex is recursive,
  // and two releases are now due.
  ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitFromOtherThread(mutex, 50), WAIT_TIMEOUT);  // still held once
  ASSERT_TRUE(ReleaseMutex(mutex));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));  // released as often as acquired
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(mutex);
}

TEST(Mutex, ReleaseByANonOwnerFailsAndChangesNothing) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);  // owned by this thread
  BOOL released = TRUE;
  DWORD error = 0;
  std::thread([&] {
    released = ReleaseMutex(mutex);
    // The last error is kept per thread, so it must be read before this thread ends.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(error, ERROR_NOT_OWNER);
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_OBJECT_0);
  CloseHandle(mutex);
}

TEST(Mutex, AThreadThatEndsOwningItLeavesItAbandoned) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  std::thread([&] { ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, 20000), WAIT_ABANDONED);
  // The waiter owns it now, once; after its release it is an ordinary free mutex again.
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST(Mutex, AWaiterBlockedOnALiveOwnerGetsItWhenTheOwnerEnds) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  // Without this event the waiter could take the mutex before the owner does.
  HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(owned);
    WaitForSingleObject(end, INFINITE);
  });
  ASSERT_EQ(WaitForSingleObject(owned, 20000), WAIT_OBJECT_0);
  DWORD result = 0;
  std::thread waiter([&] { result = WaitForSingleObject(mutex, 20000); });
  // Gives the waiter time to block, so that the owner's end has to wake it.
  Sleep(50);
  SetEvent(end);
  owner.join();
  waiter.join();
  EXPECT_EQ(result, WAIT_ABANDONED);
  CloseHandle(mutex);
  CloseHandle(owned);
  CloseHandle(end);
}

TEST(Mutex, ClosingTheLastHandleWhileOwningIsSafe) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_TRUE(CloseHandle(mutex));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
