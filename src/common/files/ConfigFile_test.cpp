/*
 * Runs the INI routines on real files under the mapped machine root and checks both the bytes on
 * disk and what the readers return. The fixture empties and recreates the folder before each test,
 * so each one starts with no configuration file. Most tests write through the public routines and
 * read back through them; those about encoding look at the raw bytes instead. One test starts two
 * child processes that compete to create the same file.
 */
#include "common/files/ConfigFile.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "testsupport/ChildProcess.h"
#include "testsupport/ReadFile_testhelper.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

namespace fs = std::filesystem;

// Builds the expected bytes by hand, low byte first, so the encoding is checked independently of
// the readers: "K2" becomes 4B 00 32 00.
std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // MapPath turns the Windows path into the local one that std::filesystem can open. The folder
    // must exist beforehand, as WriteIniString creates files but no folders.
    folder_ = win32::MapPath(std::string("c:\\ProgramData\\Mirelda\\Orvanta"));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  std::string LocalPath(int index) const { return win32::MapPath(GetConfigFilePath(index)); }
  std::string folder_;
};

// Besides the ten valid indexes, 10 and -1 stand for values just outside the range and must fall
// back to the name of index 0.
TEST_F(ConfigFileTest, PathByIndex) {
  struct Case {
    int index;
    const char16_t* file;
  } cases[] = {
      {0, u"VLQ07Config.INI"},     {1, u"ImageOriginOffset.INI"},
      {2, u"KBlock.INI"},          {3, u"KMask.INI"},
      {4, u"PrinterSettings.ini"}, {5, u"ColorTrap.INI"},
      {6, u"MSDisable.INI"},       {7, u"RasterizationConverter.INI"},
      {8, u"JobTimeout.ini"},      {9, u"DisabledErrorMessages.ini"},
      {10, u"VLQ07Config.INI"},    {-1, u"VLQ07Config.INI"},
  };
  for (const Case& c : cases) {
    const std::u16string path = GetConfigFilePath(c.index);
    const std::u16string tail = std::u16string(u"\\Mirelda\\Orvanta\\") + c.file;
    // Fatal on purpose: with a shorter path the subtraction below would wrap around and substr
    // would throw instead of reporting a failed check.
    ASSERT_GE(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail) << c.index;
    EXPECT_EQ(win32::MapPath(path), folder_ + "/" + win32::Utf16ToUtf8(c.file));
  }
}

// The first write takes the creating route and the second the profile route, so both ways of
// writing are seen on one file. The reads with "s" and "k2" show that section and key names match
// without regard to case.
TEST_F(ConfigFileTest, CreatedFileIsUtf16WithByteOrderMark) {
  const std::u16string path = GetConfigFilePath(4);
  WriteIniString(path, u"S", u"K", u"V");
  EXPECT_EQ(testsupport::ReadFileBytes(LocalPath(4)), "\xFF\xFE" + Utf16Le(u"[S]\r\nK=V\r\n"));
  // A second key goes in through the profile functions, and the file stays UTF-16.
  WriteIniString(path, u"S", u"K2", u"W");
  const std::string bytes = testsupport::ReadFileBytes(LocalPath(4));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(bytes.find(Utf16Le(u"K2=W")), std::string::npos);
  std::u16string value = u"default";
  ReadIniString(path, u"S", u"K", value);
  EXPECT_EQ(value, u"V");
  ReadIniString(path, u"s", u"k2", value);
  EXPECT_EQ(value, u"W");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// The text holds a character outside ASCII and the numbers are negative, so a loss in the encoding
// or in the unsigned profile result would show. Each index uses its own text and number, so two
// indexes sharing a file would be noticed only by the path test, since every pair is read back at
// once.
TEST_F(ConfigFileTest, ValuesRoundTripByFileIndex) {
  for (int index = 0; index <= 9; ++index) {
    const std::u16string path = GetConfigFilePath(index);
    const std::u16string text = u"value \u00E9 " + win32::Utf8ToUtf16(std::to_string(index));
    WriteIniString(path, u"Global", u"Locale", text);
    WriteIniInt(path, u"Global", u"Number", -5 - index);
    std::u16string readText;
    int readNumber = 0;
    ReadIniString(GetConfigFilePath(index), u"Global", u"Locale", readText);
    ReadIniInt(GetConfigFilePath(index), u"Global", u"Number", readNumber);
    EXPECT_EQ(readText, text) << index;
    EXPECT_EQ(readNumber, -5 - index) << index;
  }
  // Index 4 wrote -5 - 4, so its file must hold the signed decimal text -9.
  EXPECT_NE(testsupport::ReadFileBytes(LocalPath(4)).find(Utf16Le(u"Number=-9")), std::string::npos);
}

// Goes through the ways a read can find nothing: no file, an empty path, an empty value and an
// absent key. The variables keep 42 and "kept" throughout, until a stored 120 finally replaces the
// number.
TEST_F(ConfigFileTest, ReadersKeepTheCallersValue) {
  const std::u16string path = GetConfigFilePath(8);
  int number = 42;
  std::u16string text = u"kept";
  ReadIniInt(path, u"SmartCardJobTimeout", u"cancelJobInSeconds", number);
  ReadIniString(path, u"SmartCardJobTimeout", u"cancelJobInSeconds", text);
  ReadIniInt(u"", u"S", u"K", number);
  ReadIniString(u"", u"S", u"K", text);
  EXPECT_EQ(number, 42);
  EXPECT_EQ(text, u"kept");
  WriteIniString(path, u"SmartCardJobTimeout", u"empty", u"");
  ReadIniString(path, u"SmartCardJobTimeout", u"empty", text);
  EXPECT_EQ(text, u"kept");
  ReadIniInt(path, u"SmartCardJobTimeout", u"absent", number);
  EXPECT_EQ(number, 42);
  WriteIniInt(path, u"SmartCardJobTimeout", u"cancelJobInSeconds", 120);
  ReadIniInt(path, u"smartcardjobtimeout", u"CANCELJOBINSECONDS", number);
  EXPECT_EQ(number, 120);
}

// The file holds all 300 characters; the cut happens on reading, where the 256-character buffer
// gives up one place to the NUL.
TEST_F(ConfigFileTest, LongValueIsCutTo255Characters) {
  const std::u16string path = GetConfigFilePath(4);
  WriteIniString(path, u"Global", u"Long", std::u16string(300, u'x'));
  std::u16string value;
  ReadIniString(path, u"Global", u"Long", value);
  EXPECT_EQ(value, std::u16string(255, u'x'));
}

// Each case has one flaw that would change the file's structure, such as a line end in the value
// or section, a delimiter in the section or key, or an empty name.
TEST_F(ConfigFileTest, EntriesThatWouldInjectLinesAreRefused) {
  const std::u16string path = GetConfigFilePath(9);
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
  } cases[] = {
      {u"S", u"K", u"V\r\n[X]\r\nk=v"},
      {u"S", u"K", u"V\nk=v"},
      {u"S]\r\n[X", u"K", u"V"},
      {u"S", u"K=k", u"V"},
      {u"S]x", u"K", u"V"},
      {u"S", u"[K", u"V"},
      {u"S", u"", u"V"},
      {u"", u"K", u"V"},
  };
  // Both on a missing file and on an existing one.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) WriteIniString(path, c.section, c.key, c.value);
    // The first round must not have created the file. The valid entry then creates it, so the
    // second round tries the same cases on an existing file.
    if (round == 0) {
      EXPECT_FALSE(fs::exists(LocalPath(9)));
      WriteIniString(path, u"DisabledErrorMessages", u"errorOverridesToIgnore", u"1,2");
    }
  }
  // Both refused entries must be absent, so "none" survives the first two reads; the last read
  // shows that the valid entry was not harmed.
  std::u16string value = u"none";
  ReadIniString(path, u"X", u"k", value);
  EXPECT_EQ(value, u"none");
  ReadIniString(path, u"S", u"K", value);
  EXPECT_EQ(value, u"none");
  ReadIniString(path, u"DisabledErrorMessages", u"errorOverridesToIgnore", value);
  EXPECT_EQ(value, u"1,2");
}

// Runs in a process of its own. The argument is the key prefix, so the two writers use separate
// keys, a0 to a19 and b0 to b19.
VLQ07_CHILD_ROLE(IniCreator) {
  // Writes 20 keys of its own into a file that does not exist yet when it starts.
  const std::u16string path = GetConfigFilePath(4);
  for (int i = 0; i < 20; ++i)
    WriteIniString(path, u"Global", win32::Utf8ToUtf16(args.at(0) + std::to_string(i)), u"set");
  return 0;
}

// Both children may find no file and build one each. The one that loses the move must add its key
// to the winner's file, so all 40 keys have to be there, and the file must still start with the
// byte-order mark.
TEST_F(ConfigFileTest, ConcurrentCreatorsKeepEveryKey) {
  const pid_t a = testsupport::StartChild("IniCreator", {"a"});
  const pid_t b = testsupport::StartChild("IniCreator", {"b"});
  ASSERT_EQ(testsupport::WaitChild(a), 0);
  ASSERT_EQ(testsupport::WaitChild(b), 0);
  const std::u16string path = GetConfigFilePath(4);
  for (const char* writer : {"a", "b"}) {
    for (int i = 0; i < 20; ++i) {
      std::u16string value;
      ReadIniString(path, u"Global", win32::Utf8ToUtf16(writer + std::to_string(i)), value);
      EXPECT_EQ(value, u"set") << writer << i;
    }
  }
  EXPECT_EQ(testsupport::ReadFileBytes(LocalPath(4)).substr(0, 2), "\xFF\xFE");
}

}  // namespace

TEST_F(ConfigFileTest, DoubleReadsWithADecimalPointWhateverTheLocale) {
  const std::u16string path = GetConfigFilePath(2);
  EXPECT_FALSE(IniFileExists(path));
  EXPECT_FALSE(IniFileExists(u""));
  double value = 7.25;
  ReadIniDouble(path, u"PreventKPrintFront", u"Left", value);
  EXPECT_EQ(value, 7.25);  // no file: the caller's value
  WriteIniString(path, u"PreventKPrintFront", u"Left", u"2.5");
  WriteIniString(path, u"PreventKPrintFront", u"Top", u"");
  WriteIniString(path, u"PreventKPrintFront", u"Right", u"wide");
  EXPECT_TRUE(IniFileExists(path));
  // A process locale with a decimal comma, where one is installed.
  const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8"};
  // Copied into a string because the later setlocale calls may overwrite the text the returned
  // pointer refers to.
  std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* name : commaLocales)
    if (std::setlocale(LC_NUMERIC, name)) break;
  // Under a comma locale plain strtod would stop at the point and give 2. Where none of the listed
  // locales is installed, the check runs in the locale already set.
  ReadIniDouble(path, u"PreventKPrintFront", u"Left", value);
  EXPECT_EQ(value, 2.5);
  double top = 3.0;
  ReadIniDouble(path, u"PreventKPrintFront", u"Top", top);
  EXPECT_EQ(top, 3.0);  // an empty value keeps the default
  double right = 3.0;
  ReadIniDouble(path, u"PreventKPrintFront", u"Right", right);
  EXPECT_EQ(right, 0.0);  // text that is no number reads as 0
  // The locale belongs to the whole process, so it is put back for the tests that follow. The
  // checks above are non-fatal, so a failed one does not skip this line.
  std::setlocale(LC_NUMERIC, previous.c_str());
}
