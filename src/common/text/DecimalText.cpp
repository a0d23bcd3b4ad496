/*
 * Formats and reads decimal numbers with std::to_chars and std::from_chars, which ignore the
 * locale. The parser first copies the candidate characters into a narrow string, then lets
 * from_chars use the longest valid number at its start.
 */
#include "common/text/DecimalText.h"

#include <charconv>
#include <cmath>
#include <system_error>

std::u16string FormatFixed(double value, int decimals) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // Reached when the text does not fit the buffer, for example with several hundred decimals.
  if (result.ec != std::errc()) return u"0";
  return std::u16string(buffer, result.ptr);
}

bool ParseLeadingFloat(std::u16string_view text, float* value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  // The number's characters are ASCII: take them as bytes, up to the first other character.
  std::string number;
  // A plus sign is dropped because from_chars does not accept one.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    if (text[i] == u'-') number += '-';
    ++i;
  }
  const auto isDigit = [&](std::size_t k) { return k < text.size() && text[k] >= u'0' && text[k] <= u'9'; };
  const bool leadingDigit = isDigit(i) || (i < text.size() && text[i] == u'.' && isDigit(i + 1));
  // Turns away "inf" and "nan", which from_chars would accept.
  if (!leadingDigit) return false;
  // The range check comes before the narrowing cast: U+0131 would otherwise become 0x31, the digit
  // "1".
  for (; i < text.size() && text[i] < 0x80; ++i) {
    const char c = static_cast<char>(text[i]);
    if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')
      number += c;
    else
      break;
  }
  float parsed = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed, std::chars_format::general);
  // "1e99" is out of range for a float and fails here, with *value left untouched.
  if (result.ec != std::errc() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}
