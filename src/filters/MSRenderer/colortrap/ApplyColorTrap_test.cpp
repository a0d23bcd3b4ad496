/*
 * Exercises ApplyColorTrap as a whole, PNG bytes in and PNG bytes out, with whatever settings it
 * reads for the side. One case looks at single pixels of both layers, one at the fallback for
 * pages that do not decode, and one compares complete outputs under two worker limits. The input
 * pages are built in memory.
 */
#include "filters/MSRenderer/colortrap/ApplyColorTrap.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "filters/MSRenderer/colortrap/GDIPlus.h"
#include "filters/MSRenderer/colortrap/TrapImages_testhelper.h"
#include "trace/TraceCapture.h"

namespace {

// A colour page of black text strokes, colour blocks and grays, 300 x 700 (several row blocks).
std::vector<BYTE> MixedPage() {
  std::vector<std::vector<Gdiplus::ARGB>> grid(700, std::vector<Gdiplus::ARGB>(300, 0xFFFFFFFF));
  std::uint32_t state = 12345;
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 300; ++x) {
      const int cell = (y / 7) * 43 + x / 5;
      state = state * 1103515245u + 12345u;
      // The product wraps in 32 bits, and its top four bits cut to three give a kind from 0 to 7
      // that is constant within a cell of 5 x 7 pixels. Kinds 5 to 7 stay white, while kind 2
      // takes a new colour at each pixel because `state` advances per pixel.
      const int kind = (cell * 2654435761u >> 28) & 7;
      if (kind < 2)
        grid[y][x] = 0xFF000000;
      else if (kind == 2)
        grid[y][x] = 0xFF000000u | (state >> 8 & 0xFFFFFF);
      else if (kind == 3)
        grid[y][x] = 0xFF404040;
      else if (kind == 4)
        grid[y][x] = 0xFF20A0E0;
    }
  GDIPlus gdiplus;
  auto bitmap = traptest::MakeBitmap(grid);
  bitmap->SetResolution(300, 300);
  return traptest::PngOf(*bitmap);
}

TEST(ApplyColorTrap, ReplacesTheBlackPanelWithTheMonochromeLayer) {
  GDIPlus gdiplus;
  const std::vector<BYTE> page = traptest::MakePng(traptest::Grid({"krw", "wwg"}));
  // The four bytes in `k` must be gone afterwards: left in front of the layer, they would keep it
  // from decoding.
  std::vector<BYTE> trapped, k = {1, 2, 3, 4};
  EXPECT_TRUE(ApplyColorTrap(ColorTrapSide{1, 1}, page, trapped, k));
  const auto mono = traptest::Pixels(k);
  ASSERT_EQ(mono.size(), 2u);
  EXPECT_EQ(traptest::Decode(k)->GetPixelFormat(), PixelFormat8bppIndexed);
  EXPECT_EQ(mono[0][0], 0xFF000000u);
  EXPECT_EQ(mono[1][2], 0xFF808080u);
  const auto color = traptest::Pixels(trapped);
  EXPECT_EQ(color[0][0], 0xFF000000u);  // black next to colour stays under it
  EXPECT_EQ(color[1][2], 0xFFFFFFFFu);  // gray far from colour leaves the colour layer
}

TEST(ApplyColorTrap, AnUndecodablePageKeepsTheSidesImages) {
  trace::TraceCapture capture;
  const std::vector<BYTE> page = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  std::vector<BYTE> trapped, k = {9, 9, 9};
  EXPECT_FALSE(ApplyColorTrap(ColorTrapSide{1, 0}, page, trapped, k));
  EXPECT_EQ(trapped, page);
  EXPECT_EQ(k, (std::vector<BYTE>{9, 9, 9}));
  EXPECT_TRUE(capture.HasError());
  EXPECT_FALSE(capture.Contains("sucess"));
  std::vector<BYTE> none;
  EXPECT_FALSE(ApplyColorTrap(ColorTrapSide{1, 0}, {}, none, k));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(k, (std::vector<BYTE>{9, 9, 9}));
}

TEST(ApplyColorTrap, OutputIsTheSameWithOneWorkerAndWithEight) {
  const std::vector<BYTE> page = MixedPage();
  std::vector<BYTE> color1, k1, color8, k8;
  {
    // The limit lasts as long as this object. TBB applies the smallest active limit, so this one
    // must end with its block before the limit of eight can count.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    ASSERT_TRUE(ApplyColorTrap(ColorTrapSide{1, 1}, page, color1, k1));
  }
  {
    tbb::global_control eight(tbb::global_control::max_allowed_parallelism, 8);
    ASSERT_TRUE(ApplyColorTrap(ColorTrapSide{1, 1}, page, color8, k8));
  }
  EXPECT_EQ(color1, color8);
  EXPECT_EQ(k1, k8);
  // A fallback would return the page itself, and two equal copies would pass the comparisons
  // above.
  EXPECT_NE(color1, page);
}

}  // namespace
