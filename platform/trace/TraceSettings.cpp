/*
 * Turns the VLQ07_TRACE text into settings and finds the one that applies to a provider.
 * ParseTraceSettings splits the text into entries of up to three parts and stores each selector in
 * one normal form, which Lookup also gives to the provider's name and GUID, so that plain string
 * comparison decides. An entry that does not parse is dropped whole and leaves an error text,
 * while the others still count.
 */
#include "trace/TraceSettings.h"

#include <cerrno>
#include <cstdlib>

#include "com/ComBase.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace trace {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string GuidText(const GUID& guid) {
  // The braced form takes 38 characters and a terminator.
  OLECHAR text[40];
  StringFromGUID2(guid, text, 40);
  return win32::Utf16ToUtf8(text);
}

bool ParseLevel(std::string_view text, UCHAR& level) {
  static const struct {
    const char* name;
    UCHAR level;
  } kNames[] = {{"none", 0},    {"critical", 1},    {"fatal", 1}, {"error", 2},
                {"warning", 3}, {"information", 4}, {"info", 4},  {"verbose", 5}};
  const std::string lower = Lower(text);
  for (const auto& n : kNames)
    if (lower == n.name) {
      level = n.level;
      return true;
    }
  if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '5') {
    level = static_cast<UCHAR>(lower[0] - '0');
    return true;
  }
  return false;
}

// Base 0 accepts decimal, 0x and octal, so "010" means 8. Signs are refused first because strtoull
// would turn "-1" into a huge value instead of failing.
bool ParseFlags(std::string_view text, ULONG& flags) {
  const std::string s(text);
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
  flags = static_cast<ULONG>(value);
  return true;
}

bool ParseSelector(std::string_view text, std::string& selector) {
  if (text == "*") {
    selector = "*";
    return true;
  }
  if (!text.empty() && text.front() == '{') {
    const std::u16string wide = win32::Utf8ToUtf16(text);
    GUID guid{};
    if (FAILED(CLSIDFromString(wide.c_str(), &guid))) return false;
    // Going through the GUID and back gives one spelling, whatever letter case was typed.
    selector = GuidText(guid);
    return true;
  }
  if (text.empty()) return false;
  for (char c : text)
    if (c == ':' || c == ' ' || c == '\t') return false;
  selector = Lower(text);
  return true;
}

}  // namespace

TraceSettings ParseTraceSettings(std::string_view text) {
  TraceSettings settings;
  std::size_t start = 0;
  // The last entry sets start to size() + 1, which ends the loop. Empty entries, as in "a,,b", are
  // skipped without an error.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = Trim(text.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;

    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t from = 0;
    bool tooMany = false;
    while (true) {
      const std::size_t colon = entry.find(':', from);
      // "a:1:2:3" fills all three parts and still has a colon left, so the next pass stops here.
      if (count == 3) {
        tooMany = true;
        break;
      }
      parts[count++] =
          Trim(entry.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    // Parts left out keep these defaults, but a part that is present and empty does not: "x:"
    // fails in ParseLevel.
    TraceSetting setting{{}, TRACE_LEVEL_VERBOSE, 0xFFFFFFFFu};
    if (tooMany || !ParseSelector(parts[0], setting.selector) || (count > 1 && !ParseLevel(parts[1], setting.level)) ||
        (count > 2 && !ParseFlags(parts[2], setting.flags))) {
      settings.errors.push_back("ignoring the VLQ07_TRACE entry \"" + std::string(entry) + "\"");
      continue;
    }
    settings.entries.push_back(std::move(setting));
  }
  return settings;
}

// The last match of each kind wins, and a name or GUID beats "*" in either order. The outputs are
// written only when the result is true.
bool TraceSettings::Lookup(std::string_view name, const GUID& guid, UCHAR& level, ULONG& flags) const {
  const std::string lowerName = Lower(name);
  const std::string guidText = GuidText(guid);
  const TraceSetting* named = nullptr;
  const TraceSetting* any = nullptr;
  for (const auto& entry : entries) {
    if (entry.selector == "*")
      any = &entry;
    else if (entry.selector == lowerName || (guid != GUID_NULL && entry.selector == guidText))
      named = &entry;
  }
  const TraceSetting* chosen = named ? named : any;
  if (!chosen) return false;
  level = chosen->level;
  flags = chosen->flags;
  return true;
}

}  // namespace trace
