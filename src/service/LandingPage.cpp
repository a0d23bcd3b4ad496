/*
 * Builds the HTML of the landing page from a template that is read once and cut in two at the
 * entries marker; rendering puts the printer rows between the halves and then replaces the
 * translation markers. A template that cannot be read or has no marker gives the built-in page,
 * for which translations are neither loaded nor applied. The templateLoaded flag carries that
 * choice from loading to rendering. InitLandingTemplate has to run before rendering, as it also
 * fills the translation table that rendering looks the locale up in.
 */
#include "LandingPage.h"

#include <algorithm>

#include "HtmlEscape.h"
#include "LandingFile.h"
#include "ProxyUrl.h"
#include "trace/Trace.h"

namespace usb_web_proxy {

namespace {
constexpr std::string_view kEntriesMarker = "<!-- PROXY_ENTRIES -->";

// The leading newline and the indentation are part of the page, which the tests compare byte for
// byte.
constexpr std::string_view kFallbackHead =
    "\n"
    "            <html>\n"
    "                <head><title>Corvexa USB Web Proxy</title></head>\n"
    "                <body>\n"
    "                    <h1>Corvexa USB Web Proxy</h1>\n"
    "                    <table border=\"1\">\n"
    "                        <tr><th>Serial</th><th>Dashboard Link</th><th>Status</th></tr>";
constexpr std::string_view kFallbackTail =
    "\n"
    "                    </table>\n"
    "                </body>\n"
    "            </html>";
}  // namespace

LandingTemplate LandingTemplate::Fallback() {
  return LandingTemplate{std::string(kFallbackHead), std::string(kFallbackTail), false};
}

std::optional<LandingTemplate> LandingTemplate::Split(std::string_view bytes) {
  const std::size_t marker = bytes.find(kEntriesMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  return LandingTemplate{std::string(bytes.substr(0, marker)),
                         std::string(bytes.substr(marker + kEntriesMarker.size())), true};
}

LandingTemplate LandingTemplate::Load(const std::string& landingPagePath) {
  std::string bytes, problem;
  if (ReadLandingFile(landingPagePath, bytes, problem) != LandingFileResult::kRead) {
    // An empty path gives the built-in page without an error trace.
    if (!landingPagePath.empty())
      TRACE_ERROR("landing page template %s not used: %s", landingPagePath.c_str(), problem.c_str());
    return Fallback();
  }
  std::optional<LandingTemplate> page = Split(bytes);
  if (!page) {
    TRACE_ERROR("landing page template %s has no entries marker", landingPagePath.c_str());
    return Fallback();
  }
  return std::move(*page);
}

LandingTemplate InitLandingTemplate(const std::string& landingPagePath, const std::string& landingFolder,
                                    TranslationTable& translations) {
  LandingTemplate page = LandingTemplate::Load(landingPagePath);
  // For the built-in page or an empty folder the caller's table stays as it was.
  if (page.templateLoaded && !landingFolder.empty()) LoadTranslations(landingFolder, translations);
  return page;
}

std::string RenderStatusCell(const TranslationTexts* texts, bool online, bool configured) {
  struct Status {
    std::string_view tag, key, text;
  };
  static constexpr Status kOnline{"<span class=\"status-online\">", "status_online", "Online"};
  static constexpr Status kOffline{"<span class=\"status-offline\">", "status_offline", "Offline"};
  static constexpr Status kOnlineNotConfigured{"<span class=\"status-not-configured\">", "status_online_not_configured",
                                               "Online - Not Configured"};
  static constexpr Status kOfflineNotConfigured{"<span class=\"status-offline\">", "status_offline_not_configured",
                                                "Offline - Not Configured"};
  // An offline printer has the same class whether configured or not; only the text tells them
  // apart.
  const Status& status =
      configured ? (online ? kOnline : kOffline) : (online ? kOnlineNotConfigured : kOfflineNotConfigured);
  return std::string(status.tag) + HtmlEscape(Translate(texts, std::string(status.key), std::string(status.text))) +
         "</span>";
}

std::string RenderLandingPage(const LandingTemplate& page, const TranslationTable& translations,
                              const std::string& locale, std::vector<LandingRow> rows) {
  // The rows come in by value, so sorting leaves the caller's list alone. Rows with equal ports
  // keep their given order.
  std::stable_sort(rows.begin(), rows.end(), [](const LandingRow& a, const LandingRow& b) { return a.port < b.port; });
  // Null makes the cells below use their English defaults.
  const TranslationTexts* texts = page.templateLoaded ? FindTexts(translations, locale) : nullptr;

  std::string out = page.pageHead;
  for (const LandingRow& row : rows) {
    // A serial that does not fit a host name, such as "D 4", gives an empty address and so an
    // empty link.
    const std::string url = BuildProxyUrl(row.serial, row.port);
    out += "<tr><td>";
    out += HtmlEscape(row.serial);
    out += "</td><td><a href=\"";
    out += url;
    out += "\">";
    out += HtmlEscape(url);
    out += "</a></td><td>";
    out += RenderStatusCell(texts, row.online, row.configured);
    out += "</td></tr>";
  }
  if (rows.empty()) {
    out += "<tr><td colspan=\"3\" class=\"no-proxies\">";
    out += HtmlEscape(Translate(texts, "no_printers", "No USB printers detected."));
    out += "</td></tr>";
  }
  out += page.pageTail;
  // Runs over the joined page, rows included. Serials must be escaped before this step: a marker
  // inside one has then lost its angle brackets and is not replaced.
  if (page.templateLoaded && texts) out = ApplyTranslations(out, *texts);
  return out;
}

}  // namespace usb_web_proxy
