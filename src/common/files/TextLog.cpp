/*
 * Composes log lines and appends them to text files. Both writers end in AppendLine, which maps
 * the Windows path to a Linux one, then opens, writes and closes the file for each line, so no
 * descriptor is kept between calls. When the open fails, the line is dropped silently. The time
 * stamps are built from the win32 clock, so a clock set by a test also decides what the log shows.
 */
#include "common/files/TextLog.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/coloradjustment/UtilityConstants.h"
#include "common/files/SafeFileOpen.h"
#include "common/text/StringRoutines.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Format.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Thread.h"

namespace {

constexpr mode_t kLogFileMode = 0644;

// Appends one line as a text stream would write it: every line feed preceded by a carriage
// return. The whole line goes to the file in one write, so lines of concurrent writers do not mix.
void AppendLine(const std::string& windowsPath, const std::string& line) {
  const int fd = OpenInExistingFolder(win32::MapPath(windowsPath), O_APPEND, kLogFileMode);
  if (fd < 0) return;
  std::string text;
  // The two extra bytes are for the closing line end; line feeds inside the text can still make
  // the string grow.
  text.reserve(line.size() + 2);
  for (char c : line) {
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  text += "\r\n";
  WriteAll(fd, text.data(), text.size());
  ::close(fd);
}

bool LocalNow(std::tm& out) {
  // localtime_r fills the caller's structure and not a shared one, so several threads can form
  // stamps at the same time.
  const std::time_t now = static_cast<std::time_t>(win32::UnixTime());
  return ::localtime_r(&now, &out) != nullptr;
}

}  // namespace

void WriteLogLine(std::string text) { AppendLine(kDriverLogFile, text); }

void WriteUsbLogLine(std::string message, const std::string& logFile) {
  const std::string line = GetLogTimestamp() + "\t" + GetProgramBaseName() +
                           "\tThreadID:" + std::to_string(GetCurrentThreadId()) + "\t" + message;
  AppendLine(logFile, line);
}

std::string FormatLogTimestamp(const std::tm& localTime) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm& t = localTime;
  // Weekday and month are used as indexes into the tables above, so they must be checked first.
  // Second 60 is let through for a leap second.
  if (t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 ||
      t.tm_hour < 0 || t.tm_hour > 23 || t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 60) {
    TRACE_ERROR("FormatLogTimestamp: the local time cannot be written as text");
    return {};
  }
  // The 12-hour clock: 0 is 12 AM, 12 is 12 PM, 13 to 23 count 1 to 11.
  const char* marker = t.tm_hour < 12 ? "AM" : "PM";
  int hour = t.tm_hour % 12;
  if (hour == 0) hour = 12;
  // The asctime layout before the year: weekday, month, day, hh:mm:ss.
  std::string result = win32::FormatNarrow("%.3s %.3s %02d %02d:%02d:%02d %s", kDays[t.tm_wday], kMonths[t.tm_mon],
                                           t.tm_mday, hour, t.tm_min, t.tm_sec, marker);
  for (char& c : result)
    if (c == ':' || c == ' ') c = '_';
  return result;
}

std::string GetLogTimestamp() {
  std::tm local{};
  if (!LocalNow(local)) {
    TRACE_ERROR("GetLogTimestamp: the local time cannot be formed");
    return {};
  }
  return FormatLogTimestamp(local);
}

std::string GetProgramBaseName() {
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // GetModuleFileNameW returns the buffer size when the path was cut off, so a length of MAX_PATH
  // gives an empty name, not a partial one.
  std::u16string name(path, length < MAX_PATH ? length : 0);
  const std::size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.find_last_of(u'.');
  // Only the last dot counts: "tool.v2.exe" becomes "tool.v2".
  if (dot != std::u16string::npos) name.erase(dot);
  return WideToAnsi(name.data(), name.size());
}

std::string GetCurrentTimeText() {
  std::tm local{};
  if (!LocalNow(local)) return {};
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}
