// The one clock of the project. The tick count, Sleep, the wall clock and the time-outs of the
// wait functions all read the installed win32::Clock: the real clock by default, a ManualClock
// (win32/FakeClock.h) in tests that must run minutes of waiting in milliseconds.
#pragma once

#include "win32/WinTypes.h"

namespace win32 {

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since an arbitrary start; never goes backwards.
  virtual ULONGLONG TickCount64() = 0;

  // The wall clock: 100-nanosecond intervals since 1601-01-01 00:00 UTC (the FILETIME scale).
  virtual ULONGLONG SystemTime() = 0;

  // Blocks the calling thread for `milliseconds` of this clock's time (0 just yields).
  virtual void Sleep(DWORD milliseconds) = 0;

  // How long, in real milliseconds, a waiter whose time-out ends at tick `deadline` may block
  // before it looks at the clock again. The real clock answers the remaining time; a manual
  // clock answers INFINITE because it wakes every waiter itself when it moves.
  virtual DWORD RealWaitBudget(ULONGLONG deadline) = 0;

  // A waiter with a time-out ending at tick `deadline` starts or stops blocking. A manual clock
  // counts them, so a test can wait until a worker is idle before it moves time on.
  virtual void WaiterBlocked(ULONGLONG deadline) { (void)deadline; }
  virtual void WaiterUnblocked(ULONGLONG deadline) { (void)deadline; }
};

// The clock every call below reads. Never null.
Clock& CurrentClock();

// Installs `clock` (nullptr: the real clock again) and returns the one installed before.
// The clock must outlive its installation.
Clock* InstallClock(Clock* clock);

// The real clock: CLOCK_MONOTONIC for the tick count, CLOCK_REALTIME for the wall clock.
Clock& RealClock();

// Conversions between the FILETIME scale and Unix time.
inline constexpr ULONGLONG kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601
inline constexpr ULONGLONG kFileTimeTicksPerSecond = 10000000ull;

ULONGLONG FileTimeToUInt64(const FILETIME& ft);
FILETIME UInt64ToFileTime(ULONGLONG value);

}  // namespace win32

// Milliseconds since the clock's start, wrapping every 49.7 days as on Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD dwMilliseconds);

// The wall clock: UTC, the process's local time zone (TZ), and the FILETIME form.
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);

// Calendar conversions (UTC). They fail (FALSE, ERROR_INVALID_PARAMETER) on a field out of range.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// UTC to the process's local time and back.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

namespace win32 {
// Seconds since 1970-01-01 UTC on the installed clock: what log lines stamp in place of time().
std::int64_t UnixTime();
}  // namespace win32
