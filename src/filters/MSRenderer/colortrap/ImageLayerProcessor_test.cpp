/*
 * Runs small pictures, written as rows of letters, through the whole trap application and compares
 * single pixels of both decoded layers with expected values. The Trap helper does the round trip
 * from grid to PNG and back, so the layer cases differ just in picture and settings. The gray
 * conversions and the format helper are tested directly, without an image.
 */
#include "filters/MSRenderer/colortrap/ImageLayerProcessor.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "filters/MSRenderer/colortrap/TrapApplication.h"
#include "filters/MSRenderer/colortrap/TrapImages_testhelper.h"
#include "filters/common/imaging/PngPixelMerge.h"

namespace {

using Grid = std::vector<std::vector<Gdiplus::ARGB>>;

// The settings of the layer cases: threshold 255, variance 0, colour spread 2 to the left, mono
// spread 1 to the right, no gradient, Luma BT601.
ColorTrapSettings PlainSettings() {
  ColorTrapSettings s;
  // The other values come from the defaults of ColorTrapSettings, so a changed default shifts the
  // expected pixels of these cases.
  s.grayscaleVariance = 0;
  return s;
}

struct Layers {
  Grid color;
  Grid mono;
};

Layers Trap(const Grid& picture, const ColorTrapSettings& settings) {
  // Declared first and so destroyed last: GDI+ has to run until the application is gone and both
  // results are decoded.
  GDIPlus gdiplus;
  const std::vector<BYTE> png = traptest::MakePng(picture);
  CComPtr<IStream> stream = CreatePngStream(std::string(png.begin(), png.end()));
  LARGE_INTEGER zero{};
  // Rewinds the stream, so that the picture is read from its first byte wherever the position was
  // left.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  TrapApplication application(stream, settings);
  std::vector<BYTE> color, mono;
  EXPECT_TRUE(application.Run(color, mono));
  return {traptest::Pixels(color), traptest::Pixels(mono)};
}

// Expects 0 to 255; a larger value would spill into the neighbouring channel. Gray(128) is
// 0xFF808080.
Gdiplus::ARGB Gray(int v) { return 0xFF000000u | (v << 16) | (v << 8) | v; }

TEST(TrapLayers, ColourAndMonochromeDecisions) {
  // Rows apart, so that each case sees only white around it.
  const Grid picture = traptest::Grid({"kwww", "wwww", "krww", "wwww", "wwrw", "wwww", "gwww"});
  const Layers plain = Trap(picture, PlainSettings());
  // Each case names a source pixel and its value in both layers. Black in row 2 stays on the
  // colour layer because red is one pixel to its right, within the spread of 2, and that same red
  // turns to gray 76 on the monochrome layer.
  const struct {
    const char* what;
    int row, column;
    Gdiplus::ARGB color;
    int mono;
  } cases[] = {
      {"black, no colour within two pixels to its right", 0, 0, 0xFFFFFFFF, 0},
      {"black with red on its right", 2, 0, 0xFF000000, 0},
      {"red with black on its left", 2, 1, 0xFFFF0000, 76},
      {"red with no black on its left", 4, 2, 0xFFFF0000, 255},
      {"white", 1, 1, 0xFFFFFFFF, 255},
      {"gray far from colour", 6, 0, 0xFFFFFFFF, 128},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain.color[c.row][c.column], c.color) << c.what;
    EXPECT_EQ(plain.mono[c.row][c.column], Gray(c.mono)) << c.what;
  }
  // Red gives 0.2126 * 255 = 54.2 and 255 * 0.33333 = 84.99, both cut to the integer below.
  for (auto [algorithm, gray] : {std::pair{1, 54}, {5, 84}}) {
    ColorTrapSettings s = PlainSettings();
    s.colorToGrayAlgorithm = algorithm;
    EXPECT_EQ(Trap(picture, s).mono[2][1], Gray(gray)) << "algorithm " << algorithm;
  }
}

TEST(TrapLayers, LeaveGrayKeepsTheSource) {
  const Grid picture = traptest::Grid({"kwwgr", "wrkww", "gggkw"});
  ColorTrapSettings s = PlainSettings();
  s.leaveGrayOnColorLayer = 1;
  // With no gradient, a candidate keeps its colour whether or not a trap is found, so the layer
  // equals the source.
  EXPECT_EQ(Trap(picture, s).color, picture);
}

TEST(TrapLayers, VarianceThresholdAndGradient) {
  const Gdiplus::ARGB nearGray = 0xFF646564;  // (100, 101, 100)
  const Grid lone = traptest::Grid({"wwww", "wnww", "wwww"}, {{'n', nearGray}});
  ColorTrapSettings variance1 = PlainSettings();
  variance1.grayscaleVariance = 1;
  const Layers v1 = Trap(lone, variance1);
  EXPECT_EQ(v1.color[1][1], 0xFFFFFFFFu);  // a candidate with no colour near it
  // The luma is 29.9 + 59.287 + 11.4 = 100.587, cut to 100.
  EXPECT_EQ(v1.mono[1][1], Gray(100));
  const Layers v0 = Trap(lone, PlainSettings());
  EXPECT_EQ(v0.color[1][1], nearGray);  // a colour pixel
  EXPECT_EQ(v0.mono[1][1], Gray(255));

  ColorTrapSettings threshold200 = PlainSettings();
  threshold200.whiteThreshold = 200;
  // 240 is not below the threshold of 200, so the pixel is no candidate and stays although no
  // colour is near.
  const Layers light = Trap(traptest::Grid({"l"}, {{'l', Gray(240)}}), threshold200);
  EXPECT_EQ(light.color[0][0], Gray(240));
  EXPECT_EQ(light.mono[0][0], Gray(240));

  ColorTrapSettings linear = PlainSettings();
  linear.spreadGradient = kGradientLinear;
  const Layers faded = Trap(traptest::Grid({"dkr"}, {{'d', Gray(100)}}), linear);
  // 177 is half way from 100 to white, 177.5 without its fraction.
  EXPECT_EQ(faded.color[0][0], Gray(177));  // found at distance 2
  EXPECT_EQ(faded.color[0][1], Gray(0));    // found at distance 1
}

TEST(ColorToGray, Algorithms) {
  // 0xFF1050A0 has the channels 16, 80 and 160, which give each algorithm from 2 to 11 a result
  // that is easy to check: green-blue is (80 + 160) / 2 = 120. Number 12 lies outside the table
  // and falls back to 76, the result of algorithm 0.
  const struct {
    int algorithm;
    Gdiplus::ARGB color;
    int gray;
  } cases[] = {
      {0, 0xFFFF0000, 76}, {1, 0xFFFF0000, 54},  {5, 0xFFFF0000, 84},   {5, 0xFFFFFFFE, 254}, {0, 0xFFFFFFFF, 255},
      {2, 0xFF1050A0, 88}, {3, 0xFF1050A0, 160}, {4, 0xFF1050A0, 16},   {6, 0xFF1050A0, 120}, {7, 0xFF1050A0, 48},
      {8, 0xFF1050A0, 88}, {9, 0xFF1050A0, 16},  {10, 0xFF1050A0, 160}, {11, 0xFF1050A0, 80}, {12, 0xFFFF0000, 76},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ColorToGrayFor(c.algorithm)(Gdiplus::Color(c.color)), c.gray) << "algorithm " << c.algorithm;
}

TEST(FormatSimple, Placeholders) {
  EXPECT_EQ(formatSimple(u"{0}{1}_{2}.png", u"/tmp/out/", u"{A-B}", u"Color"), u"/tmp/out/{A-B}_Color.png");
  // Blanks, tabs and line breaks around the index are dropped.
  EXPECT_EQ(formatSimple(u"a{ 1 }b{\t2\n}", u"x", u"y", u"z"), u"aybz");
  EXPECT_EQ(formatSimple(u"{{0}} and {0", u"x", u"y", u"z"), u"{{0}} and {0");
  try {
    formatSimple(u"{3}", u"x", u"y", u"z");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Only simple positional format specifiers are handled by the 'formatSimple' helper method.");
  }
}

}  // namespace
