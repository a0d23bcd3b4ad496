// The card archive's names and writing rules, the prefix document's name, the manifest, and the
// text routines.
#include "filters/MSRenderer/CardArchive.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "filters/MSRenderer/CardManifest.h"
#include "filters/MSRenderer/CardRecord.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// The cases sit on the edges of the split: the last of several dots, no dot, a dot that opens the
// name, and a dot in a folder. The last case shows that four digits are a minimum width: job
// 123456 and archive 10000 are written in full.
TEST(CardArchive, FileNamesAlwaysCarryTheJobAndArchiveNumbers) {
  const struct {
    const char* port;
    ULONG job, archive;
    const char* name;
  } cases[] = {
      {"c:\\cards\\card.xps", 12, 3, "c:\\cards\\card_job0012_0003.xps"},
      {"cards.new.zip", 1, 10, "cards.new_job0001_0010.zip"},
      {"nul", 1, 2, "nul_job0001_0002"},
      {".x", 5, 0, ".x_job0005_0000"},
      {"c:\\my.cards\\out", 2, 1, "c:\\my.cards\\out_job0002_0001"},
      {"card.zip", 123456, 10000, "card_job123456_10000.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeJobZipFileName(c.port, c.job, c.archive), c.name) << c.port;
  // A catch clause does not convert between integer types, so this passes because the throw casts
  // its code to HRESULT.
  EXPECT_THROW(MakeJobZipFileName("", 1, 1), HRESULT);
}

TEST(CardArchive, MembersAfterFinishingAndEmptyMembersAreRefused) {
  // The empty port name is accepted here because no file name is made for an archive in memory.
  JobZipArchive archive = CreateJobZipArchive(false, "", 1, 4);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive.number, 4u);
  const std::string png = "\x89PNG bytes";
  // Size zero is refused even with a valid pointer, which is also what stops an empty manifest
  // from being added.
  EXPECT_EQ(archive->AddMem(png.data(), 0, "Color.png"), E_INVALIDARG);
  EXPECT_EQ(archive->AddMem(nullptr, 5, "Color.png"), E_INVALIDARG);
  EXPECT_EQ(archive->AddMem(png.data(), static_cast<std::uint32_t>(png.size()), "Color.png"), S_OK);
  archive->Finalize();
  try {
    // A late member is reported by an exception, unlike the bad arguments above, which come back
    // as a result code.
    archive->AddMem("manifest.xml", "x");
    FAIL() << "added after finishing";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "zip already finalized!");
  }
  auto read = ZipArchive::OpenMemory(archive->ResultBytes().data(), archive->ResultSize());
  // One entry shows that neither the refused adds nor the late one left a member behind.
  ASSERT_EQ(read->List().size(), 1u);
  EXPECT_EQ(read->ReadEntry(read->List()[0].fileIndex), png);
}

// Unlike the archive's file name, this name drops the port's folders, so "..\..\evil.zip" comes
// out as a plain "evil" name. The copy number follows the archive number with at least two digits.
TEST(CardRecord, PrefixDocumentNamesUseThePortsOwnNameAndTheArchivesNumber) {
  const struct {
    const char16_t* port;
    ULONG job, archive, copy;
    const char16_t* name;
  } cases[] = {
      {u"card.xps", 12, 3, 1, u"card_job0012_0003_01.xps.prefix.xml"},
      {u"card.zip", 7, 0, 2, u"card_job0007_0000_02.zip.prefix.xml"},
      {u"c:\\cards\\card.zip", 7, 1, 1, u"card_job0007_0001_01.zip.prefix.xml"},
      {u"..\\..\\evil.zip", 7, 1, 1, u"evil_job0007_0001_01.zip.prefix.xml"},
      {u"cards", 1, 2, 3, u"cards_job0001_0002_03.prefix.xml"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MakePrefixDocumentName(c.port, c.job, c.archive, c.copy), c.name) << win32::Utf16ToUtf8(c.port);
  EXPECT_THROW(MakePrefixDocumentName(u"", 1, 1, 1), HRESULT);
}

TEST(CardManifest, ResolutionsInMemberOrderWithAFloorOf300ThenTheCardFacts) {
  SideManifestData manifest;
  // The entries are given as K, Color, K2 but expected as Color, K, K2, so the map's order
  // decides. The floor works on each edge by itself: 200 by 600 becomes 300 by 600.
  manifest.resolutions = {{"K.png", {200, 600}}, {"Color.png", {300, 300}}, {"K2.png", {300, 1200}}};
  manifest.embossTopping = true;
  manifest.duplexPrintEncodeSequence = 3;
  const std::string xml = JobManifest(manifest);
  // The expected text stops at the opening version element because its content depends on the
  // machine.
  const std::string expected =
      "<manifest><Color.png><ShortEdgeDPI>300</ShortEdgeDPI><LongEdgeDPI>300</LongEdgeDPI></Color.png>"
      "<K.png><ShortEdgeDPI>300</ShortEdgeDPI><LongEdgeDPI>600</LongEdgeDPI></K.png>"
      "<K2.png><ShortEdgeDPI>300</ShortEdgeDPI><LongEdgeDPI>1200</LongEdgeDPI></K2.png>"
      "<EmbossTopping>1</EmbossTopping><DuplexPrintEncodeSequence>3</DuplexPrintEncodeSequence><OSVersionInfoEx>";
  EXPECT_NE(xml.find(expected), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<?xml"), 0u) << xml;
  // The test program has no version block of the renderer: the file version is empty.
  EXPECT_TRUE(xml.find("</OSVersionInfoEx><FileVersion/></manifest>") != std::string::npos ||
              xml.find("</OSVersionInfoEx><FileVersion></FileVersion></manifest>") != std::string::npos)
      << xml;

  // Default settings still write both card facts, as zeros, and no resolution elements.
  const std::string third = JobManifest(SideManifestData{});
  EXPECT_NE(
      third.find("<manifest><EmbossTopping>0</EmbossTopping><DuplexPrintEncodeSequence>0</DuplexPrintEncodeSequence>"),
      std::string::npos)
      << third;
}

}  // namespace
