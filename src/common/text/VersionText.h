// The parse of a printer's model-and-version text such as J6.51.2-7.
#pragma once

#include <cstdint>
#include <string>

struct VersionParts {
  std::u16string Prefix;
  std::int16_t Major = 0;
  std::int16_t Minor = 0;
  std::int16_t Build = 0;
};

// Prefix up to the first '.', Major up to the next '.', Minor up to the next '-', then Build
// (0 when absent). Delimiters before a part are skipped; each number is read like atol and keeps
// its low 16 bits. An empty text gives the empty result; a text that runs out before Minor throws
// QZV::hr_error with E_INVALIDARG.
VersionParts ParseVersionText(const std::u16string& text);
