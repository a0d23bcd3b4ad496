/*
 * Checks how handle values map to kernel objects, using events because their state shows which
 * object a call reached. The tests cover values that name nothing, a closed handle whose table
 * entry is taken again, duplicates, and the pseudo handles.
 */
#include "win32/Handle.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "win32/Event.h"
#include "win32/Wait.h"

namespace {

HANDLE MadeUp(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

TEST(Handle, BadHandlesFailWithInvalidHandle) {
  int local = 0;
  // 1 is no multiple of 4; 4 and 0x1234 carry generation 0, which no entry has; 0xFFFFFFFF00000004
  // names the first entry with a generation it has not reached.
  const HANDLE bad[] = {
      nullptr, MadeUp(1), MadeUp(4), MadeUp(0x1234), MadeUp(0xFFFFFFFF00000004ull), static_cast<HANDLE>(&local)};
  for (HANDLE h : bad) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h)) << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << h;
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << h;
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h)) << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << h;
  }
}

TEST(Handle, ClosedHandleStaysInvalidWhenItsEntryIsReused) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(CloseHandle(first));
  HANDLE second = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(second, nullptr);
  // The freed index is taken again with its generation raised by one: for index 0, 0x100000004
  // would become 0x200000004.
  EXPECT_NE(first, second);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ResetEvent(first));
  // second was created signalled, so a reset that reached it through first would make this wait
  // fail.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // untouched by the stale handle
  EXPECT_TRUE(CloseHandle(second));
}

TEST(Handle, DuplicateNamesTheSameObjectAndOutlivesTheOriginal) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_NE(copy, event);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(CloseHandle(event));
  // The event is manual-reset, so the earlier wait did not clear it, and copy holds its own
  // reference.
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  HANDLE moved = nullptr;
  ASSERT_TRUE(
      DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE, DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(CloseHandle(copy));
  EXPECT_TRUE(CloseHandle(moved));
}

TEST(Handle, PseudoHandlesNeedNoClosing) {
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
  EXPECT_NE(win32::ReferenceHandle(GetCurrentThread()), nullptr);
}

}  // namespace
