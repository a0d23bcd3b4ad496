// The About page's texts from the plug-in's version block, and the language page's reading and
// storing of the language in the driver's settings file.
#include "ui/AboutPage.h"

#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "common/files/FileVersionInfo.h"
#include "ui/DevicePages_testhelper.h"
#include "win32/Module.h"

namespace about_page_test {

using namespace devicepages;

// The last row shows that the space between name and version is written even when both are empty,
// while the dash appears only with a comment.
TEST(AboutProductLine, NameVersionAndComment) {
  struct Case {
    const char *name, *version, *comment, *line;
  };
  const Case cases[] = {
      {"Name", "1.2.3", "", "Name 1.2.3"},
      {"Name", "1.2.3", "Built for cards", "Name 1.2.3 - Built for cards"},
      {"", "", "", " "},
  };
  for (const Case& c : cases) EXPECT_EQ(AboutProductLine(c.name, c.version, c.comment), c.line);
}

// Returns the raw bytes of the settings file. A file that does not exist also reads as an empty
// string, so comparing with "" covers both "not created" and "created but empty".
std::string SettingsText() {
  std::ifstream in(win32::MapPath(GetPrinterSettingsFilePath()), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The preset is not one of the language codes, so a missing setting cannot pass for a stored one.
std::u16string StoredLocale() {
  std::u16string value = u"(none)";
  ReadIniString(GetPrinterSettingsFilePath(), u"Global", u"Locale", value);
  return value;
}

class LanguagePageTest : public DevicePageTest {
 protected:
  // Starts from no settings file but an existing folder, so a test can tell whether the page
  // itself created the file.
  void SetUp() override {
    DevicePageTest::SetUp();
    std::filesystem::remove(win32::MapPath(GetPrinterSettingsFilePath()));
    std::filesystem::create_directories(
        std::filesystem::path(win32::MapPath(GetPrinterSettingsFilePath())).parent_path());
  }
  // The language page, then the About page, in one sheet; the language page shown.
  void ShowPages() {
    // Has to come before the About page is built: its constructor looks the module up by name and
    // leaves its texts out when the module is not loaded.
    plugin_ = LoadLibraryW(u"vlq07UI.dll");
    ASSERT_NE(plugin_, nullptr);
    language_ = std::make_unique<CLanguagePage>(Open(kCard), kCard);
    about_ = std::make_unique<CAboutPage>();
    // The order of adding gives the page numbers used throughout: 0 is the language page, 1 the
    // About page.
    ASSERT_EQ(Add(*language_, kCard), S_OK);
    ASSERT_EQ(Add(*about_, kCard), S_OK);
    ASSERT_TRUE(Host().Show(0));
  }
  void TearDown() override {
    DevicePageTest::TearDown();
    // Null in a test that never called ShowPages. The library goes after the base teardown, not
    // before it.
    if (plugin_) FreeLibrary(plugin_);
  }
  std::unique_ptr<CLanguagePage> language_;
  std::unique_ptr<CAboutPage> about_;
  HMODULE plugin_ = nullptr;
};

TEST_F(LanguagePageTest, TheListShowsTheStoredLanguage) {
  struct Case {
    const char* what;
    const char16_t* stored;  // null: no setting
    int position;
  };
  // With no setting the default ENU gives position 5. The comparison is exact, so "deu" is as
  // unknown as "Klingon", and both fall back to position 0, the same place as the system language.
  const Case cases[] = {
      {"no setting", nullptr, 5},
      {"German", u"DEU", 7},
      {"lower case", u"deu", 0},
      {"not a code", u"Klingon", 0},
      {"system", u"Use System Language", 0},
      {"Spanish", u"ESN", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Run again for each row to delete the settings file; otherwise the code stored by one row
    // would still be there for the next.
    SetUp();
    if (c.stored) WriteIniString(GetPrinterSettingsFilePath(), u"Global", u"Locale", c.stored);
    // Taken after the row's own setting is written and before the pages appear, so any difference
    // later comes from showing the page.
    const std::string before = SettingsText();
    ShowPages();
    EXPECT_EQ(Host().Selection(kLanguageList), c.position);
    EXPECT_EQ(Host().Items(kLanguageList).size(), 16u);
    // Ties the visible text to the code list: position 5 holds ENU in one and English in the
    // other.
    EXPECT_EQ(Host().Items(kLanguageList)[5], u"English");
    EXPECT_FALSE(Host().Visible(kUpdateButtonId));
    EXPECT_EQ(SettingsText(), before) << "the first activation writes nothing";
  }
}

// Covers both ways to store a choice: OK in the first sheet and Apply in the second.
TEST_F(LanguagePageTest, OkStoresTheChoiceAndCreatesTheFile) {
  ShowPages();
  ASSERT_TRUE(Host().Choose(kLanguageList, 7));
  EXPECT_EQ(Host().Text(kLanguageNotice), u"Restart your computer for the new settings to take effect");
  EXPECT_GE(Host().Changed(0), 1);
  EXPECT_EQ(SettingsText(), "") << "a choice alone writes nothing";
  ASSERT_TRUE(Host().Ok());
  EXPECT_EQ(StoredLocale(), u"DEU");

  // The sheet opened again (the file kept) shows the choice.
  DevicePageTest::SetUp();
  // Only the base SetUp ran before this, because the fixture's own would have deleted the file
  // whose content is checked here.
  ShowPages();
  EXPECT_EQ(Host().Selection(kLanguageList), 7);
  ASSERT_TRUE(Host().Choose(kLanguageList, 0));
  ASSERT_TRUE(Host().Apply());
  // Position 0 is stored as the whole phrase from the code list, not as a three-letter code.
  EXPECT_EQ(StoredLocale(), u"Use System Language");
}

// Going to the About page and back activates the language page twice with a choice pending;
// neither the activations nor Cancel may save it.
TEST_F(LanguagePageTest, LeavingThePageAndCancellingStoresNothing) {
  ShowPages();
  ASSERT_TRUE(Host().Choose(kLanguageList, 7));
  ASSERT_TRUE(Host().Show(1));
  ASSERT_TRUE(Host().Show(0));
  EXPECT_EQ(SettingsText(), "") << "activations write nothing";
  ASSERT_TRUE(Host().Cancel());
  EXPECT_EQ(SettingsText(), "");
}

TEST_F(LanguagePageTest, TheAboutPageShowsThePluginsVersionBlock) {
  ShowPages();
  char path[260] = {};
  ASSERT_GT(GetModuleFileNameA(plugin_, path, sizeof path), 0u);
  CFileVersionInfo version;
  ASSERT_TRUE(version.Load(path));
  // The expected line below always contains " - " and a comment, which AboutProductLine writes
  // only for a comment that is not empty.
  ASSERT_FALSE(version.QueryString("Comments").empty());
  const std::string line = version.QueryString("ProductName") + " " + version.QueryString("ProductVersion") + " - " +
                           version.QueryString("Comments");
  ASSERT_TRUE(Host().Show(1));
  EXPECT_EQ(win32::Utf16ToUtf8(Host().Text(kAboutProductLine)), line);
  EXPECT_EQ(Host().Text(kAboutCopyright), u"Copyright (C) 2026 Mirelda. All rights reserved.");
  // The page registers no control for this item, so it stays blank.
  EXPECT_EQ(Host().Text(1098), u"");
}

}  // namespace about_page_test
