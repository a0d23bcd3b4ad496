// The landing page of the USB web proxy: a template installed with the driver, split where the
// printer rows belong, filled with one row per printer and translated into the asked locale;
// without a usable template, a plain built-in page in English.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Translations.h"

namespace usb_web_proxy {

// The template: the text before and after the entries marker "<!-- PROXY_ENTRIES -->".
struct LandingTemplate {
  std::string pageHead;
  std::string pageTail;
  bool templateLoaded = false;  // false: the built-in page, never translated

  // The built-in page.
  static LandingTemplate Fallback();
  // The template's bytes split at the first entries marker (removed); none without a marker.
  static std::optional<LandingTemplate> Split(std::string_view bytes);
  // The template at the landing page path (a Windows drive path or a Linux path; at most 1 MiB is
  // read); the built-in page when it cannot be read or has no entries marker (traced).
  static LandingTemplate Load(const std::string& landingPagePath);
};

// What the router does with the template when it is made: loads it and, when it loads and the
// landing folder is set, the translations of the folder into `translations`.
LandingTemplate InitLandingTemplate(const std::string& landingPagePath, const std::string& landingFolder,
                                    TranslationTable& translations);

// One printer of the page.
struct LandingRow {
  std::string serial;
  int port = 0;
  bool online = false;
  bool configured = false;
};

// The status cell's content: a span of the status class with the translated, escaped text.
std::string RenderStatusCell(const TranslationTexts* texts, bool online, bool configured);

// The page in the locale ("en" when the translations do not hold it) with the rows sorted by port.
std::string RenderLandingPage(const LandingTemplate& page, const TranslationTable& translations,
                              const std::string& locale, std::vector<LandingRow> rows);

}  // namespace usb_web_proxy
