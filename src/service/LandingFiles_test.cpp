// The landing files the installers copy into the landing folder: the template, its stylesheet,
// script and icon, and the translations.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "HtmlEscape.h"
#include "LandingPage.h"
#include "LandingTestFiles_testhelper.h"
#include "Translations.h"
#include "Xliff.h"
#include "testsupport/ReadFile_testhelper.h"

using namespace usb_web_proxy;

namespace {

// Walks the folder recursively, so files in the html, css, js, ico and xliff subfolders are found
// too, and leaves out the directories themselves. The order is whatever the iterator gives, so
// callers must not rely on it. If the folder is missing, the iterator throws and the test fails.
std::vector<std::filesystem::path> ShippedFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VLQ07_LANDING_STATIC_DIR))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

// The extension is compared with its leading dot and with regard to letter case: ".xliff" finds
// de.xliff, while "xliff" finds nothing.
std::vector<std::filesystem::path> ShippedFilesEndingIn(const std::string& extension) {
  std::vector<std::filesystem::path> files;
  for (const auto& path : ShippedFiles())
    if (path.extension() == extension) files.push_back(path);
  return files;
}

// The reset runs on both sides of each test, so that a test neither starts with tables an earlier
// one loaded nor leaves its own behind.
class ShippedLandingFiles : public ::testing::Test {
 protected:
  void SetUp() override { landing_test::ResetSharedTranslations(); }
  void TearDown() override { landing_test::ResetSharedTranslations(); }
};

}  // namespace

TEST_F(ShippedLandingFiles, TheFolderHoldsWhatThePageNames) {
  for (const char* relative : {"html/landing_page.html", "css/landing_page.css", "js/landing_page.js",
                               "ico/favicon.ico", "xliff/de.xliff", "xliff/fr.xliff"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(landing_test::ShippedFile(relative))) << relative;
  }
  const std::string icon = testsupport::ReadFileBytes(landing_test::ShippedFile("ico/favicon.ico"));
  ASSERT_GE(icon.size(), 6u);
  // The length 4 is given because the literal holds zero bytes: built from the pointer alone, the
  // string would end at the first of them and be empty.
  EXPECT_EQ(icon.substr(0, 4), std::string("\0\0\1\0", 4)) << "an icon file's header";
}

TEST_F(ShippedLandingFiles, EveryKeyHasAUnitInEachTranslation) {
  const std::vector<std::filesystem::path> files = ShippedFilesEndingIn(".xliff");
  std::set<std::string> locales;
  for (const auto& file : files) {
    const XliffTranslations loaded = LoadXliffFile(file.string());
    EXPECT_EQ(loaded.problem, "") << file;
    EXPECT_EQ(loaded.skippedUnits, 0u) << file;
    // The locale declared inside the file has to match its name without the extension, so de.xliff
    // must declare "de".
    EXPECT_EQ(loaded.locale, file.stem().string()) << file;
    locales.insert(loaded.locale);
    for (const auto& [key, english] : BUILTIN_PAGE_TEXTS) {
      // An ASSERT rather than an EXPECT, because at() on the next line throws when the key is
      // missing.
      ASSERT_EQ(loaded.texts.count(std::string(key)), 1u) << file << " lacks " << key;
      EXPECT_FALSE(loaded.texts.at(std::string(key)).empty()) << file << " " << key;
    }
    for (const auto& [key, english] : ERROR_PAGE_TEXTS) {
      ASSERT_EQ(loaded.texts.count(std::string(key)), 1u) << file << " lacks " << key;
      EXPECT_FALSE(loaded.texts.at(std::string(key)).empty()) << file << " " << key;
    }
    // Each built-in key was found above, so equal counts leave no room for an extra one. This also
    // needs the two built-in tables to share no key: a shared one would count twice in the sum but
    // once in the map.
    EXPECT_EQ(loaded.texts.size(), BUILTIN_PAGE_TEXTS.size() + ERROR_PAGE_TEXTS.size()) << file << ": no other keys";
  }
  // Comparing the whole set also catches a folder without translations, where the loop above would
  // check nothing. A new locale has to be added here.
  EXPECT_EQ(locales, (std::set<std::string>{"de", "fr"}));
}

TEST_F(ShippedLandingFiles, TemplateHasTheEntriesAndEveryPageKey) {
  const std::string page = testsupport::ReadFileBytes(landing_test::ShippedFile("html/landing_page.html"));
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find("<!-- PROXY_ENTRIES -->"), std::string::npos);
  for (const auto& [key, english] : BUILTIN_PAGE_TEXTS)
    EXPECT_NE(page.find("<!-- translation:" + std::string(key) + " -->"), std::string::npos) << key;
}

// The installed folder as the router reads it: every marker of the template is translated in
// each shipped locale, and the English page is the built-in English texts.
TEST_F(ShippedLandingFiles, InstalledPageRendersInEachLocale) {
  const std::string folder = landing_test::InstallShippedLandingFiles();
  TranslationTable translations = BuiltInTranslations();
  const LandingTemplate page = InitLandingTemplate(landing_test::kLandingPagePath, folder, translations);
  ASSERT_TRUE(page.templateLoaded);
  const std::vector<LandingRow> rows = {{"C1A234", 8631, true, true}};
  for (const std::string locale : {"de", "fr", "en"}) {
    ASSERT_EQ(translations.count(locale), 1u) << locale;
    const TranslationTexts& texts = translations.at(locale);
    // Renders once with a printer and once without, since a status cell and the no-printers row do
    // not occur on the same page.
    for (const auto& printers : {rows, std::vector<LandingRow>{}}) {
      const std::string html = RenderLandingPage(page, translations, locale, printers);
      EXPECT_EQ(html.find("<!-- translation:"), std::string::npos) << locale << "\n" << html;
      EXPECT_EQ(html.find("<!-- PROXY_ENTRIES -->"), std::string::npos) << locale;
      // The expected text is escaped too, because the page holds each translation in its escaped
      // form.
      EXPECT_NE(html.find("<title>" + HtmlEscape(texts.at("page_title")) + "</title>"), std::string::npos) << locale;
      if (printers.empty())
        EXPECT_NE(html.find("class=\"no-proxies\">" + HtmlEscape(texts.at("no_printers")) + "<"), std::string::npos);
      else
        EXPECT_NE(html.find("<span class=\"status-online\">" + HtmlEscape(texts.at("status_online")) + "</span>"),
                  std::string::npos);
    }
  }
  // Pins one translated title as a literal. The checks in the loop take their expected texts from
  // the same table the page is rendered with, so they would not notice a wrong text in it.
  EXPECT_NE(RenderLandingPage(page, translations, "de", rows).find("<title>Corvexa USB-Webproxy</title>"),
            std::string::npos);
}

// The landing page's policy allows only files of its own origin: no inline script or style, no
// event handler attributes, no address of another origin.
TEST_F(ShippedLandingFiles, OnlyFilesOfThePagesOwnOrigin) {
  // Group 1 is the element name, group 2 its raw attribute text. Closing tags and comments do not
  // match, since a letter must come first after the angle bracket and optional space.
  const std::regex tag(R"(<\s*([A-Za-z][A-Za-z0-9-]*)([^>]*)>)");
  // Group 1 is the attribute name and group 3 the value, still in its quotes. Group 3 is empty for
  // an attribute without a value.
  const std::regex attribute(R"(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*(=\s*("[^"]*"|'[^']*'|[^\s"'>]+))?)");
  // Matches when the first character after the opening tag that is not a space is something other
  // than an angle bracket, so a script element that only names a file and closes at once passes.
  const std::regex inlineScript(R"(<script\b[^>]*>\s*[^<\s])", std::regex::icase);
  const std::regex cssUrl(R"(url\(\s*['"]?([^'")]*))", std::regex::icase);
  std::size_t checked = 0;
  for (const auto& file : ShippedFiles()) {
    // The icon is binary, and its bytes could match a text search by chance.
    if (file.extension() == ".ico") continue;
    ++checked;
    const std::string text = testsupport::ReadFileBytes(file.string());
    SCOPED_TRACE(file.string());
    // The whole text is searched, so an address in a comment of a shipped file fails as well.
    EXPECT_EQ(text.find("://"), std::string::npos) << "an absolute address";
    if (file.extension() == ".html") {
      EXPECT_FALSE(std::regex_search(text, inlineScript)) << "inline script";
      for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        EXPECT_NE(name, "style") << "inline style element";
        const std::string attributes = (*it)[2];
        for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute);
             a != std::sregex_iterator(); ++a) {
          std::string attr = (*a)[1];
          // Attribute names in HTML ignore letter case, so they are lowered before comparing. The
          // cast to unsigned char keeps std::tolower defined for bytes above 127.
          for (char& c : attr) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          EXPECT_NE(attr, "style") << "inline style on <" << name << ">";
          EXPECT_FALSE(attr.size() > 2 && attr.compare(0, 2, "on") == 0) << attr << " on <" << name << ">";
          if (attr == "src" || attr == "href" || attr == "action" || attr == "srcset") {
            std::string value = (*a)[3];
            // A value that starts with a quote also ends with one, as the pattern allows no other
            // form, so the size is at least 2 and the subtraction cannot wrap.
            if (!value.empty() && (value.front() == '"' || value.front() == '\''))
              value = value.substr(1, value.size() - 2);
            // rfind from position 0 can only match at the start, which makes it a prefix test.
            EXPECT_TRUE(value == "/favicon.ico" || value.rfind("/static/", 0) == 0) << attr << "=" << value;
          }
        }
      }
    }
    if (file.extension() == ".css") {
      EXPECT_EQ(text.find("@import"), std::string::npos);
      EXPECT_EQ(text.find("@font-face"), std::string::npos);
      for (auto it = std::sregex_iterator(text.begin(), text.end(), cssUrl); it != std::sregex_iterator(); ++it)
        EXPECT_EQ(std::string((*it)[1]).rfind("/static/", 0), 0u) << (*it)[0];
    }
    if (file.extension() == ".js") {
      for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "Function("})
        EXPECT_EQ(text.find(sink), std::string::npos) << sink;
      const std::regex fetchCall(R"(fetch\(\s*'([^']*)')");
      for (auto it = std::sregex_iterator(text.begin(), text.end(), fetchCall); it != std::sregex_iterator(); ++it)
        EXPECT_EQ(std::string((*it)[1]), "/printers");
    }
  }
  // With no text file in the folder the loop would pass without checking anything.
  EXPECT_GT(checked, 0u);
}
