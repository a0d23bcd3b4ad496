// Trace providers: their enable state and the formatting of a trace line.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trace/Trace.h"
#include "trace/TraceOutput.h"
#include "trace/TraceRecord.h"
#include "trace/TraceSettings.h"
#include "win32/Format.h"
#include "win32/WideText.h"

namespace trace {

namespace detail {
// WriteMessage hands records to the sink only while this count is above zero and the sink pointer
// is set.
std::atomic<int> g_captures{0};
std::atomic<CaptureSink> g_captureSink{nullptr};
}  // namespace detail

namespace {

const char* kLevelNames[] = {"NONE", "CRITICAL", "ERROR", "WARNING", "INFO", "VERBOSE"};

// The level indexes the table directly, so the names must stay in the numeric order of the levels,
// 0 to 5. A higher level prints as "LEVEL" instead of reading past the end.
const char* LevelName(UCHAR level) { return level <= TRACE_LEVEL_VERBOSE ? kLevelNames[level] : "LEVEL"; }

const char* BaseName(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string TimeStamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  char text[96];
  // tm counts years from 1900 and months from 0. Nanoseconds are cut to milliseconds, not rounded:
  // 987654321 prints as .987.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000);
  return text;
}

std::string ProgramName() {
  char path[4096];
  // readlink does not terminate the text, so one byte is held back for the zero.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "program";
  path[n] = 0;
  return BaseName(path);
}

}  // namespace

Provider::Provider(const char* name, const GUID& controlGuid) : name_(name ? name : ""), guid_(controlGuid) {}

// Reads VLQ07_TRACE afresh on each call, so registering again picks up a changed environment. When
// no entry applies, Lookup leaves level and flags alone, and the provider ends up registered but
// switched off.
void Provider::Register() {
  const char* env = std::getenv("VLQ07_TRACE");
  const TraceSettings settings = ParseTraceSettings(env ? env : "");
  UCHAR level = TRACE_LEVEL_NONE;
  ULONG flags = 0;
  settings.Lookup(name_, guid_, level, flags);
  level_.store(level);
  flags_.store(flags);
  registered_.store(true);
  // Whoever set VLQ07_TRACE wants to hear about a mistake in it, whatever it enables; once per
  // process, not once per provider.
  static std::atomic<bool> reported{false};
  // The errors are tested first, so that settings without a mistake do not use up the single
  // report.
  if (!settings.errors.empty() && !reported.exchange(true))
    for (const auto& error : settings.errors)
      WriteTraceLine(Line(TRACE_LEVEL_WARNING, __FILE__, __LINE__, __func__, error));
}

// With no flag set, the mask test in WriteMessage rejects each trace until Register runs again; a
// live capture still gets its records.
void Provider::Unregister() {
  flags_.store(0);
  level_.store(TRACE_LEVEL_NONE);
  registered_.store(false);
}

void Provider::Write(UCHAR level, ULONG flags, const char* file, int line, const char* function, const char* format,
                     ...) {
  va_list args;
  va_start(args, format);
  std::string message = win32::FormatNarrowV(format ? format : "", args);
  va_end(args);
  // A format that is not empty but yields no text is replaced by the raw format, so the site still
  // leaves a trace that can be found.
  if (message.empty() && format && *format) message = std::string("(bad trace format) ") + format;
  WriteMessage(level, flags, file, line, function, message);
}

void Provider::Write(UCHAR level, ULONG flags, const char* file, int line, const char* function, const WCHAR* format,
                     ...) {
  va_list args;
  va_start(args, format);
  const std::u16string wide = win32::FormatWideV(format ? format : u"", args);
  va_end(args);
  // Converted to UTF-8 here, so that both overloads share WriteMessage and a capture sees one
  // encoding.
  std::string message = win32::Utf16ToUtf8(wide);
  if (message.empty() && format && *format)
    message = "(bad trace format) " + win32::Utf16ToUtf8(std::u16string_view(format, win32::WideLength(format)));
  WriteMessage(level, flags, file, line, function, message);
}

void Provider::WriteMessage(UCHAR level, ULONG flags, const char* file, int line, const char* function,
                            const std::string& message) {
  TraceRecord record{name_, level, flags, BaseName(file), line, function ? function : "", message};
  // The capture is served before the enable check, because it must also receive what the settings
  // would drop.
  if (detail::g_captures.load() > 0) {
    if (const detail::CaptureSink sink = detail::g_captureSink.load()) sink(record);
  }
  // One common flag bit is enough. With flags_ 0x3 and level_ 3, a trace of flags 0x1 at level 2
  // is written, while one of flags 0x8 is not.
  if ((flags_.load() & flags) == 0 || level > level_.load()) return;  // enabled only for a capture
  WriteTraceLine(Line(level, file, line, function, message));
}

// Does not look at the enable state itself, which lets Register use it to report bad settings even
// when the provider is off.
std::string Provider::Line(UCHAR level, const char* file, int line, const char* function,
                           const std::string& message) const {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "[%d:%ld] ", static_cast<int>(::getpid()),
                static_cast<long>(::syscall(SYS_gettid)));
  return TimeStamp() + " " + prefix + name_ + " " + LevelName(level) + " " + BaseName(file) + "(" +
         std::to_string(line) + ") " + (function ? function : "") + ": " + message;
}

// The provider of a module that defines none: named after the program, registered on first use.
__attribute__((weak)) Provider& ModuleProvider() {
  // The static initialiser runs once even if several threads trace first at the same time. Being
  // weak, this function gives way to a module's own definition at link time.
  static Provider* const provider = [] {
    auto* p = new Provider(ProgramName().c_str(), GUID_NULL);  // never destroyed: traces may come late in exit
    p->Register();
    return p;
  }();
  return *provider;
}

}  // namespace trace
