#include "win32/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "win32/Event.h"
#include "win32/FakeClock.h"
#include "win32/Handle.h"
#include "win32/Wait.h"

namespace {

struct CalendarCase {
  SYSTEMTIME time;
  ULONGLONG fileTime;
};

TEST(Clock, CalendarConversionsRoundTrip) {
  const CalendarCase cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},                                       // the scale's start, a Monday
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},                   // Unix epoch
      {{2024, 2, 4, 29, 12, 34, 56, 789}, 133536836967890000ull},             // a leap day
      {{2024, 1, 1, 1, 0, 0, 0, 0}, win32::ManualClock::kDefaultSystemTime},  // the fake clock's default
      {{2000, 12, 0, 31, 23, 59, 59, 999}, 126227807999990000ull},            // end of a leap century year
  };
  for (const CalendarCase& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft)) << c.time.wYear;
    EXPECT_EQ(win32::FileTimeToUInt64(ft), c.fileTime) << c.time.wYear << "-" << c.time.wMonth << "-" << c.time.wDay;
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wMonth, c.time.wMonth);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wDayOfWeek, c.time.wDayOfWeek) << c.time.wYear << "-" << c.time.wMonth << "-" << c.time.wDay;
    EXPECT_EQ(back.wHour, c.time.wHour);
    EXPECT_EQ(back.wMinute, c.time.wMinute);
    EXPECT_EQ(back.wSecond, c.time.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
  }
}

TEST(Clock, InvalidCalendarFieldsAreRefused) {
  const SYSTEMTIME bad[] = {
      {2023, 2, 0, 29, 0, 0, 0, 0},  // no leap day in 2023
      {1900, 2, 0, 29, 0, 0, 0, 0},  // nor in 1900
      {2024, 13, 0, 1, 0, 0, 0, 0},   {2024, 4, 0, 31, 0, 0, 0, 0},  {2024, 1, 0, 0, 0, 0, 0, 0},
      {2024, 1, 0, 1, 24, 0, 0, 0},   {2024, 1, 0, 1, 0, 60, 0, 0},  {2024, 1, 0, 1, 0, 0, 60, 0},
      {2024, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  FILETIME tooLate{0, 0x80000000u};
  SYSTEMTIME st{};
  EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
}

TEST(Clock, WallClockAndTickCountReadTheInstalledClock) {
  win32::ManualClock clock(win32::ManualClock::Mode::Blocking, 0xFFFFF000ull);
  {
    win32::ScopedClock use(clock);
    EXPECT_EQ(&win32::CurrentClock(), &clock);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(win32::UnixTime(), 1704067200);
    EXPECT_EQ(GetTickCount(), 0xFFFFF000u);
    clock.Advance(300000);
    // The 32-bit tick count wraps as on Windows; the 64-bit one does not.
    EXPECT_EQ(GetTickCount(), static_cast<DWORD>(0xFFFFF000ull + 300000));
    EXPECT_EQ(GetTickCount64(), 0xFFFFF000ull + 300000);
    EXPECT_EQ(win32::UnixTime(), 1704067200 + 300);
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    EXPECT_EQ(win32::FileTimeToUInt64(ft), win32::ManualClock::kDefaultSystemTime + 300000ull * 10000);
  }
  EXPECT_EQ(&win32::CurrentClock(), &win32::RealClock());
}

TEST(Clock, RealClockMovesForward) {
  const ULONGLONG before = GetTickCount64();
  Sleep(20);
  EXPECT_GE(GetTickCount64(), before + 19);
  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_GE(st.wYear, 2024);
}

// A waiter whose time-out ends after a tick wrap still waits its full time.
TEST(Clock, TimedWaitAcrossATickWrapWaitsTheFullTime) {
  win32::ManualClock clock(win32::ManualClock::Mode::Blocking, 0xFFFFF000ull);
  win32::ScopedClock use(clock);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD result = 0;
  std::thread waiter([&] { result = WaitForSingleObject(event, 300000); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(299999);
  // Still waiting: its wait has not ended, so it is still counted as a waiter.
  EXPECT_TRUE(clock.WaitForWaiters(1, 2000));
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result, WAIT_TIMEOUT);
  CloseHandle(event);
}

// A worker that waits 5 s per cycle for its stop event, driven one cycle at a time.
TEST(Clock, HundredFiveSecondWaitsRunInMilliseconds) {
  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int cycles = 0;
  std::thread worker([&] {
    while (WaitForSingleObject(stop, 5000) == WAIT_TIMEOUT) ++cycles;
  });
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(clock.WaitForWaiters(1)) << i;
    clock.Advance(5000);
  }
  ASSERT_TRUE(clock.WaitForWaiters(1));
  SetEvent(stop);  // ends the wait at once, without moving the clock
  worker.join();
  EXPECT_EQ(cycles, 100);
  EXPECT_EQ(GetTickCount64(), 500000u);
  // 500 s of waiting took far less real time (the bound only catches waits on the real clock).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  CloseHandle(stop);
}

TEST(Clock, BlockingSleepEndsWhenTheClockReachesIt) {
  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  bool woke = false;
  std::thread sleeper([&] {
    Sleep(5000);
    woke = true;
  });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(4999);
  EXPECT_TRUE(clock.WaitForWaiters(1, 2000));
  clock.AdvanceToNextDeadline();
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(GetTickCount64(), 5000u);
}

TEST(Clock, AutoAdvanceMovesTheClockForSleepsAndTimeOuts) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  for (int i = 0; i < 100; ++i) Sleep(5000);
  EXPECT_EQ(GetTickCount64(), 500000u);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 300000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64(), 800000u);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 300000), WAIT_OBJECT_0);
  EXPECT_EQ(GetTickCount64(), 800000u);
  CloseHandle(event);
}

}  // namespace
