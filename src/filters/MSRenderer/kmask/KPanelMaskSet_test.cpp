/*
 * Checks black-panel masking from the configuration file to the finished copies. Random panels are
 * encoded as PNG, masked through KPanelMaskSet or ApplyMaskToPanel, and decoded again, so that the
 * copies can be added up and compared with the panel. The configuration tests write KMask.INI
 * under the test's machine root and run PrepareKPanelMasks on a new set, with a manual clock where
 * the tick parity matters. Their fixture deletes the file and the bitmaps folder after each test,
 * so that no settings leak into the next one.
 */
#include "filters/MSRenderer/kmask/KPanelMaskSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/files/ConfigFile.h"
#include "filters/MSRenderer/kmask/MaskImages.h"
#include "filters/MSRenderer/kmask/MaskPanels_testhelper.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"

namespace {

using masktest::BlackRows;

// The size of the built-in masks, as ShapesAndTheBackFiveSet checks, so panels of this size are
// masked without scaling.
constexpr int kWidth = 638, kHeight = 1013;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same panel on each
// run; about three pixels in four are black.
BlackRows RandomPanel(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  BlackRows rows(height, std::vector<bool>(width));
  for (auto& row : rows)
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = random() % 4 != 0;  // mostly black
  return rows;
}

// Every copy keeps only black pixels of the panel, none keeps all of them, and together they
// give back the panel exactly. Returns how many pixels more than one copy keeps.
int ExpectCopiesRebuildThePanel(const BlackRows& panel, const std::vector<std::string>& copies) {
  // Counts surplus keeps: a pixel that three copies hold adds two.
  int twice = 0;
  BlackRows together(panel.size(), std::vector<bool>(panel[0].size()));
  for (const std::string& copy : copies) {
    EXPECT_FALSE(copy.empty());
    // The EXPECT macros do not stop the function, and the ASSERT macros need a void one, so each
    // check that guards later code is followed by its own return.
    if (copy.empty()) return -1;
    const BlackRows black = masktest::Black(copy);
    EXPECT_EQ(black.size(), panel.size());
    EXPECT_EQ(black[0].size(), panel[0].size());
    // The loops below index both images by the panel's size, so a copy of another size must not
    // reach them.
    if (black.size() != panel.size() || black[0].size() != panel[0].size()) return -1;
    bool holdsAll = true;
    for (std::size_t y = 0; y < panel.size(); ++y)
      for (std::size_t x = 0; x < panel[y].size(); ++x) {
        // Stops at the first stray pixel; a wrong mask could otherwise report hundreds of
        // thousands of failures.
        if (black[y][x] && !panel[y][x]) {
          ADD_FAILURE() << "a black pixel the panel does not have at " << x << "," << y;
          return -1;
        }
        // Must run before the pixel is added to the union below, or each kept pixel would count as
        // a duplicate.
        if (black[y][x] && together[y][x]) ++twice;
        if (black[y][x]) together[y][x] = true;
        if (panel[y][x] && !black[y][x]) holdsAll = false;
      }
    // Needs a panel with some black in it: on an all-white panel the flag would stay true for each
    // copy.
    EXPECT_FALSE(holdsAll) << "a copy holds the whole panel";
  }
  // Stray pixels were refused above, so a difference here means black pixels that no copy kept.
  EXPECT_TRUE(together == panel);
  return twice;
}

TEST(BuiltInMasks, EverySetDividesThePanel) {
  const BlackRows panel = RandomPanel(kWidth, kHeight, 7);
  const std::string png = masktest::OneBitPng(panel);
  for (std::uint32_t back : {0u, 1u})
    for (std::int16_t count : {std::int16_t{2}, std::int16_t{3}, std::int16_t{5}}) {
      SCOPED_TRACE(testing::Message() << "back " << back << ", " << count << " masks");
      KPanelMaskSet set;
      // The fields are set directly instead of through PrepareKPanelMasks, so neither KMask.INI
      // nor the clock plays a part.
      set.backVariant = back;
      set.maskCount = count;
      set.BuildMaskedPanels(png);
      ASSERT_EQ(set.maskedPanels.size(), static_cast<std::size_t>(count));
      const int twice = ExpectCopiesRebuildThePanel(panel, set.maskedPanels);
      // The two- and three-mask back sets split the card exactly; the others overlap a little.
      if (back == 1 && count != 5)
        EXPECT_EQ(twice, 0);
      else
        EXPECT_GT(twice, 0);
    }
}

TEST(BuiltInMasks, ShapesAndTheBackFiveSet) {
  // The same twenty numbers that InternalResourceNumbers expects for the front and back names.
  for (unsigned id : {103u, 104u, 105u, 107u, 108u, 109u, 110u, 111u, 112u, 113u,
                      121u, 122u, 123u, 125u, 126u, 127u, 128u, 130u, 131u, 132u}) {
    const std::string mask = LoadPngResource(id);
    ASSERT_FALSE(mask.empty()) << id;
    WicUtil imaging;
    CComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(DecodePngBitmap(imaging.Factory(), mask, bitmap), GUID_WICPixelFormat1bppIndexed) << id;
    UINT width = 0, height = 0;
    bitmap->GetSize(&width, &height);
    EXPECT_EQ(width, 638u);
    EXPECT_EQ(height, 1013u);
  }
  // A gap in the numbering: a missing resource gives an empty string and no exception.
  EXPECT_EQ(LoadPngResource(106), "");
  // Three masks of the back five-set are byte for byte masks of the front one, at other positions:
  // back masks 1, 2 and 5 equal front masks 5, 1 and 4.
  EXPECT_EQ(LoadPngResource(127), LoadPngResource(111));
  EXPECT_EQ(LoadPngResource(128), LoadPngResource(107));
  EXPECT_EQ(LoadPngResource(132), LoadPngResource(110));
}

TEST(KPanelMaskSet, InternalResourceNumbers) {
  // The back numbers do not run in name order: 122 is the first mask of three and stands between
  // the two masks of the pair. A 0 is expected for names without a built-in mask, such as an "Ext"
  // name or a sixth of five.
  const struct {
    const char16_t* name;
    unsigned front, back;
  } cases[] = {
      {u"Int01of02", 112, 121}, {u"Int02of02", 113, 123}, {u"Int01of03", 103, 122}, {u"Int02of03", 104, 125},
      {u"Int03of03", 105, 126}, {u"Int01of05", 107, 127}, {u"Int02of05", 108, 128}, {u"Int03of05", 109, 130},
      {u"Int04of05", 110, 131}, {u"Int05of05", 111, 132}, {u"Ext01of02", 0, 0},     {u"Int06of05", 0, 0},
  };
  KPanelMaskSet front, back;
  back.backVariant = 1;
  for (const auto& c : cases) {
    EXPECT_EQ(front.InternalMaskResourceId(c.name), c.front);
    EXPECT_EQ(back.InternalMaskResourceId(c.name), c.back);
  }
}

// ShuffleMaskedPanels applies a fixed order for each count: a pair leaves as 2, 1, a set of three
// as 3, 1, 2, and a set of five as 5, 1, 4, 2, 3. The expected resources are the masks in that
// order.
TEST(KPanelMaskSet, CopiesLeaveInTheFixedOrder) {
  const std::string panel = masktest::OneBitPng(RandomPanel(kWidth, kHeight, 3));
  const struct {
    std::uint32_t back;
    std::int16_t count;
    std::vector<unsigned> resources;  // in the order the copies leave
  } cases[] = {
      {0, 2, {113, 112}},
      {1, 3, {126, 122, 125}},
      {0, 5, {111, 107, 110, 108, 109}},
  };
  for (const auto& c : cases) {
    KPanelMaskSet set;
    set.backVariant = c.back;
    set.maskCount = c.count;
    set.BuildMaskedPanels(panel);
    set.ShuffleMaskedPanels();
    ASSERT_EQ(set.maskedPanels.size(), c.resources.size());
    for (std::size_t i = 0; i < c.resources.size(); ++i)
      EXPECT_EQ(set.GetMaskedPanel(i), ApplyMaskToPanel(panel, LoadPngResource(c.resources[i]))) << c.count << " " << i;
    // An index one past the last copy gives an empty string.
    EXPECT_EQ(set.GetMaskedPanel(c.resources.size()), "");
  }
  // No set of four exists, so nothing is built; PrepareKPanelMasks itself picks only 2, 3 or 5.
  KPanelMaskSet four;
  four.maskCount = 4;
  four.BuildMaskedPanels(panel);
  EXPECT_TRUE(four.maskedPanels.empty());
}

TEST(ApplyMaskToPanel, GrayAndOneBitPanels) {
  // Left half of the mask black (kept), right half white.
  BlackRows maskRows(4, std::vector<bool>(16));
  for (auto& row : maskRows)
    for (int x = 0; x < 8; ++x) row[x] = true;
  const std::string mask = masktest::OneBitPng(maskRows);
  // Gray 40 lies below the limit of 128 in masktest::Black and reads as black, so the right half
  // passes only if the merge really turned it white.
  const std::string gray = masktest::GrayPng(std::vector<std::vector<BYTE>>(4, std::vector<BYTE>(16, 40)));
  const BlackRows grayResult = masktest::Black(ApplyMaskToPanel(gray, mask));
  for (int x = 0; x < 16; ++x) EXPECT_EQ(grayResult[2][x], x < 8) << x;
  const std::string oneBit = masktest::OneBitPng(BlackRows(4, std::vector<bool>(16, true)));
  // On an all-black panel the result must be the mask itself.
  EXPECT_TRUE(masktest::Black(ApplyMaskToPanel(oneBit, mask)) == maskRows);
  // The two inputs fail differently: a panel that does not decode throws its HRESULT, while a bad
  // mask gives an empty result.
  EXPECT_THROW(ApplyMaskToPanel("not a png", mask), HRESULT);
  EXPECT_EQ(ApplyMaskToPanel(oneBit, "not a png"), "");
}

TEST(ApplyMaskToPanel, MasksScaleToA600DpiPanel) {
  // Twice the mask size in both directions, so each mask pixel covers a block of 2 x 2 panel
  // pixels. The copies must still add up to the panel after scaling.
  const BlackRows panel = RandomPanel(1276, 2026, 11);
  const std::string png = masktest::OneBitPng(panel, 600);
  KPanelMaskSet set;
  set.maskCount = 3;
  set.BuildMaskedPanels(png);
  ExpectCopiesRebuildThePanel(panel, set.maskedPanels);
}

// KMask.INI in the test's machine root, the bitmaps folder beside it, and the clock's tick.
class KMaskIni : public ::testing::Test {
 protected:
  // Replaces the whole file, so a second call in one test keeps no key from the first.
  void Write(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  void TearDown() override {
    // Neither removal fails when its target does not exist, which NoFileMasksNothing relies on.
    std::filesystem::remove(path);
    std::filesystem::remove_all(bitmaps);
  }
  // Starts from a new set on each call, so flags from an earlier call cannot hide a value that was
  // not set.
  KPanelMaskSet Prepare(int& result, bool retransfer = false, const std::u16string& record = u"",
                        std::uint16_t hopper = 0, std::int32_t side = 0) {
    KPanelMaskSet set;
    result = set.PrepareKPanelMasks(retransfer, record, hopper, side);
    return set;
  }
  // Must be declared before the bitmaps member, which is initialised from it.
  const std::string path = win32::MapPath(GetConfigFilePath(CONFIG_FILE_KMASK));
  const std::string bitmaps = std::filesystem::path(path).parent_path() / "bitmaps";
};

TEST_F(KMaskIni, NoFileMasksNothing) {
  // Without the file even a retransfer printer gets result 0, since ReadKMaskIni returns before it
  // looks at the printer type. The maximum of 3 is then the value the set was created with.
  for (bool retransfer : {false, true}) {
    int result = -1;
    const KPanelMaskSet set = Prepare(result, retransfer, u"", 0, 1);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(set.applyMask);
    EXPECT_FALSE(set.applyBackMask);
    EXPECT_EQ(set.maxBitmapCount, 3);
  }
}

TEST_F(KMaskIni, MaskCountFollowsTheTickParity) {
  // The value 9 is capped to 5 and behaves like it; 4, 0, -1 and 2 give two masks at either
  // parity.
  const struct {
    const char* value;
    int even, odd;
  } cases[] = {{"3", 2, 3}, {"5", 3, 5}, {"9", 3, 5}, {"4", 2, 2}, {"0", 2, 2}, {"-1", 2, 2}, {"2", 2, 2}};
  for (const auto& c : cases)
    for (ULONGLONG tick : {1000ull, 1001ull}) {
      Write(std::string("[AllPrintersFlags]\nMaskKPanel=1\nMaxBitmapCount=") + c.value + "\n");
      // Fixes the tick that PrepareKPanelMasks reads, so both parities are tested on purpose and
      // not by chance.
      win32::ManualClock clock(win32::ManualClock::Mode::Blocking, tick);
      win32::ScopedClock use(clock);
      int result = -1;
      const KPanelMaskSet set = Prepare(result);
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(set.applyMask);
      EXPECT_EQ(set.maskCount, tick % 2 ? c.odd : c.even) << c.value << " at tick " << tick;
    }
}

TEST_F(KMaskIni, FlagsRecordAndBackVariant) {
  int result = -1;
  // Only 1 means yes, so 2 leaves the panel unmasked until a record text asks for the mask.
  Write("[AllPrintersFlags]\nMaskKPanel=2\n");
  EXPECT_FALSE(Prepare(result).applyMask);
  EXPECT_TRUE(Prepare(result, false, u"any text").applyMask);

  Write("[AllPrintersFlags]\nMaskKBackPanel=1\n");
  const KPanelMaskSet front = Prepare(result, false, u"", 0, 0);
  EXPECT_FALSE(front.applyMask);
  EXPECT_TRUE(front.applyBackMask);
  EXPECT_EQ(front.backVariant, 0u);
  EXPECT_EQ(Prepare(result, false, u"", 0, 1).backVariant, 1u);
  EXPECT_EQ(Prepare(result, false, u"", 0, 3).backVariant, 1u);
  // The remainder of -1 divided by 2 is -1, not 1, so a negative side never selects the back
  // variant.
  EXPECT_EQ(Prepare(result, false, u"", 0, -1).backVariant, 0u);
}

TEST_F(KMaskIni, RetransferPrintersAskingForMasksGet525) {
  int result = -1;
  // A maximum count alone does not ask for masking and so raises no error.
  Write("[AllPrintersFlags]\nMaskKPanel=0\nMaxBitmapCount=5\n");
  EXPECT_FALSE(Prepare(result, true).applyMask);
  EXPECT_EQ(result, 0);  // a file that asks for nothing is no error
  for (const char* text : {"[AllPrintersFlags]\nMaskKPanel=1\n", "[AllPrintersFlags]\nMaskKBackPanel=1\n"}) {
    Write(text);
    const KPanelMaskSet set = Prepare(result, true, u"", 0, 1);
    EXPECT_EQ(result, kKMaskRetransferError) << text;
    EXPECT_FALSE(set.applyMask);
    EXPECT_FALSE(set.applyBackMask);
  }
  Write("[AllPrintersFlags]\n");
  // The record text by itself is a request for masks, even with an empty flags section.
  EXPECT_FALSE(Prepare(result, true, u"SetA").applyMask);
  EXPECT_EQ(result, kKMaskRetransferError);
}

TEST_F(KMaskIni, ExternalFileSectionsAndPaths) {
  // Each section holds different names, so a result shows which section was read. The last three
  // entries of SetA each break one rule for plain names: a parent reference, a folder part and a
  // drive.
  Write(
      "[AllPrintersFlags]\nMaskKPanel=1\nMaskKBackPanel=1\nUseExternal=1\nExt01of02=flags.png\n"
      "[MultiInputHopper_2]\nExt01of02=k.png\nExt02of02=k.second.png\nExt01of03=noext\n"
      "[SetA]\nExt01of05=a.png\nExt02of05=..\\outside.png\nExt03of05=sub/inner.png\nExt04of05=c:x.png\n");
  int result = -1;
  const KPanelMaskSet byHopper = Prepare(result, false, u"", 2, 1);
  EXPECT_TRUE(byHopper.applyExternal);
  const std::u16string folder = u"C:\\ProgramData\\Mirelda\\Orvanta\\bitmaps\\";
  EXPECT_EQ(byHopper.FindExternalMaskFile(u"Ext01of02"), folder + u"kBack.png");
  EXPECT_EQ(byHopper.FindExternalMaskFile(u"Ext02of02"), folder + u"kBack.second.png");
  EXPECT_EQ(byHopper.FindExternalMaskFile(u"Ext01of03"), folder + u"noext");
  EXPECT_EQ(byHopper.FindExternalMaskFile(u"Ext02of03"), u"");
  // Counts the entries as well, because a missing name and a refused one both read back as an
  // empty path.
  EXPECT_EQ(byHopper.externalFiles.size(), 3u);

  const KPanelMaskSet front = Prepare(result, false, u"", 2, 0);
  EXPECT_EQ(front.FindExternalMaskFile(u"Ext01of02"), folder + u"k.png");
  // With neither a record nor a hopper, the names come from the flags section itself.
  EXPECT_EQ(Prepare(result, false, u"", 0, 0).FindExternalMaskFile(u"Ext01of02"), folder + u"flags.png");

  // Names that would leave the bitmaps folder are refused.
  const KPanelMaskSet byRecord = Prepare(result, false, u"SetA", 2, 0);
  EXPECT_EQ(byRecord.FindExternalMaskFile(u"Ext01of05"), folder + u"a.png");
  EXPECT_EQ(byRecord.FindExternalMaskFile(u"Ext02of05"), u"");
  EXPECT_EQ(byRecord.FindExternalMaskFile(u"Ext03of05"), u"");
  EXPECT_EQ(byRecord.FindExternalMaskFile(u"Ext04of05"), u"");
}

TEST_F(KMaskIni, ExternalMasksAndTheirFallback) {
  std::filesystem::create_directories(bitmaps);
  // External masks: the top half and the bottom half of the card.
  BlackRows top(kHeight, std::vector<bool>(kWidth)), bottom = top;
  // 1013 / 2 is 506, so rows 0 to 505 go to the top mask and 506 to 1012 to the bottom one; no
  // pixel is in both or in neither.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) (y < kHeight / 2 ? top : bottom)[y][x] = true;
  std::ofstream(bitmaps + "/top.png", std::ios::binary) << masktest::OneBitPng(top);
  std::ofstream(bitmaps + "/bottom.png", std::ios::binary) << masktest::OneBitPng(bottom);
  const BlackRows panelRows = RandomPanel(kWidth, kHeight, 5);
  const std::string panel = masktest::OneBitPng(panelRows);

  // A maximum of 2 gives two masks at either tick parity, so this test needs no manual clock.
  Write("[AllPrintersFlags]\nMaskKPanel=1\nUseExternal=1\nMaxBitmapCount=2\nExt01of02=top.png\nExt02of02=bottom.png\n");
  int result = -1;
  KPanelMaskSet external = Prepare(result);
  ASSERT_EQ(external.maskCount, 2);
  external.BuildMaskedPanels(panel);
  ASSERT_EQ(external.maskedPanels.size(), 2u);
  // Before shuffling, the copies stand in mask order.
  EXPECT_EQ(external.maskedPanels[0], ApplyMaskToPanel(panel, masktest::OneBitPng(top)));
  ExpectCopiesRebuildThePanel(panelRows, external.maskedPanels);

  // One of the two not configured, not readable, not a PNG or not a 1-bit image: the built-in
  // pair serves.
  std::ofstream(bitmaps + "/text.png", std::ios::binary) << "not a png";
  std::ofstream(bitmaps + "/gray.png", std::ios::binary)
      << masktest::GrayPng(std::vector<std::vector<BYTE>>(kHeight, std::vector<BYTE>(kWidth, 0)));
  for (const char* second :
       {"", "Ext02of02=missing.png\n", "Ext02of02=../bottom.png\n", "Ext02of02=text.png\n", "Ext02of02=gray.png\n"}) {
    Write(std::string("[AllPrintersFlags]\nMaskKPanel=1\nUseExternal=1\nMaxBitmapCount=2\nExt01of02=top.png\n") +
          second);
    KPanelMaskSet fallback = Prepare(result);
    fallback.BuildMaskedPanels(panel);
    ASSERT_EQ(fallback.maskedPanels.size(), 2u) << second;
    // The fallback replaces the whole pair: the first copy uses the built-in mask too, although
    // top.png is usable. A mix of external and built-in masks might not cover the panel.
    EXPECT_EQ(fallback.maskedPanels[0], ApplyMaskToPanel(panel, LoadPngResource(112))) << second;
    EXPECT_EQ(fallback.maskedPanels[1], ApplyMaskToPanel(panel, LoadPngResource(113))) << second;
  }
}

}  // namespace
