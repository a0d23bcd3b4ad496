/*
 * Checks the landing page from template bytes to finished HTML: where a template is split, when
 * the built-in page takes its place, which texts a locale gets, and how rows are sorted and
 * escaped. Tests that need files write them with MakeLanding and load them with Init or
 * InitLandingTemplate; the others split a string or call the render functions directly. Each load
 * starts from a fresh copy of the built-in texts, and the fixture resets the shared translations
 * around each test.
 */
#include "LandingPage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "LandingFile.h"
#include "LandingTestFiles_testhelper.h"
#include "trace/TraceCapture.h"

using namespace usb_web_proxy;

namespace {

// Written out again instead of being taken from Fallback(), so that a changed byte in the built-in
// page, even in its indentation, fails the comparison.
const std::string kFallbackHead =
    "\n"
    "            <html>\n"
    "                <head><title>Corvexa USB Web Proxy</title></head>\n"
    "                <body>\n"
    "                    <h1>Corvexa USB Web Proxy</h1>\n"
    "                    <table border=\"1\">\n"
    "                        <tr><th>Serial</th><th>Dashboard Link</th><th>Status</th></tr>";
const std::string kFallbackTail =
    "\n"
    "                    </table>\n"
    "                </body>\n"
    "            </html>";

// Has one marker with a known key and one whose key is in no table, so that one rendering shows
// both a replaced marker and one left in place.
const std::string kTemplate =
    "<html><head><title><!-- translation:page_title --></title></head><body><table>"
    "<!-- PROXY_ENTRIES -->"
    "</table><p><!-- translation:unknown_key --></p></body></html>";

// A landing folder of its own: the template and XLIFF files (name -> content).
struct Landing {
  std::string folder, pagePath;
};
// Writes the page and the given files below a fresh temporary folder. The first of each pair is a
// bare file name such as fr.xliff, which goes into the xliff subfolder; without pairs there is no
// translation file to load.
Landing MakeLanding(const std::string& page, std::initializer_list<std::pair<std::string, std::string>> xliff = {}) {
  Landing landing;
  landing.folder = testsupport::MakeTempFolder("landing");
  landing.pagePath = landing.folder + "/html/landing_page.html";
  landing_test::WriteFile(landing.pagePath, page);
  for (const auto& [name, content] : xliff) landing_test::WriteFile(landing.folder + "/xliff/" + name, content);
  return landing;
}

struct Rendered {
  LandingTemplate page;
  // Starts with the built-in texts, because InitLandingTemplate changes an existing table and does
  // not make one.
  TranslationTable translations = BuiltInTranslations();
};
// Page and table are kept together because rendering needs both. When the template is unusable,
// the table is still the built-in one afterwards.
Rendered Init(const Landing& landing) {
  Rendered r;
  r.page = InitLandingTemplate(landing.pagePath, landing.folder, r.translations);
  return r;
}

const std::vector<LandingRow> kOneRow = {{"C1A234", 8631, true, true}};
// The row that kOneRow gives in English, so the two have to change together. The address is made
// of the serial, ".localhost" and the port, and appears as link target and as link text.
const std::string kOneRowHtml =
    "<tr><td>C1A234</td><td><a href=\"http://C1A234.localhost:8631\">http://C1A234.localhost:8631</a></td>"
    "<td><span class=\"status-online\">Online</span></td></tr>";

// Resets before and after, so the order in which the tests run does not matter for the shared
// tables.
class LandingPageTest : public ::testing::Test {
 protected:
  void SetUp() override { landing_test::ResetSharedTranslations(); }
  void TearDown() override { landing_test::ResetSharedTranslations(); }
};

}  // namespace

TEST_F(LandingPageTest, FallbackPageByteForByte) {
  const LandingTemplate fallback = LandingTemplate::Fallback();
  EXPECT_FALSE(fallback.templateLoaded);
  EXPECT_EQ(fallback.pageHead, kFallbackHead);
  EXPECT_EQ(fallback.pageTail, kFallbackTail);
  // The rows go directly between the halves with nothing added, so the expected page is a plain
  // concatenation.
  EXPECT_EQ(RenderLandingPage(fallback, BuiltInTranslations(), "en", kOneRow),
            kFallbackHead + kOneRowHtml + kFallbackTail);
  EXPECT_EQ(
      RenderLandingPage(fallback, BuiltInTranslations(), "en", {}),
      kFallbackHead + "<tr><td colspan=\"3\" class=\"no-proxies\">No USB printers detected.</td></tr>" + kFallbackTail);
}

// Besides the plain split this covers a marker alone, which gives two empty halves, and near
// misses in spacing or letter case, which do not count as markers.
TEST_F(LandingPageTest, SplitAtTheFirstEntriesMarker) {
  // The last case has a zero byte on each side of the marker, so its length is given: 2 bytes
  // before, 22 for the marker and 2 after make 26. It shows that the split does not stop at a zero
  // byte.
  struct Case {
    std::string bytes;
    bool split;
    std::string head, tail;
  } cases[] = {
      {"a<!-- PROXY_ENTRIES -->b", true, "a", "b"},
      {"<!-- PROXY_ENTRIES -->", true, "", ""},
      {"a<!-- PROXY_ENTRIES -->b<!-- PROXY_ENTRIES -->c", true, "a", "b<!-- PROXY_ENTRIES -->c"},
      {"", false, "", ""},
      {"<html></html>", false, "", ""},
      {"<!--PROXY_ENTRIES-->", false, "", ""},
      {"<!-- proxy_entries -->", false, "", ""},
      {std::string("x\0<!-- PROXY_ENTRIES -->\0y", 26), true, std::string("x\0", 2), std::string("\0y", 2)},
  };
  for (const Case& c : cases) {
    const std::optional<LandingTemplate> page = LandingTemplate::Split(c.bytes);
    ASSERT_EQ(page.has_value(), c.split) << c.bytes;
    if (!page) continue;
    EXPECT_TRUE(page->templateLoaded);
    EXPECT_EQ(page->pageHead, c.head);
    EXPECT_EQ(page->pageTail, c.tail);
  }
}

TEST_F(LandingPageTest, TemplateWithoutFrenchFileShowsEnglish) {
  const Rendered r = Init(MakeLanding(kTemplate));
  ASSERT_TRUE(r.page.templateLoaded);
  // There is no "fr" table, so the title takes the built-in English text. The marker with the
  // unknown key stays in the page as an HTML comment, which a browser does not show.
  EXPECT_EQ(RenderLandingPage(r.page, r.translations, "fr", kOneRow),
            "<html><head><title>Corvexa USB Web Proxy</title></head><body><table>" + kOneRowHtml +
                "</table><p><!-- translation:unknown_key --></p></body></html>");
}

TEST_F(LandingPageTest, FrenchFileTranslatesThePage) {
  // The title is escaped for XML in the file and parsed into plain angle brackets and an
  // apostrophe; rendering then escapes it again for HTML. The expected apostrophe therefore has a
  // different form from the one in the file.
  const Rendered r = Init(MakeLanding(
      kTemplate, {{"fr.xliff", landing_test::XliffDocument("fr", {{"page_title", "Proxy &lt;USB&gt; d&apos;Orvanta"},
                                                                  {"status_online", "En ligne"},
                                                                  {"no_printers", "Aucune imprimante"}})}}));
  EXPECT_EQ(RenderLandingPage(r.page, r.translations, "fr", kOneRow),
            "<html><head><title>Proxy &lt;USB&gt; d&#39;Orvanta</title></head><body><table>"
            "<tr><td>C1A234</td><td><a href=\"http://C1A234.localhost:8631\">http://C1A234.localhost:8631</a></td>"
            "<td><span class=\"status-online\">En ligne</span></td></tr>"
            "</table><p><!-- translation:unknown_key --></p></body></html>");
  // Without rows the text for no_printers comes from the same French table.
  EXPECT_EQ(RenderLandingPage(r.page, r.translations, "fr", {}),
            "<html><head><title>Proxy &lt;USB&gt; d&#39;Orvanta</title></head><body><table>"
            "<tr><td colspan=\"3\" class=\"no-proxies\">Aucune imprimante</td></tr>"
            "</table><p><!-- translation:unknown_key --></p></body></html>");
  // A locale nobody loaded, and an empty one, get English.
  for (const char* locale : {"de", "", "fr-FR"}) {
    // A regional name is not cut down to its language: "fr-FR" finds no table although "fr" is
    // loaded.
    EXPECT_NE(RenderLandingPage(r.page, r.translations, locale, kOneRow).find("<title>Corvexa USB Web Proxy</title>"),
              std::string::npos)
        << locale;
  }
}

// A table for the locale that lacks the status keys: the English defaults; missing markers stay.
TEST_F(LandingPageTest, StatusCells) {
  // One text holds angle brackets, to show that translations are escaped like any other text and
  // cannot add markup. The two bytes C3 A9 are an accented e in UTF-8 and pass through unchanged.
  const TranslationTexts fr = {{"status_online", "En ligne"},
                               {"status_offline", "Hors ligne"},
                               {"status_online_not_configured", "En ligne - <non> configur\xC3\xA9"},
                               {"status_offline_not_configured", "Hors ligne - non configur\xC3\xA9"}};
  struct Case {
    bool online, configured;
    std::string english, french;
  } cases[] = {
      {true, true, "<span class=\"status-online\">Online</span>", "<span class=\"status-online\">En ligne</span>"},
      {false, true, "<span class=\"status-offline\">Offline</span>",
       "<span class=\"status-offline\">Hors ligne</span>"},
      {true, false, "<span class=\"status-not-configured\">Online - Not Configured</span>",
       "<span class=\"status-not-configured\">En ligne - &lt;non&gt; configur\xC3\xA9</span>"},
      {false, false, "<span class=\"status-offline\">Offline - Not Configured</span>",
       "<span class=\"status-offline\">Hors ligne - non configur\xC3\xA9</span>"},
  };
  // An empty table and a null pointer have to give the same English defaults: one lacks the key,
  // the other the whole table.
  const TranslationTexts none;
  for (const Case& c : cases) {
    EXPECT_EQ(RenderStatusCell(nullptr, c.online, c.configured), c.english);
    EXPECT_EQ(RenderStatusCell(&none, c.online, c.configured), c.english);
    EXPECT_EQ(RenderStatusCell(&fr, c.online, c.configured), c.french);
  }
}

TEST_F(LandingPageTest, RowsSortedByPortAndEscaped) {
  const LandingTemplate page = *LandingTemplate::Split("[<!-- PROXY_ENTRIES -->]");
  // The ports are given as 8633, 8631, 8632, 8634 and must come out ascending, so "a<b" moves to
  // the top. That serial and "D 4" do not fit a host name, so their links are empty while the
  // first cell still shows them.
  const std::vector<LandingRow> rows = {
      {"B2", 8633, false, true},
      {"a<b", 8631, true, true},
      {"C3", 8632, true, false},
      {"D 4", 8634, false, false},
  };
  // The brackets from the template show that the rows replace exactly the marker and nothing
  // around it.
  EXPECT_EQ(RenderLandingPage(page, BuiltInTranslations(), "en", rows),
            "["
            "<tr><td>a&lt;b</td><td><a href=\"\"></a></td><td><span class=\"status-online\">Online</span></td></tr>"
            "<tr><td>C3</td><td><a href=\"http://C3.localhost:8632\">http://C3.localhost:8632</a></td>"
            "<td><span class=\"status-not-configured\">Online - Not Configured</span></td></tr>"
            "<tr><td>B2</td><td><a href=\"http://B2.localhost:8633\">http://B2.localhost:8633</a></td>"
            "<td><span class=\"status-offline\">Offline</span></td></tr>"
            "<tr><td>D 4</td><td><a href=\"\"></a></td>"
            "<td><span class=\"status-offline\">Offline - Not Configured</span></td></tr>"
            "]");
}

// A serial is only ever shown escaped: a marker in it is not replaced.
TEST_F(LandingPageTest, SerialCannotCarryAMarker) {
  const LandingTemplate page = *LandingTemplate::Split("<!-- PROXY_ENTRIES -->");
  const std::string html =
      RenderLandingPage(page, BuiltInTranslations(), "en", {{"<!-- translation:page_title -->", 8631, true, true}});
  // If the marker in the serial were replaced, the built-in title with this word would be in the
  // page.
  EXPECT_EQ(html.find("Corvexa"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;!-- translation:page_title --&gt;"), std::string::npos) << html;
}

TEST_F(LandingPageTest, UnusableTemplatesGiveTheFallbackPage) {
  // Holds both markers, so the oversized file is refused for its size alone. The markers take 53
  // bytes, which is why their size is taken off the number of padding spaces to reach the limit
  // plus one exactly.
  const std::string kMarkers = "<!-- PROXY_ENTRIES --><!-- translation:page_title -->";
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"no entries marker", "<html><title><!-- translation:page_title --></title></html>"},
      {"one byte over the limit", kMarkers + std::string(kMaxLandingFileSize + 1 - kMarkers.size(), ' ')},
  };
  for (const Case& c : cases) {
    // A French file is there in each case, so a load that ran in spite of the unusable template
    // would show up as a changed table.
    const Landing landing =
        MakeLanding(c.content, {{"fr.xliff", landing_test::XliffDocument("fr", {{"page_title", "Proxy Web USB"}})}});
    // Has to exist before Init, because the error is traced while the template is being loaded.
    trace::TraceCapture capture;
    const Rendered r = Init(landing);
    EXPECT_FALSE(r.page.templateLoaded) << c.what;
    EXPECT_TRUE(capture.HasError()) << c.what;
    EXPECT_EQ(r.translations, BuiltInTranslations()) << c.what << ": nothing is loaded for the fallback page";
    // The locale changes nothing.
    EXPECT_EQ(RenderLandingPage(r.page, r.translations, "fr", kOneRow), kFallbackHead + kOneRowHtml + kFallbackTail)
        << c.what;
  }
  // A template of exactly the limit is used.
  const Landing atLimit = MakeLanding(kMarkers + std::string(kMaxLandingFileSize - kMarkers.size(), ' '));
  // Reads the file directly first, so a failure tells a wrongly sized file from a template that
  // was refused.
  std::string bytes, problem;
  ASSERT_EQ(ReadLandingFile(atLimit.pagePath, bytes, problem), LandingFileResult::kRead);
  ASSERT_EQ(bytes.size(), kMaxLandingFileSize);
  EXPECT_TRUE(Init(atLimit).page.templateLoaded);
}

TEST_F(LandingPageTest, MissingOrSpecialTemplateFiles) {
  const std::string folder = testsupport::MakeTempFolder("landing");
  // A folder with the template's own name: the path exists but is not a regular file. The pipe
  // made next has no writer, so a plain blocking open for reading would hang the test instead of
  // failing it.
  std::filesystem::create_directories(folder + "/html/landing_page.html");
  ::mkfifo((folder + "/html/pipe.html").c_str(), 0644);
  for (const std::string& path :
       {folder + "/html/missing.html", folder + "/html/landing_page.html", folder + "/html/pipe.html", std::string()}) {
    TranslationTable translations = BuiltInTranslations();
    trace::TraceCapture capture;
    const LandingTemplate page = InitLandingTemplate(path, folder, translations);
    EXPECT_FALSE(page.templateLoaded) << path;
    EXPECT_EQ(page.pageHead, kFallbackHead) << path;
    // The empty path falls back without a trace, so there is nothing to look for. The other paths
    // have to be named in the trace.
    if (!path.empty()) {
      EXPECT_TRUE(capture.Contains(path)) << path;
    }
  }
}

// Without a landing folder the template is used untranslated beyond the built-in English texts.
TEST_F(LandingPageTest, TemplateWithoutLandingFolder) {
  // The folder does hold a French title, "X". As the folder is not passed on, that file must not
  // be read, and "fr" ends up with the English title.
  const Landing landing =
      MakeLanding(kTemplate, {{"fr.xliff", landing_test::XliffDocument("fr", {{"page_title", "X"}})}});
  TranslationTable translations = BuiltInTranslations();
  const LandingTemplate page = InitLandingTemplate(landing.pagePath, "", translations);
  EXPECT_TRUE(page.templateLoaded);
  EXPECT_EQ(translations, BuiltInTranslations());
  EXPECT_NE(RenderLandingPage(page, translations, "fr", {}).find("<title>Corvexa USB Web Proxy</title>"),
            std::string::npos);
}

// A template whose English table is gone (a file declared "en" with other keys): markers of the
// missing keys stay, the cells and the no-printers row use their English defaults.
TEST_F(LandingPageTest, EnglishFileReplacingTheBuiltInTexts) {
  // The file's table takes the place of the built-in English one and is not merged into it. That
  // is why col_serial, a built-in key, no longer has a text here although page_title has a new
  // one.
  const Rendered r =
      Init(MakeLanding("<!-- translation:page_title -->|<!-- translation:col_serial -->|<!-- PROXY_ENTRIES -->",
                       {{"en.xliff", landing_test::XliffDocument("en", {{"page_title", "Card printers"}})}}));
  EXPECT_EQ(RenderLandingPage(r.page, r.translations, "en", {}),
            "Card printers|<!-- translation:col_serial -->|"
            "<tr><td colspan=\"3\" class=\"no-proxies\">No USB printers detected.</td></tr>");
}
