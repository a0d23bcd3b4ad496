// The texts of the landing page and of the proxies' error pages, by locale, and the translation
// markers of the landing page template.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace usb_web_proxy {

// One locale's texts: key -> text (UTF-8), ordered by the key's bytes.
using TranslationTexts = std::map<std::string, std::string>;
// Locale (for example "en") -> its texts, ordered by the locale's bytes.
using TranslationTable = std::map<std::string, TranslationTexts>;

using TextEntry = std::pair<std::string_view, std::string_view>;

// The landing page's built-in English texts.
extern const std::array<TextEntry, 11> BUILTIN_PAGE_TEXTS;

// The error pages' built-in English texts: "error_" + the proxies' error keys.
inline constexpr std::array<TextEntry, 6> ERROR_PAGE_TEXTS = {{
    {"error_printer_not_configured", "Printer Not Configured"},
    {"error_printer_offline", "Printer Offline"},
    {"error_bad_request", "Bad Request"},
    {"error_method_not_supported", "Method Not Supported"},
    {"error_printer_unreachable", "Printer Unreachable"},
    {"error_internal_server_error", "Internal Server Error"},
}};

// The texts of one of the tables above.
template <std::size_t N>
TranslationTexts TextsOf(const std::array<TextEntry, N>& entries) {
  TranslationTexts texts;
  for (const auto& [key, text] : entries) texts.emplace(key, text);
  return texts;
}

// The router's table before any file is loaded: "en" -> the built-in English page texts.
TranslationTable BuiltInTranslations();

// Process-wide, shared by the landing page and every proxy, both guarded by translationMutex:
// the error pages' texts ("en" -> ERROR_PAGE_TEXTS at start, the router's table once it has loaded
// its files) and the locale of the last landing page request ("en" at start).
extern TranslationTable sharedTranslations;
extern std::string currentLocale;
extern std::mutex translationMutex;

// The texts of the locale when the table holds it, else those of "en", else none.
const TranslationTexts* FindTexts(const TranslationTable& table, const std::string& locale);

// texts[key] when there are texts and they hold the key, else the default.
std::string Translate(const TranslationTexts* texts, const std::string& key, const std::string& defaultText);

// Replaces every marker "<!-- translation:" + key + " -->" whose key the texts hold by the
// HTML-escaped text; a marker of any other key is copied unchanged. Markers do not nest and are
// not looked for in the replaced texts; from an opening marker without " -->" on, the rest of the
// page is copied unchanged.
std::string ApplyTranslations(std::string_view page, const TranslationTexts& texts);

// Loads the XLIFF files of the landing folder's "xliff" folder (regular files whose extension is
// exactly ".xliff", in the order the folder lists them) into the table, each replacing the whole
// table of its locale, then copies the table into sharedTranslations. Unusable files are traced
// and skipped; without an "xliff" folder nothing changes.
void LoadTranslations(const std::string& landingFolder, TranslationTable& table);

}  // namespace usb_web_proxy
