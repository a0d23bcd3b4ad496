/*
 * Converts text between encodings, compares it without regard to ASCII case, splits and trims it.
 * The ANSI conversions call WideCharToMultiByte directly, while UTF-8 goes through the win32
 * helpers. Both CompareIgnoreCase overloads bring their second argument to a narrow string and
 * share CompareLowered, so they order texts by the same rule.
 */
#include "common/text/StringRoutines.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "win32/CodePage.h"
#include "win32/WideText.h"

std::string BstrToAnsi(BSTR text) { return WideToAnsi(text, SysStringLen(text)); }

std::string WideToAnsi(const WCHAR* text, std::size_t count) {
  if (!text || count == 0) return {};
  const int length = static_cast<int>(count);
  // The first call only measures. With an explicit length the result counts no terminator, and
  // inner null characters are converted like the others.
  const int needed = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int written = WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), needed, nullptr, nullptr);
  // A failed second call gives an empty string instead of a run of null characters.
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

std::string WideToUtf8(const WCHAR* text, std::size_t count) {
  if (!text || count == 0) return {};
  return win32::Utf16ToUtf8(std::u16string_view(text, count));
}

std::u16string Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  return win32::Utf8ToUtf16(text);
}

namespace {

// Lowers in the classic locale only: the ASCII letters and nothing else.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int CompareLowered(const std::string& a, const std::string& b) {
  const std::string la = ToLowerCopy(a);
  const std::string lb = ToLowerCopy(b);
  const std::size_t common = std::min(la.size(), lb.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Compared as unsigned because char may be signed: 0xC3 would then be -61 and sort before "z"
    // instead of after it.
    const auto ca = static_cast<unsigned char>(la[i]);
    const auto cb = static_cast<unsigned char>(lb[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (la.size() == lb.size()) return 0;
  return la.size() < lb.size() ? -1 : 1;
}

bool IsWordSeparator(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

}  // namespace

std::string ToLowerCopy(const std::string& text) {
  std::string out = text;
  std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
  return out;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  // Equal sizes are also what makes indexing b with the positions of a valid below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

int CompareIgnoreCase(const std::string& a, const char* b) {
  // A null text compares as an empty one.
  return CompareLowered(a, b ? std::string(b) : std::string());
}

int CompareIgnoreCase(const std::string& a, const WCHAR* b) {
  return CompareLowered(a, WideToUtf8(b, win32::WideLength(b)));
}

std::vector<std::u16string> SplitWords(const std::u16string& text) {
  std::vector<std::u16string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsWordSeparator(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsWordSeparator(text[i])) ++i;
    // White space at the end of the text leaves start equal to i, so no empty word is added.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::u16string TrimRight(const std::u16string& text, const std::u16string& set) {
  // When every character of the set is at most 0xFF, a 256-entry table replaces a search of the
  // set for each character; one larger character switches the whole set to searching.
  bool small = true;
  for (char16_t unit : set) small = small && unit <= 0xFF;
  std::array<bool, 256> table{};
  if (small)
    for (char16_t unit : set) table[unit] = true;
  const auto inSet = [&](char16_t unit) {
    // The range test comes first: a unit above 0xFF cannot be in a small set and would index past
    // the table.
    if (small) return unit <= 0xFF && table[unit];
    return set.find(unit) != std::u16string::npos;
  };
  std::size_t end = text.size();
  while (end > 0 && inSet(text[end - 1])) --end;
  // Bounded by the trimmed end, so text made only of set characters, such as three spaces, yields
  // an empty string.
  std::size_t begin = 0;
  while (begin < end && inSet(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}
