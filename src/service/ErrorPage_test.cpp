/*
 * Compares whole error pages with an expected page built from a second copy of the markup, so a
 * change to the page has to be made in both places. The tests alter the process-wide translation
 * table and current locale, which the fixture resets around each of them. They cover the built-in
 * texts, the fallbacks between locales, a missing English table and the shipped translation files.
 */
#include "ErrorPage.h"

#include <gtest/gtest.h>

#include "HtmlEscape.h"
#include "LandingTestFiles_testhelper.h"
#include "Translations.h"
#include "Xliff.h"

using namespace usb_web_proxy;

namespace {

// Inserts the text as it is. Callers pass it already escaped, so the literal cases show what
// escaping must produce.
std::string ExpectedPage(const std::string& status, const std::string& text) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Error " + status +
         "</title><style>body{font-family:sans-serif;display:flex;justify-content:center;align-items:center;height:"
         "100vh;margin:0;background:#f5f5f5}.box{background:#fff;border:1px solid #ddd;border-radius:4px;padding:2rem "
         "3rem;text-align:center;max-width:480px}h1{margin:0 0 .5rem;font-size:3rem;color:#cc0000}p{color:#555;margin:"
         "0}</style></head><body><div class=\"box\"><h1>" +
         status + "</h1><p>" + text + "</p></div></body></html>";
}

class ErrorPageTest : public ::testing::Test {
 protected:
  // Resets before the test as well as after it, so state left by tests outside this fixture cannot
  // change the result.
  void SetUp() override { landing_test::ResetSharedTranslations(); }
  void TearDown() override { landing_test::ResetSharedTranslations(); }
};

}  // namespace

// The built-in texts before any translation file was loaded.
TEST_F(ErrorPageTest, BuiltInTexts) {
  // The capitals matter: the fallback from the key would give "printer offline", so "Printer
  // Offline" proves that the text came from the table.
  struct Case {
    int status;
    std::string key, text;
  } cases[] = {
      {503, "printer_not_configured", "Printer Not Configured"},
      {503, "printer_offline", "Printer Offline"},
      {400, "bad_request", "Bad Request"},
      {405, "method_not_supported", "Method Not Supported"},
      {503, "printer_unreachable", "Printer Unreachable"},
      {502, "internal_server_error", "Internal Server Error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildErrorPage(c.status, c.key), ExpectedPage(std::to_string(c.status), c.text)) << c.key;
  }
}

TEST_F(ErrorPageTest, LocaleFallbacks) {
  {
    // Held only in this block: BuildErrorPage locks the same mutex, and a std::mutex must not be
    // locked twice by one thread.
    std::lock_guard<std::mutex> lock(translationMutex);
    // The two escaped bytes are the UTF-8 form of one accented letter and must pass through
    // unchanged, while the angle brackets must be escaped.
    sharedTranslations["fr"] = {{"error_bad_request", "Requ\xC3\xAAte <incorrecte>"},
                                {"error_printer_unreachable", ""}};
  }
  struct Case {
    std::string locale;
    int status;
    std::string key, text;
  } cases[] = {
      // A loaded locale without the key: the key with spaces, not the English text.
      {"fr", 503, "printer_offline", "printer offline"},
      // An empty text counts as none.
      {"fr", 503, "printer_unreachable", "printer unreachable"},
      {"fr", 400, "bad_request", "Requ\xC3\xAAte &lt;incorrecte&gt;"},
      // A locale nobody loaded: "en".
      {"xx", 503, "printer_offline", "Printer Offline"},
      {"", 503, "printer_offline", "Printer Offline"},
      {"../../etc", 503, "printer_offline", "Printer Offline"},
      // A key no table holds, escaped as any text.
      {"en", 500, "a_<b>_c", "a &lt;b&gt; c"},
  };
  for (const Case& c : cases) {
    landing_test::SetCurrentLocale(c.locale);
    EXPECT_EQ(BuildErrorPage(c.status, c.key), ExpectedPage(std::to_string(c.status), c.text))
        << c.locale << " " << c.key;
  }
}

TEST_F(ErrorPageTest, NoEnglishTableLeavesTheKeyText) {
  {
    // Removes "en" too, so neither the current locale nor the fallback locale has a table.
    std::lock_guard<std::mutex> lock(translationMutex);
    sharedTranslations.clear();
  }
  EXPECT_EQ(BuildErrorPage(503, "printer_offline"), ExpectedPage("503", "printer offline"));
}

// The shipped German and French files, loaded as the router loads them.
TEST_F(ErrorPageTest, ShippedTranslations) {
  const std::string folder = landing_test::InstallShippedLandingFiles();
  // The table is local, but BuildErrorPage reads the shared one. The checks below therefore pass
  // only if loading fills the shared table as well.
  TranslationTable table = BuiltInTranslations();
  LoadTranslations(folder, table);
  // The files are also parsed directly to supply the expected texts, so rewording a translation
  // does not break the full-page comparisons.
  const XliffTranslations de = LoadXliffFile(landing_test::ShippedFile("xliff/de.xliff"));
  const XliffTranslations fr = LoadXliffFile(landing_test::ShippedFile("xliff/fr.xliff"));
  ASSERT_EQ(de.locale, "de");
  ASSERT_EQ(fr.locale, "fr");

  landing_test::SetCurrentLocale("de");
  EXPECT_EQ(BuildErrorPage(503, "printer_offline"),
            ExpectedPage("503", HtmlEscape(de.texts.at("error_printer_offline"))));
  EXPECT_EQ(BuildErrorPage(400, "bad_request"), ExpectedPage("400", HtmlEscape(de.texts.at("error_bad_request"))));

  landing_test::SetCurrentLocale("fr");
  const std::string page = BuildErrorPage(503, "printer_unreachable");
  EXPECT_EQ(page, ExpectedPage("503", HtmlEscape(fr.texts.at("error_printer_unreachable"))));
  // The comparison above runs HtmlEscape on its expected text and would miss a fault in it. This
  // literal pins the apostrophe to its escaped form.
  EXPECT_NE(page.find("Impossible d&#39;atteindre l&#39;imprimante"), std::string::npos) << page;

  // English is still the built-in page table, which holds no error texts: the key with spaces.
  landing_test::SetCurrentLocale("en");
  EXPECT_EQ(BuildErrorPage(503, "printer_offline"), ExpectedPage("503", "printer offline"));
}
