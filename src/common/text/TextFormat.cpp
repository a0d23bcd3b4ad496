/*
 * Builds display and log texts from printf-style formats, the current date and time, and system
 * error codes. Each function fills a local fixed-size buffer through a platform call and returns a
 * string of its own; failures show up in the returned text, not as an error code.
 */
#include "common/text/TextFormat.h"

#include <cstdarg>
#include <vector>

#include "win32/ErrorText.h"
#include "win32/Format.h"
#include "win32/Locale.h"

namespace {

constexpr std::size_t kFormatBufferSize = 10240;
constexpr int kDateTimeBufferSize = 48;
constexpr DWORD kMessageBufferSize = 1024;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

}  // namespace

std::string FormatAnsiString(const char* format, ...) {
  if (!format) return "format failure; fmt=";
  // The longest result is 10239 characters; one of exactly 10240 fills the buffer without a
  // terminator and counts as a failure.
  std::vector<char> buffer(kFormatBufferSize, '\0');
  va_list args;
  va_start(args, format);
  const int produced = _vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  // -1 is an invalid format or a cut text; a text that fills the whole buffer has no terminator.
  if (produced < 0 || static_cast<std::size_t>(produced) >= kFormatBufferSize)
    return std::string("format failure; fmt=") + format;
  return std::string(buffer.data(), static_cast<std::size_t>(produced));
}

std::u16string FormatCurrentDateTime() {
  // Zeroed, so a call that writes nothing leaves an empty part around the space.
  WCHAR date[kDateTimeBufferSize] = {};
  WCHAR time[kDateTimeBufferSize] = {};
  // The null time argument selects the current local date, as it does for the time below.
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, kDateTimeBufferSize);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, kDateTimeBufferSize);
  return std::u16string(date) + u" " + std::u16string(time);
}

std::u16string FormatSystemMessage(DWORD code) {
  WCHAR buffer[kMessageBufferSize] = {};
  // Inserts are ignored because no arguments are passed: a placeholder such as %1 stays in the
  // text.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, kMessageBufferSize, nullptr);
  // A code without a message gives length 0 and so an empty string.
  std::u16string text(buffer, length < kMessageBufferSize ? length : 0);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  // System messages usually end in a line break, which the trimming removes.
  return text.substr(begin, end - begin);
}
