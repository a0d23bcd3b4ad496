/*
 * Checks how a zip archive in memory becomes the panel array of a job, and which archives are
 * refused. The tests build a package with the cardstream helpers, read it through ReadPackage,
 * which owns the resulting panels, and compare kinds, resolutions, sides and bytes with what the
 * manifest gives. PanelKindFromName, ParseEmbossDocument and PanelBaseName are also called
 * directly. Where a trace is checked, the capture has to exist before the call that writes it.
 */
#include "CardPackage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardStream.h"
#include "trace/TraceCapture.h"
#include "win32/WideText.h"

using cardstream::PackageMember;

namespace {

// LongEdgeDPI 1200, topping 1 and sequence 2 differ from the defaults 300, false and 0, so a value
// that was not taken shows up; the unequal edges also reveal a swap of the two.
const std::string kManifest =
    "<manifest><K.png><ShortEdgeDPI>300</ShortEdgeDPI><LongEdgeDPI>1200</LongEdgeDPI></K.png>"
    "<EmbossTopping>1</EmbossTopping><DuplexPrintEncodeSequence>2</DuplexPrintEncodeSequence></manifest>";

// The panels read, freed at the end of the test.
struct ReadPackage {
  // Owns the panels the read allocates, so a ReadPackage must not be copied: both copies would
  // free the same array.
  CardSideJob job;
  bool ok = false;
  ReadPackage(const std::string& zip, std::uint8_t side = 0, CardPackageReadOptions options = {}) {
    // The panels get buffers of their own, so the archive only has to last until the constructor
    // returns.
    ok = ReadCardPackageData(zip.data(), zip.size(), job, side, options);
  }
  ~ReadPackage() { FreeCardPanels(job); }
  // Gives the first panel of the kind in array order, null when there is none; of K.png and
  // K_back.png only the earlier one can be reached this way.
  const CardPanel* Find(std::int32_t kind) const {
    for (int i = 0; i < job.panelCount; ++i)
      if (job.panels[i].kind == kind) return &job.panels[i];
    return nullptr;
  }
};

}  // namespace

TEST(CardPackage, PanelKindsByName) {
  struct Case {
    const char16_t* name;
    std::int32_t kind;
  };
  // Some names contain the word of another kind, so the order of matching matters: Topcoat2.png
  // (6) also contains "Topcoat" (3), and SecondaryMagStripe.xml (8) also contains "MagStripe" (5).
  // The longer word has to win.
  const Case cases[] = {
      {u"Color.png", 0},        {u"K.png", 2},         {u"K5.png", 2},
      {u"K_back.png", 2},       {u"Topcoat2.png", 6},  {u"Topcoat.png", 3},
      {u"UV.png", 4},           {u"MagStripe.xml", 5}, {u"SecondaryMagStripe.xml", 8},
      {u"Emboss.xml", 7},       {u"Cloak_1.jpg", 14},  {u"RewriteErase.png", 9},
      {u"RewriteData.png", 10}, {u"Primer.png", 11},   {u"Inhibitor.png", 12},
      {u"Peeloff.png", 13},     {u"HeatSeal.png", 16}, {u"data.bin", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(PanelKindFromName(c.name), c.kind) << win32::Utf16ToUtf8(c.name);
  // The loop has already passed data.bin; it is passed again with a capture in place to see the
  // error trace.
  trace::TraceCapture capture;
  PanelKindFromName(u"data.bin");
  EXPECT_TRUE(capture.HasError());
}

TEST(CardPackage, PanelsWithTheirManifestValues) {
  const std::string png = cardstream::PanelPng(8, 8);
  const std::string zip = cardstream::BuildCardPackage({{"Color.png", png},
                                                        {"K.png", png},
                                                        {"K_back.png", png},
                                                        {"UV.png", png},
                                                        {"MagStripe.xml", cardstream::MagStripeXml("%B1^X?")},
                                                        {"manifest.xml", kManifest}});
  for (std::uint8_t side : {0, 1}) {
    ReadPackage p(zip, side);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.job.panelCount, 5);
    struct Expect {
      std::int32_t kind, x, y, side;
    };
    // The side argument counts from 0 and the panel's side from 1, so 0 gives 1 and 1 gives 2.
    // MagStripe.xml is expected on 2 either way.
    const std::int32_t own = side == 1 ? 2 : 1;
    // Panels keep the archive's order, and manifest.xml gives none, hence five from six files.
    // Color.png and UV.png have no manifest element and get 300 x 300; K_back.png has none either,
    // but starts with "K" and takes the 300 x 1200 of K.png.
    const Expect expected[] = {
        {0, 300, 300, own}, {2, 300, 1200, own}, {2, 300, 1200, own}, {4, 300, 300, own}, {5, 300, 300, 2}};
    for (int i = 0; i < 5; ++i) {
      const CardPanel& panel = p.job.panels[i];
      EXPECT_EQ(panel.kind, expected[i].kind) << i;
      EXPECT_EQ(panel.resolutionX, expected[i].x) << i;
      EXPECT_EQ(panel.resolutionY, expected[i].y) << i;
      EXPECT_EQ(panel.side, expected[i].side) << i;
      EXPECT_EQ(panel.duplexSequence, 2) << i;
      EXPECT_EQ(panel.filePath, nullptr);
    }
    EXPECT_EQ(std::string(p.job.panels[0].data, p.job.panels[0].size), png);
  }
}

TEST(CardPackage, EmbossAndIndentPanels) {
  const std::string emboss =
      "<?xml version=\"1.0\"?><Emboss><Line><horz>120</horz><stringData>JOHN DOE</stringData>"
      "</Line></Emboss>";
  const std::string zip = cardstream::BuildCardPackage(
      {{"Emboss.xml", emboss}, {"SecondaryMagStripe.xml", "<x/>"}, {"manifest.xml", kManifest}});
  {
    ReadPackage p(zip, 1);
    ASSERT_TRUE(p.ok);
    const CardPanel* panel = p.Find(PanelEmboss);
    ASSERT_NE(panel, nullptr);
    // An emboss panel carries the manifest's topping flag, has resolution 0 and keeps its document
    // unchanged.
    EXPECT_EQ(panel->embossValue, 1);
    EXPECT_EQ(panel->resolutionX, 0);
    EXPECT_EQ(std::string(panel->data, panel->size), emboss);
    ASSERT_NE(p.Find(PanelSecondaryMagStripe), nullptr);
    // Stays 1 although the package is read as the back.
    EXPECT_EQ(p.Find(PanelSecondaryMagStripe)->side, 1);
  }
  {
    ReadPackage p(zip, 0, {true, {}});
    ASSERT_TRUE(p.ok);
    const CardPanel* panel = p.Find(PanelIndent);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->indentValue, 120);
    // The size counts only the eight characters of the text, while the buffer goes on with a
    // terminating zero, which the next check relies on when it reads a C string.
    EXPECT_EQ(panel->size, 8);
    EXPECT_EQ(std::string(panel->data), "JOHN DOE");
    // The manifest sets EmbossTopping to 1, but the flag does not go to an indent panel.
    EXPECT_EQ(panel->embossValue, 0);
  }
  // The document is read from its root element, with or without a declaration; one that gives no
  // text makes the package unreadable rather than sending the document as indent text.
  struct Case {
    std::string document;
    bool ok;
    std::int32_t horz;
  };
  // The number has to be valid as a whole: 99999999999 is above the 32-bit maximum of 2147483647
  // and 12x has a letter left over, so both give 0 and still succeed. Without "stringData" the
  // parse fails, yet horz is already set to 5.
  const Case cases[] = {
      {"<Emboss><Line><horz>-7</horz><stringData>A</stringData></Line></Emboss>", true, -7},
      {"<Emboss><Line><horz>99999999999</horz><stringData>A</stringData></Line></Emboss>", true, 0},
      {"<Emboss><Line><horz>12x</horz><stringData>A</stringData></Line></Emboss>", true, 0},
      {"<Emboss><Line><stringData>A</stringData></Line></Emboss>", true, 0},
      {"<Emboss><Line><horz>5</horz></Line></Emboss>", false, 5},
      {"<Emboss/>", false, 0},
      {"<Emboss><Line>", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so an expected 0 proves that horz was written.
    std::int32_t horz = 1;
    std::string text;
    EXPECT_EQ(ParseEmbossDocument(c.document.data(), c.document.size(), horz, text), c.ok) << c.document;
    EXPECT_EQ(horz, c.horz) << c.document;
    const std::string bad = cardstream::BuildCardPackage({{"Emboss.xml", c.document}, {"manifest.xml", kManifest}});
    ReadPackage p(bad, 0, {true, {}});
    EXPECT_EQ(p.ok, c.ok) << c.document;
  }
}

TEST(CardPackage, ManifestDefaultsAndFallbacks) {
  const std::string png = cardstream::PanelPng(4, 4);
  // No resolutions at all: 300 x 300; a "K" name without its own element takes "K.png"'s.
  const std::string plain = cardstream::BuildCardPackage(
      {{"Color.png", png}, {"K2.png", png}, {"manifest.xml", "<manifest><Color.png/></manifest>"}});
  // Color.png has an element without resolutions, and K2.png falls back to a K.png that this
  // manifest lacks, so both end at 300.
  ReadPackage p(plain);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.job.panelCount, 2);
  EXPECT_EQ(p.job.panels[0].resolutionX, 300);
  EXPECT_EQ(p.job.panels[1].resolutionY, 300);
  EXPECT_EQ(p.job.panels[0].duplexSequence, 0);

  const std::string fallback = cardstream::BuildCardPackage(
      {{"K2.png", png},
       {"manifest.xml", cardstream::ManifestXml({{"K.png", 600, 1200}, {"Color.png", 300, 600}}, false, 7)}});
  ReadPackage f(fallback);
  ASSERT_TRUE(f.ok);
  // K2.png takes 600 and 1200 from K.png; the 300 and 600 of Color.png must not be picked up.
  EXPECT_EQ(f.job.panels[0].resolutionX, 600);
  EXPECT_EQ(f.job.panels[0].resolutionY, 1200);
  EXPECT_EQ(f.job.panels[0].duplexSequence, 7);
}

TEST(CardPackage, UnreadablePackagesAreRefused) {
  const std::string png = cardstream::PanelPng(4, 4);
  const std::string good = cardstream::SimplePackage({"K.png"});
  std::string corrupt = good;
  // A zip keeps its central directory at the end, so the first half alone cannot be opened.
  corrupt.resize(corrupt.size() / 2);

  struct Case {
    std::string name;
    std::string zip;
    std::string traced;
  };
  // "Manifest.XML" counts as a second manifest because letter case is ignored. In the last case
  // K.png precedes the broken manifest, and still no panel may remain.
  const Case cases[] = {
      {"corrupt", corrupt, "mz_zip_reader_init_mem() failed!"},
      {"not a zip", "PK nothing", "mz_zip_reader_init_mem() failed!"},
      {"no manifest", cardstream::BuildCardPackage({{"K.png", png}}), "manifests"},
      {"two manifests", cardstream::BuildCardPackage({{"manifest.xml", kManifest}, {"Manifest.XML", kManifest}}),
       "manifests"},
      {"bad manifest", cardstream::BuildCardPackage({{"K.png", png}, {"manifest.xml", "<manifest><K.png>"}}),
       "not well formed"},
  };
  for (const Case& c : cases) {
    trace::TraceCapture capture;
    ReadPackage p(c.zip);
    EXPECT_FALSE(p.ok) << c.name;
    EXPECT_EQ(p.job.panels, nullptr) << c.name;
    EXPECT_EQ(p.job.panelCount, 0) << c.name;
    EXPECT_TRUE(capture.Contains(c.traced)) << c.name;
  }
  ReadPackage ok(good);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.job.panelCount, 1);
}

TEST(CardPackage, AHugeDeclaredEntryIsRefusedBeforeAnythingIsAllocated) {
  // An entry that claims 4 GiB: the size fields of the stored archive are
  // rewritten, as a hostile package would carry them.
  std::string zip = cardstream::BuildCardPackage({{"K.png", std::string(64, 'k')}, {"manifest.xml", kManifest}});
  // The first hit of each signature belongs to K.png, the first entry.
  const std::size_t local = zip.find("PK\x03\x04");
  const std::size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  // 0xFFFFFFF0 (0xFFFFFFFF would announce a zip64 record).
  const unsigned char size[4] = {0xF0, 0xFF, 0xFF, 0xFF};
  // The uncompressed size is a little-endian 32-bit field at offset 22 of the local header and
  // offset 24 of the central record; both are set so that they agree. F0 FF FF FF reads as
  // 4294967280, far above kMaxPanelFileSize (67108864).
  for (int i = 0; i < 4; ++i) zip[local + 22 + i] = zip[central + 24 + i] = static_cast<char>(size[i]);
  trace::TraceCapture capture;
  ReadPackage p(zip);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.job.panels, nullptr);
  EXPECT_TRUE(capture.Contains("claims 4294967280 bytes"));
}

TEST(CardPackage, DumpNamesKeepOnlyTheBaseName) {
  struct Case {
    std::string name, base;
  };
  for (const Case& c : {Case{"K.png", "K.png"}, Case{"../x.png", "x.png"}, Case{"..\\..\\evil.png", "evil.png"},
                        Case{"a/b/", "panel"}, Case{"..", "panel"}, Case{"dir/..", "panel"}})
    EXPECT_EQ(PanelBaseName(c.name), c.base) << c.name;

  // Every panel file goes to the dump before it is filled in, under its own name.
  std::vector<std::string> dumped;
  const std::string png = cardstream::PanelPng(4, 4);
  const std::string zip =
      cardstream::BuildCardPackage({{"K.png", png}, {"../x.png", png}, {"manifest.xml", kManifest}});
  // The callback gets the name as the archive has it, "../x.png" included; shortening it with
  // PanelBaseName is left to the callback. It runs inside the constructor, so the list is complete
  // afterwards.
  ReadPackage p(zip, 0, {false, [&](const std::string& name, const char*, std::uint32_t) { dumped.push_back(name); }});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(dumped, (std::vector<std::string>{"K.png", "../x.png"}));
}
