#include "filters/MSRenderer/colortrap/TextRoutines.h"

#include "win32/WideString.h"

namespace {

// The wide-character space class: ASCII white space and the Unicode spaces.
bool IsSpaceUnit(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::u16string ToUpperWithLocale(const std::u16string& text, const std::string& localeName) {
  // The standard library maps case by locale only for wchar_t, which is not UTF-16 here; every
  // locale maps through the platform's one case mapping of UTF-16 units, unit by unit, so the
  // result has the text's length and the process's locale is never touched.
  (void)localeName;
  std::u16string result;
  result.reserve(text.size());
  for (char16_t unit : text) result.push_back(win32::UpperCase(unit));
  return result;
}

bool IsBlank(const std::u16string& text) {
  for (char16_t unit : text)
    if (!IsSpaceUnit(unit)) return false;
  return true;
}
