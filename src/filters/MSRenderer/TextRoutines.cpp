/*
 * Upper-cases, tests for blankness and trims UTF-16 text one 16-bit unit at a time, so the halves
 * of a surrogate pair are handled separately.
 */
#include "filters/MSRenderer/TextRoutines.h"

#include <array>
#include <cwctype>
#include <locale>
#include <stdexcept>

#include "trace/Trace.h"

std::u16string ToUpperWithLocale(const std::u16string& text, const std::string& localeName) {
  std::locale locale = std::locale::classic();
  try {
    // The constructor throws runtime_error for an unknown name, which leaves the classic locale in
    // place.
    locale = std::locale(localeName.c_str());
  } catch (const std::runtime_error&) {
    TRACE_WARNING("ToUpperWithLocale: the locale %s is not known; the classic locale maps", localeName.c_str());
  }
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  std::u16string result;
  result.reserve(text.size());
  // One unit gives one unit, so the length never changes and "ß" cannot become "SS".
  for (char16_t unit : text) result.push_back(static_cast<char16_t>(ctype.toupper(static_cast<wchar_t>(unit))));
  return result;
}

bool IsBlank(const std::u16string& text) {
  for (char16_t unit : text)
    if (!std::iswspace(static_cast<wint_t>(unit))) return false;
  return true;
}

std::u16string Trim(const std::u16string& text, const std::u16string& set) {
  // A set whose units all fit in 0xFF uses a lookup table; one larger unit switches to searching
  // the set. An empty set trims nothing.
  bool small = true;
  for (char16_t unit : set) small = small && unit <= 0xFF;
  std::array<bool, 256> table{};
  if (small)
    for (char16_t unit : set) table[unit] = true;
  const auto inSet = [&](char16_t unit) {
    if (small) return unit <= 0xFF && table[unit];
    return set.find(unit) != std::u16string::npos;
  };
  std::size_t end = text.size();
  while (end > 0 && inSet(text[end - 1])) --end;
  // Stopping at end makes a text wholly of set units come out empty.
  std::size_t begin = 0;
  while (begin < end && inSet(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}
