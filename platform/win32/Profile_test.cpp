/*
 * Runs the profile functions on real files under the machine root and checks both what they return
 * and the exact bytes they leave on disk. A typical test gets a path in a folder of its own,
 * writes a starting file as raw bytes, calls the functions, and then compares the values read or
 * the whole file. Expected bytes are built here and not by ProfileFile, so a mistake in its
 * parsing or writing cannot cancel itself out. The test of concurrent writers starts this
 * program's child role in two processes on the same file.
 */
#include "win32/Profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

using win32::Utf16ToUtf8;
using win32::Utf8ToUtf16;

// A Windows path of a file in a fresh folder of its own (under the machine root's drive c:).
std::u16string FreshIniPath(const std::string& folder, const char16_t* file = u"PrinterSettings.ini") {
  // The folder is emptied first, so results of an earlier run cannot leak in. Two tests that used
  // the same folder name would delete each other's files. The file itself is not created, which
  // the tests of missing files rely on.
  std::u16string dir = u"c:\\ProgramData\\IniTests\\" + Utf8ToUtf16(folder);
  std::filesystem::remove_all(win32::MapPath(dir));
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles only
  // in functions that return void.
  EXPECT_TRUE(win32::CreateFolders(win32::MapPath(dir)));
  return dir + u"\\" + file;
}

std::string ReadBytes(const std::u16string& path) { return testsupport::ReadFileBytes(win32::MapPath(path)); }

void WriteBytes(const std::u16string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next call reads it.
  std::ofstream(win32::MapPath(path), std::ios::binary | std::ios::trunc) << bytes;
}

std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xff));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::u16string Read(const std::u16string& file, const char16_t* section, const char16_t* key,
                    const char16_t* fallback = u"<default>", DWORD size = 256) {
  // The '#' filling makes the check of the terminator meaningful: a function that wrote no NUL
  // would leave '#' at buffer[n]. The size must be at least 1.
  std::vector<WCHAR> buffer(size, u'#');
  DWORD n = GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, file.c_str());
  EXPECT_EQ(buffer[n], u'\0');
  // Built from a length and not from a terminated string, so that the NULs between the names of a
  // list are kept.
  return std::u16string(buffer.data(), n);
}

std::u16string Fixture(const char* name) {
  // Tests write to a copy under the machine root, so the fixture in the source folder stays as it
  // is. An empty result fails here, before it could show up as puzzling default values later.
  const std::string bytes =
      testsupport::ReadFileBytes(testsupport::SourceFolder() + "/platform/win32/testdata/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  std::u16string path = FreshIniPath(std::string("fixture-") + name, Utf8ToUtf16(name).c_str());
  WriteBytes(path, bytes);
  return path;
}

}  // namespace

// Args: Windows path of the file, key prefix, count.
VLQ07_CHILD_ROLE(ini_write_keys) {
  std::u16string file = Utf8ToUtf16(args.at(0));
  int count = std::stoi(args.at(2));
  // Writes prefix0, prefix1 and so on, each with its number as the value. The first failed write
  // ends the child with 1, which the parent's check of the exit code reports.
  for (int i = 0; i < count; ++i) {
    std::u16string key = Utf8ToUtf16(args.at(1) + std::to_string(i));
    if (!WritePrivateProfileStringW(u"Shared", key.c_str(), Utf8ToUtf16(std::to_string(i)).c_str(), file.c_str()))
      return 1;
  }
  return 0;
}

TEST(Profile, Utf16FileRoundTripKeepsTheBomAndCrLf) {
  std::u16string file = FreshIniPath("utf16");
  // As the driver creates a missing settings file: the BOM and one entry.
  WriteBytes(file, Utf16File(u"[Printer]\r\nClientID_1={A}\r\n"));

  ASSERT_TRUE(WritePrivateProfileStringW(u"printer", u"clientid_1", u"{B}", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Printer", u"PrintEngine", u"1", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Global", u"Locale", u"ENU", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Global", u"Greeting", u"Grüße € 𝄞", file.c_str()));

  // The replaced entry keeps the spelling ClientID_1 although it was written as clientid_1, and
  // the section Global is added once for its two keys. The last character of the greeting lies
  // outside the 16-bit range, so it also covers surrogate pairs.
  EXPECT_EQ(
      ReadBytes(file),
      Utf16File(u"[Printer]\r\nClientID_1={B}\r\nPrintEngine=1\r\n[Global]\r\nLocale=ENU\r\nGreeting=Grüße € 𝄞\r\n"));
  EXPECT_EQ(Read(file, u"PRINTER", u"CLIENTID_1"), u"{B}");
  EXPECT_EQ(Read(file, u"global", u"greeting"), u"Grüße € 𝄞");
  // Nothing but the file itself is left in its folder.
  auto folder = std::filesystem::path(win32::MapPath(file)).parent_path();
  // A temporary or lock file left beside the settings file would raise the count above 1.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(Profile, AnsiFileReadsAsWindowsReadsIt) {
  std::u16string file = Fixture("ansi.ini");
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"Global", u"Locale", u"DEU"},  // blanks around '=' and the value do not count
      {u"GLOBAL", u"locale", u"DEU"},
      {u"cards on file", u"printengine", u"1"},
      {u"Cards ON FILE", u"Color300x300", u"0"},
      {u"Cards ON FILE", u"Quoted", u"  spaced  "},  // quotes go, what they enclose stays
      {u"Cards ON FILE", u"Single", u"x"},
      {u"Cards ON FILE", u"Umlaut", u"Grüße"},
      {u"Last", u"Tail", u"end"},
      {u"Cards ON FILE", u"NoEquals", u"<default>"},
      {u"Cards ON FILE", u"; a comment", u"<default>"},
      {u"Global", u"PrintEngine", u"<default>"},  // keys belong to their section
      {u"Missing", u"Locale", u"<default>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.section) + "/" + Utf16ToUtf8(c.key));
    EXPECT_EQ(Read(file, c.section, c.key), c.expected);
  }
}

TEST(Profile, ListsSectionsAndKeysDoubleNullTerminated) {
  std::u16string file = Fixture("ansi.ini");
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; a plain literal would be compared only up to the first
  // one, as "Global". The NUL that closes the list is not part of the returned count, so each
  // expected text ends with a single NUL.
  EXPECT_EQ(Read(file, nullptr, nullptr), u"Global\0Cards ON FILE\0Empty\0Last\0"s);
  EXPECT_EQ(Read(file, u"cards on file", nullptr), u"PrintEngine\0Color300x300\0Quoted\0Single\0Umlaut\0"s);

  // A list cut short ends with two NULs and counts nSize - 2.
  WCHAR small[10];
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, nullptr, small, 10, file.c_str()), 8u);
  // Of the 10 characters, "Global", its NUL and the "C" of the next name take 8, and the two
  // closing NULs take the rest. The explicit length brings those two into the comparison.
  EXPECT_EQ(std::u16string(small, 10), u"Global\0C\0\0"s);
  // An empty list is two NULs.
  WCHAR empty[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(GetPrivateProfileStringW(u"Empty", nullptr, nullptr, empty, 4, file.c_str()), 0u);
  EXPECT_EQ(empty[0], u'\0');
  EXPECT_EQ(empty[1], u'\0');
}

TEST(Profile, ValuesAreCutToTheBufferAndDefaultsApply) {
  std::u16string file = FreshIniPath("truncate");
  std::u16string longValue(300, u'v');
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"Long", longValue.c_str(), file.c_str()));
  // The buffer of 256 holds 255 characters and the terminator; in the next check a size of 4
  // leaves room for three.
  EXPECT_EQ(Read(file, u"S", u"Long"), longValue.substr(0, 255));
  EXPECT_EQ(Read(file, u"S", u"Long", nullptr, 4), u"vvv");

  // The default loses trailing blanks; a null default is empty.
  EXPECT_EQ(Read(file, u"S", u"Missing", u"ENU  "), u"ENU");
  EXPECT_EQ(Read(file, u"S", u"Missing", nullptr), u"");
  std::u16string noFile = FreshIniPath("nofile", u"Absent.ini");
  EXPECT_EQ(Read(noFile, u"Global", u"Locale", u"ENU"), u"ENU");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Profile, IntReadsLeadingDigitsAndSigns) {
  std::u16string file = FreshIniPath("int");
  WriteBytes(file,
             "[N]\r\nplain=42\r\nsuffix=12abc\r\nword=abc\r\nnegative=-5\r\nplus=+7\r\nempty=\r\n"
             "spaced =  300  \r\nhuge=99999999999\r\n");
  struct Case {
    const char16_t* key;
    INT expected;
  };
  // The value of huge wraps to its low 32 bits: 99999999999 is 0x174876E7FF, which leaves
  // 0x4876E7FF, or 1215752191. An empty value takes the default 77, whereas a word without digits
  // gives 0.
  const Case cases[] = {{u"plain", 42},    {u"suffix", 12},  {u"word", 0},
                        {u"negative", -5}, {u"plus", 7},     {u"empty", 77},
                        {u"missing", 77},  {u"SPACED", 300}, {u"huge", static_cast<INT>(99999999999ll & 0xffffffff)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.key));
    // The function returns an unsigned value, so -5 arrives as 4294967291 and the cast turns it
    // back for the comparison.
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(u"n", c.key, 77, file.c_str())), c.expected);
  }
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(u"N", u"plain", 77, u"c:\\nowhere\\x.ini")), 77);
}

TEST(Profile, AnsiFileStaysEightBitAndUnchangedLinesKeepTheirBytes) {
  std::u16string file = Fixture("ansi.ini");
  std::string before = ReadBytes(file);
  ASSERT_TRUE(WritePrivateProfileStringW(u"CARDS ON FILE", u"printengine", u"2", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Last", u"New", u"née", file.c_str()));
  std::string expected = before;
  // The 14 characters are "PrintEngine=1" and its LF. The replaced line must keep that bare LF and
  // not gain a CR.
  expected.replace(expected.find("PrintEngine=1\n"), 14, "PrintEngine=2\n");
  // The fixture's last line has no line end, so the first CR LF completes that line before the new
  // entry. The literal is split because the letter e is a hex digit and would otherwise be read as
  // part of the escape \xA9.
  expected +=
      "\r\nNew=n\xC3\xA9"
      "e\r\n";
  EXPECT_EQ(ReadBytes(file), expected);
}

TEST(Profile, DeletesKeysAndSections) {
  std::u16string file = FreshIniPath("delete");
  WriteBytes(file, Utf16File(u"[A]\r\nk1=1\r\nk2=2\r\n; about B\r\n[B]\r\nk=3\r\n; trailing\r\n[C]\r\nk=4\r\n"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"a", u"K1", nullptr, file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"b", nullptr, nullptr, file.c_str()));
  // Comments go with the section they stand in, not the one they describe: "; about B" lies above
  // the header of B and stays, while "; trailing" lies below it and is deleted.
  EXPECT_EQ(ReadBytes(file), Utf16File(u"[A]\r\nk2=2\r\n; about B\r\n[C]\r\nk=4\r\n"));

  // Deleting what is not there changes nothing and succeeds; a missing file is not created.
  std::string before = ReadBytes(file);
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"Nope", nullptr, file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(u"Nope", nullptr, nullptr, file.c_str()));
  EXPECT_EQ(ReadBytes(file), before);
  std::u16string absent = FreshIniPath("delete-absent");
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"k", nullptr, absent.c_str()));
  EXPECT_FALSE(std::filesystem::exists(win32::MapPath(absent)));
}

TEST(Profile, TextThatWouldBreakTheLineStructureIsRefused) {
  std::u16string file = FreshIniPath("inject");
  WriteBytes(file, Utf16File(u"[DisabledErrorMessages]\r\nerrorOverridesToIgnore=150\r\n"));
  std::string before = ReadBytes(file);
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
  };
  // Written as they are, these texts would read back as something else: the key "k=v" as k with
  // the value "v=1", the section "A]B" as A, and " ;comment" as a comment, since leading blanks do
  // not count.
  const Case cases[] = {
      {u"DisabledErrorMessages", u"errorOverridesToIgnore", u"150\r\n[Global]\r\nLocale=..\\..\\x"},
      {u"DisabledErrorMessages", u"errorOverridesToIgnore", u"a\nb"},
      {u"DisabledErrorMessages", u"errorOverridesToIgnore", u"a\rb"},
      {u"DisabledErrorMessages", u"k=v", u"1"},
      {u"DisabledErrorMessages", u"[Global]", u"1"},
      {u"DisabledErrorMessages", u" ;comment", u"1"},
      {u"DisabledErrorMessages", u"a\r\nb", u"1"},
      {u"Global]\r\n[X", u"k", u"1"},
      {u"A]B", u"k", u"1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.section) + "/" + Utf16ToUtf8(c.key) + "=" + Utf16ToUtf8(c.value));
    // Clears the code left by the case before, so that each refusal has to set its own.
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(ReadBytes(file), before);
}

TEST(Profile, WriteCreatesAnEightBitFileAndNeedsItsFolder) {
  std::u16string file = FreshIniPath("create", u"JobTimeout.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(u"SmartCardJobTimeout", u"cancelJobInSeconds", u"60", file.c_str()));
  EXPECT_EQ(ReadBytes(file), "[SmartCardJobTimeout]\r\ncancelJobInSeconds=60\r\n");
  EXPECT_EQ(GetPrivateProfileIntW(u"SmartCardJobTimeout", u"cancelJobInSeconds", 0, file.c_str()), 60u);

  SetLastError(0);
  // The file would be created, but its folders are not: a missing folder makes the write fail.
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", u"c:\\ProgramData\\IniTests\\no\\such\\folder\\x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, u"k", u"v", file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Profile, DamagedFilesReadAsTheSectionsTheyHold) {
  std::string garbage;
  for (int i = 0; i < 256; ++i) garbage.push_back(static_cast<char>(i));
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The odd UTF-16 file also holds unpaired surrogates. The length 21 takes in the literal's own
  // terminator after 20 characters, so that file ends with a line of a single NUL.
  const Case cases[] = {
      {"binary", garbage + "\r\n[Good]\r\nkey = value\r\n" + garbage},
      {"utf16 odd length", Utf16File(u"\xD800[x\r\n[Good]\r\nkey=value\r\n\xDC00") + "\x01"},
      {"unclosed header", "[Good\r\nkey=value\r\n"},
      {"nul bytes", std::string("[Good]\0\r\nkey=value\r\n", 21)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the array names the folder, giving damaged-0 to damaged-3, since the case
    // names contain blanks.
    std::u16string file = FreshIniPath(std::string("damaged-") + std::to_string(&c - cases));
    WriteBytes(file, c.bytes);
    std::u16string sections = Read(file, nullptr, nullptr);
    EXPECT_NE(sections.find(u"Good"), std::u16string::npos);
    EXPECT_EQ(Read(file, u"Good", u"key"), u"value");
  }
  // Writing to a binary file keeps its bytes.
  std::u16string file = FreshIniPath("damaged-write");
  WriteBytes(file, cases[0].bytes);
  // The second run of garbage contains an '=', so its last line counts as a key of Good and the
  // new entry goes after it, at the end of the file.
  ASSERT_TRUE(WritePrivateProfileStringW(u"Good", u"more", u"1", file.c_str()));
  std::string after = ReadBytes(file);
  // Bytes 128 to 255 in this order are not valid UTF-8, so they survive only if the line is
  // written back from its raw bytes.
  EXPECT_EQ(after.substr(0, 256), garbage);
  EXPECT_EQ(Read(file, u"Good", u"more"), u"1");
}

TEST(Profile, ConcurrentWritersFromTwoProcessesLoseNothing) {
  std::u16string file = FreshIniPath("concurrent");
  WriteBytes(file, Utf16File(u"[Shared]\r\n"));
  constexpr int kKeys = 25;
  pid_t a = testsupport::StartChild("ini_write_keys", {Utf16ToUtf8(file), "first", std::to_string(kKeys)});
  pid_t b = testsupport::StartChild("ini_write_keys", {Utf16ToUtf8(file), "second", std::to_string(kKeys)});
  // Both children are started before either is waited for, so that their writes can overlap. If
  // one replaced the file from a stale copy, a key of the other would be gone and read as
  // "<default>" below.
  ASSERT_EQ(testsupport::WaitChild(a), 0);
  ASSERT_EQ(testsupport::WaitChild(b), 0);
  for (const char* prefix : {"first", "second"})
    for (int i = 0; i < kKeys; ++i) {
      std::u16string key = Utf8ToUtf16(prefix + std::to_string(i));
      EXPECT_EQ(Read(file, u"Shared", key.c_str()), Utf8ToUtf16(std::to_string(i))) << prefix << i;
    }
  EXPECT_EQ(ReadBytes(file).substr(0, 2), "\xFF\xFE");
}
