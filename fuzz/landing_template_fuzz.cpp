// The landing page from an installed template: any template bytes split at the entries marker or
// give the built-in page, rows made from the bytes render with their serials escaped, and the
// translation markers of the page are replaced from a small table made from the bytes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "HtmlEscape.h"
#include "LandingPage.h"
#include "Translations.h"

using namespace usb_web_proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t rowCount = input.Byte() % 8;
  const std::uint8_t serialLength = input.Byte() % 24;
  const std::uint8_t textLength = input.Byte() % 32;
  std::string_view rest = input.Rest();

  // The rows' serials and the table's text come from the front of the bytes, the template from the rest.
  auto take = [&rest](std::size_t n) {
    const std::string_view piece = rest.substr(0, std::min(n, rest.size()));
    rest.remove_prefix(piece.size());
    return std::string(piece);
  };
  std::vector<LandingRow> rows;
  for (std::uint8_t i = 0; i < rowCount; ++i) {
    const std::string serial = take(serialLength);
    const int port = 8631 + (serial.empty() ? 0 : static_cast<std::uint8_t>(serial[0])) - 64;
    rows.push_back({serial, port, (i & 1) != 0, (i & 2) != 0});
  }
  const std::string text = take(textLength);
  const std::string_view bytes = rest;

  TranslationTable translations = BuiltInTranslations();
  translations["fr"] = {{"page_title", text}, {"status_online", text}, {text, "<!-- translation:page_title -->"}};

  const std::optional<LandingTemplate> split = LandingTemplate::Split(bytes);
  if (split) {
    FUZZ_CHECK(split->templateLoaded);
    FUZZ_CHECK(split->pageHead.size() + split->pageTail.size() + 22 == bytes.size());
  }
  const LandingTemplate page = split ? *split : LandingTemplate::Fallback();

  for (const char* locale : {"fr", "en", "xx"}) {
    const std::string html = RenderLandingPage(page, translations, locale, rows);
    if (!page.templateLoaded) {
      // The built-in page is never translated: head, the rows with their escaped serials, tail.
      FUZZ_CHECK(html.compare(0, page.pageHead.size(), page.pageHead) == 0);
      FUZZ_CHECK(html.size() >= page.pageTail.size() &&
                 html.compare(html.size() - page.pageTail.size(), page.pageTail.size(), page.pageTail) == 0);
      for (const LandingRow& row : rows)
        FUZZ_CHECK(html.find("<tr><td>" + HtmlEscape(row.serial) + "</td>") != std::string::npos);
    }
  }
  // Without texts every marker stays, so the page comes back as it was.
  FUZZ_CHECK(ApplyTranslations(bytes, {}) == bytes);
  const std::string translated = ApplyTranslations(bytes, translations["fr"]);
  if (bytes.find("<!-- translation:") == std::string_view::npos) FUZZ_CHECK(translated == bytes);
  return 0;
}
