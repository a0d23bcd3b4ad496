/*
 * Checks the command line from the single steps up to the whole parse: splitting, keyword
 * comparison, option keywords, and finally the exit code together with the chosen mode. The tests
 * are tables whose rows hold an input and the expected result, with the input printed when a row
 * fails. The whole-line test also runs ParseInstallMode, so it depends on what is installed and
 * sets up a test medium first.
 */
#include "InstallCommandLine.h"

#include <gtest/gtest.h>

#include "NetInstall_testhelper.h"

namespace installcommandlinetest {

struct SplitCase {
  const char* text;
  std::vector<std::string> tokens;
};

TEST(SplitCommandLine, SplitsAtEachBlankAndTakesQuotedTextWhole) {
  const SplitCase cases[] = {
      {"", {}},
      {" ", {""}},
      {"  ", {"", ""}},
      {"network 10.0.0.5", {"network", "10.0.0.5"}},
      {"network  10.0.0.5", {"network", "", "10.0.0.5"}},
      {" usb", {"", "usb"}},
      {"usb ", {"usb"}},
      {"PrinterName \"My Queue\" PrintSampleCard", {"PrinterName", "My Queue", "PrintSampleCard"}},
      {"PrinterName 'My Queue' PrintSampleCard", {"PrinterName", "My Queue", "PrintSampleCard"}},
      // The one character after a closing quote is skipped, whatever it is.
      {"\"a b\"cd", {"a b", "d"}},
      {"\"a b\"", {"a b"}},
      {"\"\" x", {"", "x"}},
      // An unterminated quote takes the rest of the text.
      {"PrinterName \"My Queue", {"PrinterName", "My Queue"}},
      {"'", {""}},
      // A quote inside a word and a tab are ordinary characters.
      {"a\"b c", {"a\"b", "c"}},
      {"usb\tx", {"usb\tx"}},
      {"network \" 1.2.3.4\"", {"network", " 1.2.3.4"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.tokens) << "[" << c.text << "]";
}

// Splitting looks at single bytes and converts nothing, so bytes outside ASCII come through
// unchanged; only a printer name is converted later, by ParseInstallOptions.
TEST(SplitCommandLine, KeepsBytesThatAreNoText) {
  const std::string text("\xff\xfe \x01\x80", 5);
  EXPECT_EQ(SplitCommandLine(text), (std::vector<std::string>{"\xff\xfe", "\x01\x80"}));
}

TEST(EqualsKeyword, ComparesWholeTokensWithoutCase) {
  EXPECT_TRUE(EqualsKeyword("NETWORK", "network"));
  EXPECT_TRUE(EqualsKeyword("Network", "network"));
  EXPECT_TRUE(EqualsKeyword("printsamplecard", "PrintSampleCard"));
  EXPECT_FALSE(EqualsKeyword("networks", "network"));
  EXPECT_FALSE(EqualsKeyword("netwrk", "network"));
  EXPECT_FALSE(EqualsKeyword("", "network"));
}

struct OptionsCase {
  std::vector<std::string> tokens;
  // The read index before the call; 1 stands for a mode word that is already consumed.
  std::size_t start;
  bool failed;
  bool printSampleCard;
  bool displayDashboard;
  std::u16string printerName;
};

TEST(ParseInstallOptions, ReadsTheKeywordsFromTheReadIndex) {
  // The row with the bytes C3 A9 expects one accented letter, so the test needs a thread ANSI code
  // page of UTF-8; a single-byte code page would give two characters.
  const OptionsCase cases[] = {
      {{}, 0, false, false, false, u""},
      {{"", "", ""}, 0, false, false, false, u""},
      {{"PrintSampleCard"}, 0, false, true, false, u""},
      {{"DISPLAYDASHBOARD", "printsamplecard"}, 0, false, true, true, u""},
      {{"MagstripeFonts", "CustomMaskingBitmaps", "LegacyMagstripeFonts"}, 0, false, false, false, u""},
      {{"PrinterName", "My Queue", "PrintSampleCard"}, 0, false, true, false, u"My Queue"},
      // The name is taken as it stands, even when it spells a keyword.
      {{"PrinterName", "PrintSampleCard"}, 0, false, false, false, u"PrintSampleCard"},
      {{"PrinterName", "Caf\xc3\xa9"}, 0, false, false, false, u"Caf\u00e9"},
      // Bytes that are no text refuse the name.
      {{"PrinterName", "Q\xff", "PrintSampleCard"}, 0, true, true, false, u""},
      // "PrinterName" last has no name.
      {{"PrintSampleCard", "PrinterName"}, 0, true, true, false, u""},
      // A word that is no keyword fails the parse; the scan goes on.
      {{"foo", "PrintSampleCard"}, 0, true, true, false, u""},
      {{"usb", "DisplayDashboard"}, 1, false, false, true, u""},
      {{"usb", "foo"}, 1, true, false, false, u""},
  };
  for (const OptionsCase& c : cases) {
    InstallRequest request;
    std::size_t index = c.start;
    EXPECT_EQ(ParseInstallOptions(c.tokens, request, index), c.failed) << testing::PrintToString(c.tokens);
    // The scan runs to the end after a bad token too, so the index ends at the token count in
    // failing rows as well.
    EXPECT_EQ(index, c.tokens.size());
    EXPECT_EQ(request.printSampleCard, c.printSampleCard) << testing::PrintToString(c.tokens);
    EXPECT_EQ(request.displayDashboard, c.displayDashboard) << testing::PrintToString(c.tokens);
    EXPECT_EQ(request.printerName, c.printerName) << testing::PrintToString(c.tokens);
  }
}

struct LineCase {
  const char* line;
  std::int32_t result;
  std::int32_t mode;
};

// Nothing installed, the medium's driver readable.
TEST(ParseInstallerCommandLine, EndsWithTheExitCodeOfTheFirstFault) {
  netinstalltest::TestMedium medium("5.1.3");
  const LineCase cases[] = {
      {"", 1, 0},
      {" ", 0, 0},
      {"network", 0, 1},
      {"NETWORK 10.0.0.5", 0, 1},
      {"network  10.0.0.5", 1, 0},
      {"network PrintSampleCard", 1, 0},
      {"usb foo", 1, 2},
      {"usb PrinterName", 1, 2},
      {"usb PrinterName Q PrintSampleCard MagstripeFonts", 0, 2},
      {"PrinterName \"My Queue\" PrintSampleCard", 0, 0},
      {"uninstall MagstripeFonts", 0, 3},
      {"uninstall foo", 1, 3},
      {"upgrade", 1, 0},
  };
  for (const LineCase& c : cases) {
    InstallRequest request;
    EXPECT_EQ(ParseInstallerCommandLine(c.line, request), c.result) << "[" << c.line << "]";
    // The mode is compared for failing lines too: "usb foo" has set mode 2 before the option
    // fails, while a failure in the mode step leaves the default 0.
    EXPECT_EQ(request.mode, c.mode) << "[" << c.line << "]";
  }
}

}  // namespace installcommandlinetest
