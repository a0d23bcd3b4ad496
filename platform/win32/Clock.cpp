/*
 * Serves the Win32 time calls from a replaceable clock and converts between FILETIME, SYSTEMTIME
 * and local time. Calls that read the time or sleep go through CurrentClock, which yields the
 * clock set by InstallClock or else the POSIX-backed real one, so swapping the clock redirects
 * them together. Times travel as one 64-bit count of 100 ns ticks since 1601; the calendar helpers
 * split it into days and milliseconds of the day. The conversions taking a FILETIME or SYSTEMTIME
 * pointer don't consult the clock, but the local ones depend on the process time zone.
 */
#include "win32/Clock.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "win32/WinError.h"

namespace win32 {

namespace {

class SystemClock final : public Clock {
 public:
  // Monotonic, so setting the wall clock doesn't disturb timeouts. 5 s and 250000000 ns give 5250.
  ULONGLONG TickCount64() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
  }

  ULONGLONG SystemTime() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return kFileTimeUnixEpoch + static_cast<ULONGLONG>(now.tv_sec) * kFileTimeTicksPerSecond +
           static_cast<ULONGLONG>(now.tv_nsec) / 100u;
  }

  void Sleep(DWORD milliseconds) override {
    // A zero sleep just gives up the rest of the time slice.
    if (milliseconds == 0) {
      ::sched_yield();
      return;
    }
    if (milliseconds == INFINITE) {
      // pause returns after a signal handler has run, so an endless sleep has to call it again.
      for (;;) ::pause();
    }
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into left, so a sleep interrupted by a signal
    // resumes where it stopped instead of starting over.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
  }

  // Milliseconds left until a deadline on the TickCount64 scale, 0 once it has passed. A very long
  // remainder is capped at INFINITE - 1, because INFINITE itself would turn a finite wait into an
  // endless one.
  DWORD RealWaitBudget(ULONGLONG deadline) override {
    ULONGLONG now = TickCount64();
    if (deadline <= now) return 0;
    ULONGLONG left = deadline - now;
    return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
  }
};

// Null stands for the real clock. The pointer isn't owned: an installed clock must outlive its use
// by any thread.
std::atomic<Clock*> g_installed{nullptr};

// Days since 1601-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the year's end.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  // For months after February the -3 wraps in unsigned arithmetic, and the sum wraps back to 0..9.
  // 1970-01-01 gives year 1969, era 4, yoe 369, doy 306 and doe 135080, hence 0 days from 1970.
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t daysFrom1970 = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
  return daysFrom1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

// Inverse of DaysFromCivil. Day 0 gives era 4, doe 306, yoe 0, doy 306 and mp 10, which is
// 1601-01-01.
void CivilFromDays(std::int64_t daysFrom1601, std::int64_t& year, unsigned& month, unsigned& day) {
  std::int64_t z = daysFrom1601 - 134774 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February move back into the following calendar year, undoing the March-based
  // count.
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Splits ticks into date and time of day; anything below a millisecond is dropped.
void ToSystemTime(ULONGLONG value, SYSTEMTIME& st) {
  ULONGLONG ms = value / 10000u;
  std::int64_t days = static_cast<std::int64_t>(ms / 86400000u);
  ULONGLONG msOfDay = ms % 86400000u;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st.wHour = static_cast<WORD>(msOfDay / 3600000u);
  st.wMinute = static_cast<WORD>(msOfDay / 60000u % 60u);
  st.wSecond = static_cast<WORD>(msOfDay / 1000u % 60u);
  st.wMilliseconds = static_cast<WORD>(msOfDay % 1000u);
}

// The local time zone's offset from UTC, in seconds, at a moment of the FILETIME scale.
std::int64_t LocalOffsetSeconds(ULONGLONG value) {
  time_t t = static_cast<time_t>((static_cast<std::int64_t>(value) - static_cast<std::int64_t>(kFileTimeUnixEpoch)) /
                                 static_cast<std::int64_t>(kFileTimeTicksPerSecond));
  tm local{};
  // If the moment can't be converted, local time is treated as UTC.
  if (!::localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

// The largest tick count that stays non-negative when cast to a signed 64-bit integer.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

Clock& CurrentClock() {
  Clock* clock = g_installed.load(std::memory_order_acquire);
  return clock ? *clock : RealClock();
}

// Returns the clock that was in force, never null, so a caller can pass it back to restore it.
// Null and the real clock both reset to the default. The exchange's release pairs with the acquire
// in CurrentClock, so a thread that sees the new pointer also sees the object set up before it.
Clock* InstallClock(Clock* clock) {
  Clock* previous = g_installed.exchange(clock == &RealClock() ? nullptr : clock, std::memory_order_acq_rel);
  return previous ? previous : &RealClock();
}

ULONGLONG FileTimeToUInt64(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME UInt64ToFileTime(ULONGLONG value) {
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

// The subtraction is signed so that a clock set before 1970 gives a negative result rather than a
// huge one.
std::int64_t UnixTime() {
  ULONGLONG now = CurrentClock().SystemTime();
  return (static_cast<std::int64_t>(now) - static_cast<std::int64_t>(kFileTimeUnixEpoch)) /
         static_cast<std::int64_t>(kFileTimeTicksPerSecond);
}

}  // namespace win32

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(win32::CurrentClock().TickCount64()); }

ULONGLONG GetTickCount64() { return win32::CurrentClock().TickCount64(); }

void Sleep(DWORD dwMilliseconds) { win32::CurrentClock().Sleep(dwMilliseconds); }

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime) *lpSystemTimeAsFileTime = win32::UInt64ToFileTime(win32::CurrentClock().SystemTime());
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime) win32::ToSystemTime(win32::CurrentClock().SystemTime(), *lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  ULONGLONG now = win32::CurrentClock().SystemTime();
  std::int64_t local = static_cast<std::int64_t>(now) +
                       win32::LocalOffsetSeconds(now) * static_cast<std::int64_t>(win32::kFileTimeTicksPerSecond);
  // A negative offset could push a time near 1601 below zero; it is clamped, since the unsigned
  // cast would make it enormous.
  win32::ToSystemTime(static_cast<ULONGLONG>(local < 0 ? 0 : local), *lpSystemTime);
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime || win32::FileTimeToUInt64(*lpFileTime) > win32::kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win32::ToSystemTime(win32::FileTimeToUInt64(*lpFileTime), *lpSystemTime);
  return TRUE;
}

// wDayOfWeek is ignored. On failure the output is left untouched.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  static constexpr unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (!lpSystemTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *lpSystemTime;
  bool valid = st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
               st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
  // The month must have passed the range check before it indexes the table. 29 February is
  // accepted for 2000 but refused for 1900.
  if (valid) {
    unsigned days = kDaysInMonth[st.wMonth - 1] + (st.wMonth == 2 && win32::IsLeap(st.wYear) ? 1 : 0);
    valid = st.wDay <= days;
  }
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG days = static_cast<ULONGLONG>(win32::DaysFromCivil(st.wYear, st.wMonth, st.wDay));
  ULONGLONG ms = ((days * 24 + st.wHour) * 60 + st.wMinute) * 60000ull + st.wSecond * 1000ull + st.wMilliseconds;
  *lpFileTime = win32::UInt64ToFileTime(ms * 10000u);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG utc = win32::FileTimeToUInt64(*lpFileTime);
  std::int64_t local = static_cast<std::int64_t>(utc) +
                       win32::LocalOffsetSeconds(utc) * static_cast<std::int64_t>(win32::kFileTimeTicksPerSecond);
  // A moment within hours of 1601 can fall below zero in a zone west of Greenwich, which FILETIME
  // can't express.
  if (utc > win32::kMaxFileTime || local < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpLocalFileTime = win32::UInt64ToFileTime(static_cast<ULONGLONG>(local));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpLocalFileTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG local = win32::FileTimeToUInt64(*lpLocalFileTime);
  // The offset in force at the local moment read as if it were UTC; exact except within the hours
  // around a daylight-saving change.
  std::int64_t utc = static_cast<std::int64_t>(local) -
                     win32::LocalOffsetSeconds(local) * static_cast<std::int64_t>(win32::kFileTimeTicksPerSecond);
  // Here zones east of Greenwich are the ones that can go below zero: local 0 at +3600 s would lie
  // before 1601.
  if (local > win32::kMaxFileTime || utc < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFileTime = win32::UInt64ToFileTime(static_cast<ULONGLONG>(utc));
  return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  ULONGLONG a = win32::FileTimeToUInt64(*lpFileTime1);
  ULONGLONG b = win32::FileTimeToUInt64(*lpFileTime2);
  // Compared rather than subtracted, as a 64-bit difference wouldn't fit a LONG.
  return a < b ? -1 : (a > b ? 1 : 0);
}
