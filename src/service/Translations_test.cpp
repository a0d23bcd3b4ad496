/*
 * Tests HTML escaping, text lookup, marker replacement and the loading of XLIFF files. The first
 * tests work on tables and strings held in the test itself. The loading tests each build a
 * temporary landing folder, run LoadTranslations on a table that starts with the built-in texts,
 * and check that table, the shared one and the trace. The shared table outlives a test, so the
 * fixture resets it before and after each loading test.
 */
#include "Translations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "HtmlEscape.h"
#include "LandingFile.h"
#include "LandingSettings.h"
#include "LandingTestFiles_testhelper.h"
#include "trace/TraceCapture.h"

using namespace usb_web_proxy;

// The input is treated as bytes: an entity already in the text is escaped again ("&amp;" becomes
// "&amp;amp;"), and UTF-8 sequences, invalid bytes and an embedded zero byte pass through
// unchanged. The last case shows that an escaped marker is no longer a marker, which
// ApplyTranslations relies on for its output.
TEST(HtmlEscape, FiveCharactersReplacedOthersKept) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"\"", "&quot;"},
      {"&", "&amp;"},
      {"'", "&#39;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"<a href=\"x\">Tom & Jerry's</a>", "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"},
      {"&amp;", "&amp;amp;"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xFF\xFE", "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xFF\xFE"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"<!-- translation:page_title -->", "&lt;!-- translation:page_title --&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlEscape(c.text), c.expected) << c.text;
}

// A text that is present but empty must win over the default; only a missing key or a missing
// table gives the default.
TEST(Translate, TextOrDefault) {
  const TranslationTexts texts = {{"k", "text"}, {"empty", ""}};
  EXPECT_EQ(Translate(&texts, "k", "default"), "text");
  EXPECT_EQ(Translate(&texts, "empty", "default"), "");
  EXPECT_EQ(Translate(&texts, "other", "default"), "default");
  EXPECT_EQ(Translate(nullptr, "k", "default"), "default");
}

TEST(FindTexts, LocaleThenEnglishThenNone) {
  const TranslationTable table = {{"en", {{"k", "en"}}}, {"fr", {{"k", "fr"}}}};
  EXPECT_EQ(FindTexts(table, "fr")->at("k"), "fr");
  EXPECT_EQ(FindTexts(table, "de")->at("k"), "en");
  EXPECT_EQ(FindTexts(table, "FR")->at("k"), "en") << "locales are compared by their bytes";
  // Without an "en" entry there is nothing to fall back to. The table is a temporary here, so the
  // result may only be compared, not followed.
  EXPECT_EQ(FindTexts({{"fr", {}}}, "de"), nullptr);
}

TEST(BuiltInTexts, Tables) {
  const TranslationTable table = BuiltInTranslations();
  ASSERT_EQ(table.size(), 1u);
  const TranslationTexts& en = table.at("en");
  // Written out in full rather than built from the array, so a changed key or text in the array
  // fails here.
  const TranslationTexts expected = {
      {"page_title", "Corvexa USB Web Proxy"},
      {"col_serial", "Serial"},
      {"col_dashboard_link", "Dashboard Link"},
      {"col_status", "Status"},
      {"no_printers", "No USB printers detected."},
      {"status_online", "Online"},
      {"status_offline", "Offline"},
      {"status_online_not_configured", "Online - Not Configured"},
      {"status_offline_not_configured", "Offline - Not Configured"},
      {"footer_copyright", std::string(kFooterCopyright)},
      {"footer_privacy_statement", "Privacy Statement"},
  };
  EXPECT_EQ(en, expected);
  // The process starts with the error texts for the error pages and English as its locale.
  landing_test::ResetSharedTranslations();
  // Held to the end of the test, since both globals below are guarded by it.
  std::lock_guard<std::mutex> lock(translationMutex);
  EXPECT_EQ(sharedTranslations.at("en").at("error_printer_offline"), "Printer Offline");
  EXPECT_EQ(currentLocale, "en");
}

// Besides plain replacement, the cases pin down where a key ends. With two openings before one "
// -->", the key is everything from the first opening on, "page_title<!-- translation:page_title";
// no text has that key, so the whole stretch is copied. A marker written "page_title-->" lacks the
// blank, so no closing is found and the rest of the page stays as it is.
TEST(ApplyTranslations, Markers) {
  // The first text needs escaping and the second is itself a marker, so the results show that
  // texts are escaped and that inserted text is not searched for markers.
  const TranslationTexts texts = {{"page_title", "Proxy <USB> & \"Co\""},
                                  {"nested", "<!-- translation:page_title -->"},
                                  {"empty", ""},
                                  {"", "empty key"}};
  struct Case {
    const char* what;
    std::string page, expected;
  } cases[] = {
      {"no marker", "<p>hello</p>", "<p>hello</p>"},
      {"one marker", "<title><!-- translation:page_title --></title>",
       "<title>Proxy &lt;USB&gt; &amp; &quot;Co&quot;</title>"},
      {"several markers", "a<!-- translation:page_title -->b<!-- translation:empty -->c<!-- translation:page_title -->",
       "aProxy &lt;USB&gt; &amp; &quot;Co&quot;bcProxy &lt;USB&gt; &amp; &quot;Co&quot;"},
      {"an unknown key stays", "x<!-- translation:unknown -->y", "x<!-- translation:unknown -->y"},
      {"a replaced text is not scanned again", "<!-- translation:nested -->", "&lt;!-- translation:page_title --&gt;"},
      {"an empty key", "<!-- translation: -->", "empty key"},
      {"no closing: the rest unchanged", "a<!-- translation:page_title -->b<!-- translation:page_title c",
       "aProxy &lt;USB&gt; &amp; &quot;Co&quot;b<!-- translation:page_title c"},
      {"the closing of a later marker ends the key", "<!-- translation:page_title<!-- translation:page_title -->",
       "<!-- translation:page_title<!-- translation:page_title -->"},
      {"a marker without the blank before -->", "<!-- translation:page_title-->x", "<!-- translation:page_title-->x"},
      {"an ordinary comment", "<!-- PROXY_ENTRIES --><!-- note -->", "<!-- PROXY_ENTRIES --><!-- note -->"},
      {"a marker at the very end", "end<!-- translation:", "end<!-- translation:"},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyTranslations(c.page, texts), c.expected) << c.what;
}

namespace {

// A landing folder of its own with the given XLIFF files (name -> content).
std::string LandingFolderWith(std::initializer_list<std::pair<std::string, std::string>> files) {
  const std::string folder = testsupport::MakeTempFolder("landing");
  // Made even when no files are given, so the loader finds an existing folder in either case.
  std::filesystem::create_directories(folder + "/xliff");
  for (const auto& [name, content] : files) landing_test::WriteFile(folder + "/xliff/" + name, content);
  return folder;
}

class LoadTranslationsTest : public ::testing::Test {
 protected:
  // Puts back the start state, so a table published by an earlier test cannot satisfy or break
  // this one's checks.
  void SetUp() override { landing_test::ResetSharedTranslations(); }
  void TearDown() override { landing_test::ResetSharedTranslations(); }

  // Returns a copy made under the mutex, so the caller can compare it without holding the lock.
  static TranslationTable Shared() {
    std::lock_guard<std::mutex> lock(translationMutex);
    return sharedTranslations;
  }
};

}  // namespace

TEST_F(LoadTranslationsTest, FilesOfTheFolder) {
  // Only fr.xliff and x.xliff may add a locale. The locale comes from the document, not from the
  // file name: x.xliff supplies "de". Each rejected file carries a locale of its own where it can,
  // so one accepted by mistake would appear in the table under a name that tells which file it
  // was.
  const std::string folder = LandingFolderWith({
      {"fr.xliff", landing_test::XliffDocument("fr", {{"page_title", "Proxy Web USB"}})},
      {"x.xliff", landing_test::XliffDocument("de", {{"page_title", "USB-Webproxy"}})},
      {"FR.XLIFF", landing_test::XliffDocument("es", {{"page_title", "capitals"}})},
      {"it.xliff.bak", landing_test::XliffDocument("it", {{"page_title", "backup"}})},
      {"nl.Xliff", landing_test::XliffDocument("nl", {{"page_title", "mixed case"}})},
      {"pt.xlf", landing_test::XliffDocument("pt", {{"page_title", "other extension"}})},
      {"broken.xliff", "<xliff><file target-language=\"pl\"><body>"},
      {"nolocale.xliff",
       "<xliff><file><body><trans-unit resname=\"k\"><target>v</target></trans-unit></body></file></xliff>"},
      {"nounits.xliff", landing_test::XliffDocument("sv", {})},
  });
  // Not looked into: a subfolder, and a folder named like a translation file.
  landing_test::WriteFile(folder + "/xliff/sub/ja.xliff", landing_test::XliffDocument("ja", {{"page_title", "sub"}}));
  // Its name has the right extension, so only the check for a regular file keeps it out.
  std::filesystem::create_directories(folder + "/xliff/ko.xliff");

  TranslationTable table = BuiltInTranslations();
  // Has to exist before the load, so that the messages about skipped files are recorded.
  trace::TraceCapture capture;
  LoadTranslations(folder, table);

  std::vector<std::string> locales;
  for (const auto& [locale, texts] : table) locales.push_back(locale);
  // The map iterates in key order, so the expected list is sorted and does not depend on the order
  // of the folder listing.
  EXPECT_EQ(locales, (std::vector<std::string>{"de", "en", "fr"}));
  EXPECT_EQ(table.at("fr"), (TranslationTexts{{"page_title", "Proxy Web USB"}}));
  EXPECT_EQ(table.at("de"), (TranslationTexts{{"page_title", "USB-Webproxy"}}));
  EXPECT_EQ(table.at("en"), BuiltInTranslations().at("en"));
  EXPECT_EQ(Shared(), table) << "the error pages use the loaded table";
  EXPECT_TRUE(capture.Contains("broken.xliff"));
  EXPECT_TRUE(capture.Contains("nolocale.xliff"));
}

TEST_F(LoadTranslationsTest, EnglishFileReplacesTheBuiltInTable) {
  const std::string folder =
      LandingFolderWith({{"en.xliff", landing_test::XliffDocument("en", {{"page_title", "Card Printers"}})}});
  TranslationTable table = BuiltInTranslations();
  LoadTranslations(folder, table);
  // The other ten built-in texts are gone: a file's texts are not merged into the table of its
  // locale.
  EXPECT_EQ(table.at("en"), (TranslationTexts{{"page_title", "Card Printers"}}));
}

TEST_F(LoadTranslationsTest, LaterFileOfALocaleWins) {
  // Only a.xliff has col_serial, so the result shows whether the earlier file's keys were kept.
  const std::string folder = LandingFolderWith({
      {"a.xliff", landing_test::XliffDocument("de", {{"page_title", "A"}, {"col_serial", "only in A"}})},
      {"b.xliff", landing_test::XliffDocument("de", {{"page_title", "B"}})},
  });
  // The folder's own listing order decides which file is later.
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/xliff"))
    listed.push_back(entry.path().filename().string());
  ASSERT_EQ(listed.size(), 2u);
  TranslationTable table = BuiltInTranslations();
  LoadTranslations(folder, table);
  // With b.xliff listed last the table must hold one text, "B"; with a.xliff last it must hold
  // two, and its title is "A".
  const std::string later = listed[1] == "a.xliff" ? "A" : "B";
  EXPECT_EQ(table.at("de").at("page_title"), later);
  EXPECT_EQ(table.at("de").size(), later == "A" ? 2u : 1u) << "the later file replaces the whole table";
}

// A broken or oversized file of a locale does not stop another file of the same locale.
TEST_F(LoadTranslationsTest, UnusableFileLeavesTheOthers) {
  const std::string good = landing_test::XliffDocument("de", {{"page_title", "gut"}});
  // The title alone is as long as the size limit, so the markup around it takes the file over the
  // limit.
  const std::string big = landing_test::XliffDocument("de", {{"page_title", std::string(kMaxLandingFileSize, 'x')}});
  // Only 2.xliff can be used, so the result is the same in whichever order the folder lists the
  // four files. The last one names the locale "de" but never closes its outer element.
  const std::string folder = LandingFolderWith({
      {"1.xliff", "<not xml"},
      {"2.xliff", good},
      {"3.xliff", big},
      {"4.xliff", "<x><file target-language=\"de\"><body>" + std::string(150, ' ') + "</body></file>"},
  });
  TranslationTable table = BuiltInTranslations();
  LoadTranslations(folder, table);
  ASSERT_EQ(table.count("de"), 1u);
  EXPECT_EQ(table.at("de").at("page_title"), "gut");
}

TEST_F(LoadTranslationsTest, NoTranslationFolder) {
  const std::string folder = testsupport::MakeTempFolder("landing");
  {
    // The inner scope releases the mutex before Shared() takes it again; std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(translationMutex);
    // LoadTranslations replaces the shared table as a whole, so this entry survives only if it
    // returns before publishing.
    sharedTranslations["marker"] = {};
  }
  TranslationTable table = BuiltInTranslations();
  trace::TraceCapture capture;
  LoadTranslations(folder, table);
  EXPECT_EQ(table, BuiltInTranslations());
  EXPECT_EQ(Shared().count("marker"), 1u) << "the shared table is left as it was";
  EXPECT_TRUE(capture.Contains("xliff"));

  // "xliff" as a file, not a folder.
  landing_test::WriteFile(folder + "/xliff", landing_test::XliffDocument("de", {{"k", "v"}}));
  // The path now exists but is no folder, which must end in the same early return.
  LoadTranslations(folder, table);
  EXPECT_EQ(table, BuiltInTranslations());
  EXPECT_EQ(Shared().count("marker"), 1u);
}

// Permission bits do not stop root, so the failure this test needs could not be produced.
TEST_F(LoadTranslationsTest, UnlistableFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists any folder";
  const std::string folder = LandingFolderWith({{"de.xliff", landing_test::XliffDocument("de", {{"k", "v"}})}});
  // With mode 0 the folder is still recognised as a folder, because that needs access only to its
  // parent; opening it for listing is what fails.
  ASSERT_EQ(::chmod((folder + "/xliff").c_str(), 0), 0);
  TranslationTable table = BuiltInTranslations();
  trace::TraceCapture capture;
  LoadTranslations(folder, table);
  ::chmod((folder + "/xliff").c_str(), 0755);
  EXPECT_EQ(table, BuiltInTranslations());
  EXPECT_EQ(Shared().count("de"), 0u);
  // An unlistable folder is traced as an error, while a missing one gives only a warning.
  EXPECT_TRUE(capture.HasError());
}
