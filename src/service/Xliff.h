// The landing page's translation files: one locale per XLIFF file. A root element of any name;
// its first child "file" with a non-empty "target-language" (the locale); in it the first child
// "body"; in the body, "trans-unit" elements, each with a non-empty "resname" (the key) and a
// child "target" whose text is the translation (no text: an empty translation). Everything else
// is ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Translations.h"

namespace usb_web_proxy {

struct XliffTranslations {
  std::string locale;            // empty when the file is unusable
  TranslationTexts texts;        // empty when the file is unusable
  std::string problem;           // why the file is unusable
  std::size_t skippedUnits = 0;  // units without a key or without a target
};

// Reads the translations of the file's bytes (entities processed, white space kept). Of two units
// with the same key the later wins.
XliffTranslations ParseXliff(std::string_view bytes);

// The same over the file at `path` (at most 1 MiB is read); the problems are traced.
XliffTranslations LoadXliffFile(const std::string& path);

}  // namespace usb_web_proxy
