/*
 * Runs the trap step on a four by two pixel PNG with and without thresholding, then on bytes that
 * are no image.
 */
#include "filters/MSRenderer/colortrap/TrapColorPage.h"

#include <gtest/gtest.h>

#include "filters/MSRenderer/colortrap/GDIPlus.h"
#include "filters/MSRenderer/colortrap/TrapImages_testhelper.h"

namespace {

TEST(TrapColorPage, ColorTakesTheTrappedLayerAndKTheMonochromeOne) {
  std::vector<BYTE> page;
  {
    // This object is gone before TrapColorPage runs, so the function has to rely on its own.
    GDIPlus gdiplus;
    page = traptest::MakePng(traptest::Grid({"krwg", "wwwd"}, {{'d', 0xFFD0D0D0}}));
  }
  for (bool threshold : {false, true}) {
    std::vector<BYTE> color = page, k;
    TrapColorPage(ColorTrapSide{3, 1}, color, k, threshold, 200);
    GDIPlus gdiplus;
    EXPECT_NE(color, page);
    const auto colorPixels = traptest::Pixels(color);
    EXPECT_EQ(colorPixels[0][0], 0xFF000000u);
    // The gray pixel moves to the K layer and leaves white behind.
    EXPECT_EQ(colorPixels[0][3], 0xFFFFFFFFu);
    const auto kPixels = traptest::Pixels(k);
    EXPECT_EQ(kPixels[0][0], 0xFF000000u);
    // Gray 128 and 208: kept as gray, or black and white at threshold 200.
    EXPECT_EQ(kPixels[0][3], threshold ? 0xFF000000u : 0xFF808080u);
    EXPECT_EQ(kPixels[1][3], threshold ? 0xFFFFFFFFu : 0xFFD0D0D0u);
    // GDI+ decodes the indexed PNG as indexed but the thresholded 8-bit gray one as 32-bit ARGB.
    EXPECT_EQ(traptest::Decode(k)->GetPixelFormat(), threshold ? PixelFormat32bppARGB : PixelFormat8bppIndexed);
  }
}

TEST(TrapColorPage, APageThatDoesNotTrapKeepsBothImages) {
  // Both buffers start non-empty, so an overwrite of either would show.
  std::vector<BYTE> color = {'b', 'a', 'd'}, k = {'k'};
  TrapColorPage(ColorTrapSide{3, 0}, color, k, true, 200);
  EXPECT_EQ(color, (std::vector<BYTE>{'b', 'a', 'd'}));
  EXPECT_EQ(k, std::vector<BYTE>{'k'});
}

}  // namespace
