/*
 * Holds the built-in page texts and the process-wide translation state, looks texts up, fills the
 * landing page's markers and loads translation files. A lookup goes in two steps: FindTexts picks
 * a locale's texts, falling back to English, and Translate picks one text, falling back to the
 * caller's default. LoadTranslations fills the caller's table first and publishes it to
 * sharedTranslations as a whole at the end.
 */
#include "Translations.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "HtmlEscape.h"
#include "LandingSettings.h"
#include "Xliff.h"
#include "trace/Trace.h"
#include "win32/MachineRoot.h"

namespace usb_web_proxy {

const std::array<TextEntry, 11> BUILTIN_PAGE_TEXTS = {{
    {"page_title", "Corvexa USB Web Proxy"},
    {"col_serial", "Serial"},
    {"col_dashboard_link", "Dashboard Link"},
    {"col_status", "Status"},
    {"no_printers", "No USB printers detected."},
    {"status_online", "Online"},
    {"status_offline", "Offline"},
    {"status_online_not_configured", "Online - Not Configured"},
    {"status_offline_not_configured", "Offline - Not Configured"},
    {"footer_copyright", kFooterCopyright},
    {"footer_privacy_statement", "Privacy Statement"},
}};

TranslationTable sharedTranslations = {{"en", TextsOf(ERROR_PAGE_TEXTS)}};
std::string currentLocale = "en";
std::mutex translationMutex;

TranslationTable BuiltInTranslations() { return {{"en", TextsOf(BUILTIN_PAGE_TEXTS)}}; }

// The pointer leads into the table, so it is valid only while that entry exists; for
// sharedTranslations the caller has to hold translationMutex as long as it uses the pointer.
const TranslationTexts* FindTexts(const TranslationTable& table, const std::string& locale) {
  if (auto it = table.find(locale); it != table.end()) return &it->second;
  if (auto it = table.find("en"); it != table.end()) return &it->second;
  return nullptr;
}

// An entry with an empty text counts as found and gives the empty text, not the default.
std::string Translate(const TranslationTexts* texts, const std::string& key, const std::string& defaultText) {
  if (texts) {
    if (auto it = texts->find(key); it != texts->end()) return it->second;
  }
  return defaultText;
}

std::string ApplyTranslations(std::string_view page, const TranslationTexts& texts) {
  static constexpr std::string_view kOpen = "<!-- translation:";
  static constexpr std::string_view kClose = " -->";
  std::string out;
  out.reserve(page.size());
  std::size_t pos = 0;
  // Everything before pos is already in out. For "a<!-- translation:k -->b", open is 1, the key
  // starts at 18, close is 19 and end is 23; the next round finds no marker and "b" is appended
  // after the loop.
  while (true) {
    const std::size_t open = page.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    out.append(page, pos, open - pos);
    const std::size_t keyStart = open + kOpen.size();
    const std::size_t close = page.find(kClose, keyStart);
    if (close == std::string_view::npos) {
      // Steps back to the opening marker so that the final append copies it along with the rest.
      pos = open;
      break;
    }
    const std::string key(page.substr(keyStart, close - keyStart));
    const std::size_t end = close + kClose.size();
    if (auto it = texts.find(key); it != texts.end()) {
      out += HtmlEscape(it->second);
    } else {
      out.append(page, open, end - open);
    }
    pos = end;
  }
  out.append(page, pos);
  return out;
}

void LoadTranslations(const std::string& landingFolder, TranslationTable& table) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(win32::MapPath(landingFolder)) / "xliff";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    TRACE_WARNING("no translation folder %s", folder.c_str());
    return;
  }
  // The folder's regular files, listed before any is read: a folder that cannot be listed
  // changes nothing.
  std::vector<fs::path> files;
  // If opening the folder fails, ec is set and the loop body never runs; a failing increment ends
  // the loop the same way, and both reach the check below.
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from ec, so an entry whose type cannot be read is passed over without ending the
    // listing.
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || it->path().extension() != ".xliff") continue;
    files.push_back(it->path());
  }
  if (ec) {
    TRACE_ERROR("cannot list the translation folder %s: %s", folder.c_str(), ec.message().c_str());
    return;
  }
  for (const fs::path& file : files) {
    XliffTranslations loaded = LoadXliffFile(file.string());
    if (loaded.locale.empty()) {
      TRACE_WARNING("translation file %s skipped: no locale", file.c_str());
      continue;
    }
    if (loaded.texts.empty()) {
      TRACE_WARNING("translation file %s skipped: no texts", file.c_str());
      continue;
    }
    TRACE_INFO("translation file %s: locale %s, %zu texts", file.c_str(), loaded.locale.c_str(), loaded.texts.size());
    table[loaded.locale] = std::move(loaded.texts);
  }
  // Taken only for the copy, so no file is read while the proxies wait for the mutex.
  std::lock_guard<std::mutex> lock(translationMutex);
  sharedTranslations = table;
}

}  // namespace usb_web_proxy
