/*
 * Checks how InfFile turns setup information text into entries, models and a resolved driver
 * install, using small texts written in the tests and fixture files on disk. Most tests go through
 * Parsed and then compare what the queries return; the test for malformed text calls
 * InfFile::Parse itself because it needs the failure and its message. Value lists are flattened
 * into one string, so a single comparison covers the values, their number and their order. Table
 * rows are named with SCOPED_TRACE, so a failure tells which row broke.
 */
#include "system/InfFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testsupport/TestRoot.h"
#include "win32/WideText.h"

namespace {

using sys::InfFile;

// Puts the mark FF FE first and then each UTF-16 unit with its low byte first: U+00E9 becomes E9
// 00, and "[" becomes 5B 00.
std::string Utf16Le(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : win32::Utf8ToUtf16(utf8)) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// Binary mode keeps line ends and the byte order mark as they are on disk. A file that cannot be
// opened gives an empty string and no failure here; it shows up in the expectations of the test
// that asked for it.
std::string ReadFixture(const std::string& relative) {
  std::ifstream in(testsupport::SourceFolder() + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses EXPECT_TRUE because the ASSERT macros cannot be used in a function that returns a value.
// After a failed parse the test therefore goes on with whatever inf holds.
InfFile Parsed(const std::string& bytes) {
  InfFile inf;
  std::string error;
  EXPECT_TRUE(InfFile::Parse(bytes, inf, error)) << error;
  return inf;
}

// An empty list gives an empty string. The separator goes in once out holds text, so a, b, c
// becomes "a|b|c" with none at the front.
std::string Joined(const std::vector<std::u16string>& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : "|") + win32::Utf16ToUtf8(v);
  return out;
}

}  // namespace

// One entry read from a small file: the values as an install reads them.
TEST(InfFile, ReadsEntriesAsSetupDoes) {
  struct Case {
    const char* name;
    // A std::string because the UTF-16 row holds zero bytes, at which a plain char pointer would
    // end the text.
    std::string text;
    const char* values;  // of [S] key "k", joined with "|"
  } cases[] = {
      {"plain values", "[S]\nk = a, b ,c\n", "a|b|c"},
      {"comment after the values", "[S]\nk=a ; b, c\n", "a"},
      {"quoted text keeps commas, semicolons and blanks", "[S]\nk=\" a, b ; c \",d\n", " a, b ; c |d"},
      {"doubled quote is one quote", "[S]\nk=\"say \"\"hi\"\"\"\n", "say \"hi\""},
      {"continuation joins the next line", "[S]\nk=a, \\\n  b\n", "a|b"},
      {"strings replaced, case ignored", "[S]\nk=%NAME%-x\n[Strings]\nname=\"Card, Printer\"\n", "Card, Printer-x"},
      {"%% is one percent", "[S]\nk=100%%\n", "100%"},
      {"CRLF line ends", "[S]\r\nk=a\r\n", "a"},
      {"section and key names ignore case", "[s]\nK=a\n", "a"},
      {"sections of one name are one section", "[S]\nx=1\n[T]\n[s]\nk=2\n", "2"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF[S]\nk=\xC3\xA9t\xC3\xA9\n", "\xC3\xA9t\xC3\xA9"},
      {"UTF-16LE with its mark", Utf16Le("[S]\r\nk=\xC3\xA9t\xC3\xA9, b\r\n"), "\xC3\xA9t\xC3\xA9|b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InfFile inf = Parsed(c.text);
    // Asks for "S" and "k" in each row, including the one that writes them as [s] and K, so that
    // row passes only if both lookups ignore case.
    EXPECT_EQ(Joined(inf.Values(u"S", u"k")), c.values);
  }
}

TEST(InfFile, RefusesMalformedTextSayingWhere) {
  struct Case {
    const char* name;
    // The odd UTF-16 row gives its length, 5, explicitly: two bytes of mark and three of text,
    // with a zero byte among them that would otherwise end the string early.
    std::string text;
    const char* message;
  } cases[] = {
      {"section not closed", "[S]\nk=a\n[Broken\n", "line 3: the section name is not closed"},
      {"open quote", "[S]\nk=\"a\n", "line 2: a quoted text is not closed"},
      {"entry before any section", "k=a\n[S]\n", "line 1: text outside a section"},
      {"string not defined", "[S]\nk=%Missing%\n", "line 2: %Missing% is not defined in [Strings]"},
      {"odd UTF-16", std::string("\xFF\xFE[\0S", 5), "odd number of bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InfFile inf;
    std::string error;
    EXPECT_FALSE(InfFile::Parse(c.text, inf, error));
    // Searches for a part of the message, so wording around that part may change without breaking
    // the row.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// The package fixture: its decorated models section replaces the plain one, and its install
// section resolves into files with their destinations and package folders, registry values,
// driver files and the monitor.
TEST(InfFile, ResolvesAModelsDriverInstall) {
  const InfFile inf = Parsed(ReadFixture("platform/system/testdata/package/card.inf"));
  EXPECT_EQ(win32::Utf16ToUtf8(inf.Class()), "Printer");
  const std::vector<sys::InfModel> models = inf.Models();
  // ASSERT rather than EXPECT, since models[0] is read next and an empty list would make that
  // undefined.
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(win32::Utf16ToUtf8(models[0].manufacturer), "Maker");
  EXPECT_EQ(win32::Utf16ToUtf8(models[0].name), "Card Printer");
  EXPECT_EQ(Joined(models[0].hardwareIds), "USBPRINT\\MakerCard1");
  EXPECT_FALSE(inf.FindModel(u"Old Card Printer"));

  // Asks in lower case for the model whose name was just read as "Card Printer", so this also
  // covers the comparison without regard to case.
  const auto model = inf.FindModel(u"card printer");
  ASSERT_TRUE(model);
  sys::InfDriverInstall install;
  std::string error;
  ASSERT_TRUE(inf.DriverInstall(*model, install, error)) << error;
  // Writes each file as folder/source>directory id:target.
  // "/testpipeline.xml>66000:cardPipelineConfig.xml" thus has no package folder and gets a new
  // name when copied, while "AMD64/cardmon.dll" comes from a subfolder and keeps its name.
  std::string files;
  for (const sys::InfCopyFile& f : install.files)
    files += win32::Utf16ToUtf8(f.sourceFolder) + "/" + win32::Utf16ToUtf8(f.source) + ">" +
             std::to_string(f.directoryId) + ":" + win32::Utf16ToUtf8(f.target) + " ";
  EXPECT_EQ(files,
            "/testpipeline.xml>66000:cardPipelineConfig.xml /card.gpd>66000:card.gpd /cardui.dll>66000:cardui.dll "
            "AMD64/cardmon.dll>66000:cardmon.dll ");
  EXPECT_EQ(win32::Utf16ToUtf8(install.dataFile), "card.gpd");
  EXPECT_EQ(win32::Utf16ToUtf8(install.configFile), "cardui.dll");
  EXPECT_EQ(win32::Utf16ToUtf8(install.monitorName), "Card Language Monitor");
  EXPECT_EQ(win32::Utf16ToUtf8(install.monitorModule), "cardmon.dll");
  ASSERT_EQ(install.registry.size(), 2u);
  EXPECT_EQ(win32::Utf16ToUtf8(install.registry[1].key), "SOFTWARE\\Maker\\Card");
  EXPECT_EQ(install.registry[1].flags, 0x00010001u);
  // The data of a registry line stays text in InfRegValue, so a number is compared here as "7".
  EXPECT_EQ(Joined(install.registry[1].data), "7");
  // PackageFiles joins folder and name with a backslash; the slash in the string compared above
  // comes from this test, not from InfFile.
  EXPECT_EQ(Joined(inf.PackageFiles()), "testpipeline.xml|card.gpd|cardui.dll|AMD64\\cardmon.dll");
}

TEST(InfFile, RefusesAnInstallSectionThatCannotBeResolved) {
  // Complete up to the model P with its install section INST. Each row only adds what follows, so
  // parsing and FindModel succeed and the failure has to come from DriverInstall.
  const std::string head = "[Version]\nClass=Printer\n[Manufacturer]\nM=M\n[M]\n\"P\"=INST\n";
  struct Case {
    const char* name;
    std::string rest;
    const char* message;
  } cases[] = {
      {"install section missing", "", "the install section INST of the model P is missing"},
      {"copy section missing", "[INST]\nCopyFiles=NONE\n", "the copy section NONE is missing"},
      {"no destination", "[INST]\nCopyFiles=F\n[F]\na.dll\n", "no destination for the files of F"},
      {"unknown directory id", "[INST]\nCopyFiles=F\n[F]\na.dll\n[DestinationDirs]\nF=13\n",
       "the directory id 13 is not one of"},
      {"registry root not supported", "[INST]\nAddReg=R\n[R]\nHKR,,Name,0,x\n", "the registry root HKR"},
      {"registry flags not a number", "[INST]\nAddReg=R\n[R]\nHKLM,K,Name,zz,x\n", "the registry flags zz"},
      {"registry type not supported", "[INST]\nAddReg=R\n[R]\nHKLM,K,Name,1,00\n", "has a type or data"},
      {"registry number not a number", "[INST]\nAddReg=R\n[R]\nHKLM,K,Name,0x10001,many\n", "has a type or data"},
      {"monitor without module", "[INST]\nLanguageMonitor=Mon\n", "LanguageMonitor needs a name and a module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InfFile inf = Parsed(head + c.rest);
    const auto model = inf.FindModel(u"P");
    ASSERT_TRUE(model);
    sys::InfDriverInstall install;
    std::string error;
    EXPECT_FALSE(inf.DriverInstall(*model, install, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// The medium's packages as the installers look for them.
TEST(InfFile, ReadsTheMediumsPackages) {
  const InfFile printer = Parsed(ReadFixture("src/DriverInstall/medium/network/vlq07drv.inf"));
  EXPECT_EQ(win32::Utf16ToUtf8(printer.Class()), "Printer");
  const auto model = printer.FindModel(u"Orvanta");
  ASSERT_TRUE(model);
  EXPECT_EQ(win32::Utf16ToUtf8(model->manufacturer), "Corvexa");
  EXPECT_EQ(win32::Utf16ToUtf8(model->installSection), "INSTALL_VLQ_WIN10");

  const InfFile usb = Parsed(ReadFixture("src/DriverInstall/medium/USB/Windows10/vlq07usbdrv.inf"));
  EXPECT_EQ(win32::Utf16ToUtf8(usb.Class()), "Net");
  std::string ids;
  // Ids within one model would be joined with "|" and models are separated by a blank. The
  // expected string holds only blanks, so it also requires one hardware id per model, in the order
  // of the model lines.
  for (const sys::InfModel& m : usb.Models()) {
    EXPECT_EQ(win32::Utf16ToUtf8(m.name), "Orvanta High Speed USB Connection");
    ids += Joined(m.hardwareIds) + " ";
  }
  EXPECT_EQ(ids,
            "USB\\VID_2B4C&PID_0300 USB\\VID_2B4C&PID_0301 USB\\VID_2B4C&PID_0302 USB\\VID_2B4C&PID_0303 "
            "USB\\VID_2B4C&PID_0304 ");
}
