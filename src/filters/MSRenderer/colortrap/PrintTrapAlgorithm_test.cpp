/*
 * Checks the direction parser, the configuration's limits and gradient tables, the colour
 * classifier and the trap search. Most tests run tables of cases with hand-worked results. For the
 * search, a picture of letters becomes a grid of colours behind a viewer, so no GDI+ bitmap or
 * lock is needed, and Find builds a fresh algorithm for each case.
 */
#include "filters/MSRenderer/colortrap/PrintTrapAlgorithm.h"

#include <gtest/gtest.h>

#include "filters/MSRenderer/colortrap/PrintTrapConfiguration.h"
#include "filters/MSRenderer/colortrap/TrapImages_testhelper.h"

namespace {

using Gdiplus::Color;

// The trap search reads pixels through a viewer; a grid of colours is enough to steer it.
class GridViewer final : public IPixelViewer {
 public:
  explicit GridViewer(std::vector<std::vector<Gdiplus::ARGB>> grid) : grid(std::move(grid)) {}
  Color GetPixel(int row, int column) const override {
    // The width is taken from the first row, so all rows must be equally long. An empty grid is
    // caught by the row checks before grid[0] is read.
    if (row < 0 || row >= static_cast<int>(grid.size()) || column < 0 || column >= static_cast<int>(grid[0].size()))
      return Color(0xFFFFFFFF);
    return Color(grid[row][column]);
  }

 private:
  std::vector<std::vector<Gdiplus::ARGB>> grid;
};

template <class Algorithm>
TrapResult Find(const std::vector<std::string>& picture, const char* directions, int spread, int row, int column) {
  // Variance 0 and threshold 255 make only equal channels gray and only pure white white. The
  // direction letters are widened one by one, which suffices for ASCII.
  Algorithm algorithm(
      ParseTrapDirections(std::u16string(directions, directions + std::char_traits<char>::length(directions))), spread,
      0, 255);
  algorithm.SetPixelViewer(std::make_shared<GridViewer>(traptest::Grid(picture)));
  return algorithm.FindTrap(row, column);
}

TEST(TrapDirections, LettersGiveTheirBits) {
  // Covers blank text, lower case and unknown letters. All four letters together give 1 + 2 + 8 +
  // 4 = 15.
  const struct {
    std::u16string text;
    int bits;
  } cases[] = {
      {u"", kTrapNone}, {u"  \t ", kTrapNone},        {u"L", kTrapLeft}, {u"R", kTrapRight}, {u"D", kTrapDown},
      {u"U", kTrapUp},  {u"lu", kTrapLeft | kTrapUp}, {u"LRUD", 15},     {u"LX", kTrapLeft}, {u"xyz", kTrapNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseTrapDirections(c.text), c.bits) << std::string(c.text.begin(), c.text.end());
}

TEST(TrapConfiguration, ClampsItsValues) {
  PrintTrapConfiguration inRange(5, u"L", 0, u"R", 7, 200, 1, 11, true);
  EXPECT_EQ(inRange.GetColorPixelSpread(), 5);
  EXPECT_EQ(inRange.GetMonoPixelSpread(), 0);
  EXPECT_EQ(inRange.GetGrayscaleVariance(), 7);
  EXPECT_EQ(inRange.GetWhiteThreshold(), 200);
  EXPECT_EQ(inRange.GetColorToGrayAlgorithm(), 11);
  EXPECT_TRUE(inRange.GetLeaveGrayOnColorLayer());
  // Spreads of 6 and -1 and algorithm 12 fall back to 0 rather than to the nearest limit, while
  // variance 300 is cut to 255.
  PrintTrapConfiguration outOfRange(6, u"L", -1, u"R", 300, 256, 0, 12, false);
  EXPECT_EQ(outOfRange.GetColorPixelSpread(), 0);
  EXPECT_EQ(outOfRange.GetMonoPixelSpread(), 0);
  EXPECT_EQ(outOfRange.GetGrayscaleVariance(), 255);
  EXPECT_EQ(outOfRange.GetWhiteThreshold(), 255);
  EXPECT_EQ(outOfRange.GetColorToGrayAlgorithm(), 0);
  EXPECT_EQ(PrintTrapConfiguration(1, u"", 1, u"", -4, -1, 0, -1, false).GetGrayscaleVariance(), 0);
}

TEST(TrapConfiguration, GradientTables) {
  PrintTrapConfiguration none(2, u"L", 1, u"R", 0, 255, kGradientNone, 0, false);
  EXPECT_EQ(none.GetColorGradientTable(), nullptr);

  PrintTrapConfiguration linear(2, u"L", 1, u"R", 0, 255, kGradientLinear, 0, false);
  const SpreadGradientTable* table = linear.GetColorGradientTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table, linear.GetColorGradientTable());  // made once
  ASSERT_EQ(table->rows.size(), 2u);
  // Distance 1 has weight 1, so the first row leaves every value as it is.
  for (int v = 0; v < 256; ++v) ASSERT_EQ(table->rows[0][v], v);
  // Distance 2 of 2 has weight 0.5: 255 - 155 * 0.5 = 177.5, cut to 177, and for value 0, 127.5 is
  // cut to 127.
  EXPECT_EQ(table->rows[1][100], 177);
  EXPECT_EQ(table->rows[1][0], 127);
  EXPECT_EQ(table->rows[1][255], 255);

  PrintTrapConfiguration fast(2, u"L", 1, u"R", 0, 255, kGradientFastToWhite, 0, false);
  EXPECT_FLOAT_EQ(fast.GetColorGradientTable()->weights[1], 0.25f);
  // The squared weight is 1 / 4, so 255 - 155 * 0.25 = 216.25, cut to 216.
  EXPECT_EQ(fast.GetColorGradientTable()->rows[1][100], 216);
}

TEST(ColorClassifier, ExactAndVarianceModes) {
  // White is judged by the lowest channel: FA FC FB has a lowest value of 250, so it is white at
  // threshold 250 but not at 255. Black passes as white when the threshold is 0.
  const struct {
    Gdiplus::ARGB color;
    int variance, threshold;
    bool gray, white;
  } cases[] = {
      {0xFFFFFFFF, 0, 255, true, true},  {0xFFFEFEFE, 0, 255, true, false}, {0xFFFF0000, 0, 255, false, false},
      {0xFFFAFCFB, 1, 255, true, false}, {0xFFFAFDFB, 1, 255, true, false}, {0xFFFAFEFB, 1, 255, false, false},
      {0xFFFAFCFB, 1, 250, true, true},  {0xFF000000, 0, 0, true, true},
  };
  for (const auto& c : cases) {
    const ColorCheck check =
        ClassifyColor(Color(c.color), static_cast<std::uint8_t>(c.variance), static_cast<std::uint8_t>(c.threshold));
    EXPECT_EQ(check.isGray, c.gray) << std::hex << c.color;
    EXPECT_EQ(check.isWhite, c.white) << std::hex << c.color;
  }
}

// In the first outer D case, ring 1 meets black and D stays open; the next ring meets white at row
// 1, column 1, which closes D before the red pixel in row 0 is reached. In the second case that
// ring is all black, so the red pixel is found at distance 3.
TEST(FindTrap, RingsDirectionsAndKeepRules) {
  const struct {
    const char* what;
    bool mono;
    std::vector<std::string> picture;
    const char* directions;
    // Row and column give the pixel the search starts from, counted from 0. In a picture of one
    // row, the rows above and below lie outside and read as white.
    int spread, row, column;
    bool found;
    int distance;
  } cases[] = {
      {"spread 0 never probes", false, {"kr"}, "L", 0, 0, 0, false, 0},
      {"spread 1, right neighbour red", false, {"kr"}, "L", 1, 0, 0, true, 1},
      {"spread 1 miss gives 0", false, {"kkr"}, "L", 1, 0, 0, false, 0},
      {"spread 3 miss gives 3", false, {"kkkkk"}, "L", 3, 0, 0, false, 3},
      {"L through black to red at 3", false, {"wwwww", "kkkrw", "wwwww"}, "L", 3, 1, 0, true, 3},
      {"white closes L after ring 1", false, {"wwwww", "kwkrw", "wwwww"}, "L", 3, 1, 0, false, 3},
      {"R is never closed by white", false, {"wwwwwww", "wrwwkww", "wwwwwww"}, "R", 3, 1, 4, true, 3},
      {"L does not look left", false, {"rk"}, "L", 2, 0, 1, false, 2},
      {"D looks above", false, {"r", "k"}, "D", 1, 1, 0, true, 1},
      {"U looks below", false, {"k", "r"}, "U", 1, 0, 0, true, 1},
      {"outer D ring closed by one white probe", false, {"wrwww", "kwkww", "wwkww", "wwwww"}, "D", 3, 3, 2, false, 3},
      {"outer D ring open when no probe is white", false, {"wrwww", "kkkkw", "wwkww", "wwwww"}, "D", 3, 3, 2, true, 3},
      {"mono finds black to the left", true, {"kr"}, "R", 1, 0, 1, true, 1},
      {"mono: white does not stop R", true, {"kwr"}, "R", 2, 0, 2, true, 2},
      {"mono: white closes L", true, {"rwk"}, "L", 2, 0, 0, false, 2},
      {"mono passes colour to black", true, {"krr"}, "R", 2, 0, 2, true, 2},
      {"no direction finds nothing", false, {"rkr"}, "", 2, 0, 1, false, 2},
  };
  for (const auto& c : cases) {
    const TrapResult result = c.mono
                                  ? Find<MonoPrintTrapAlgorithm>(c.picture, c.directions, c.spread, c.row, c.column)
                                  : Find<ColorPrintTrapAlgorithm>(c.picture, c.directions, c.spread, c.row, c.column);
    // On a miss the distance is checked too: 0 for a spread below 2, otherwise the spread.
    EXPECT_EQ(result.found, c.found) << c.what;
    EXPECT_EQ(result.distance, c.distance) << c.what;
  }
}

}  // namespace
