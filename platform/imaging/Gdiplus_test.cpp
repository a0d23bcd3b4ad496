// Images from resources, drawing into a context, cloning and conversion back to a GDI bitmap.
#include "imaging/gdiplus.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "resources/Resources.h"
#include "win32/Module.h"

namespace {

using namespace Gdiplus;

// The function's own address leads to the module this test is linked into, which is where its
// resources are.
HINSTANCE ThisModule() { return win32::ModuleFromAddress(reinterpret_cast<const void*>(&ThisModule)); }

class GdiplusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GdiplusStartupInput input;
    // A failed start-up ends the test here, before its body runs.
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
  }
  void TearDown() override { GdiplusShutdown(token_); }
  ULONG_PTR token_ = 0;
};

TEST_F(GdiplusTest, PngResourceLoadsWithItsAlpha) {
  std::unique_ptr<Bitmap> image(Bitmap::FromResource(ThisModule(), MAKEINTRESOURCEW(180)));
  ASSERT_EQ(image->GetLastStatus(), Ok);
  EXPECT_EQ(image->GetWidth(), 3u);
  EXPECT_EQ(image->GetHeight(), 2u);
  EXPECT_EQ(image->GetPixelFormat(), PixelFormat32bppARGB);
  Color c;
  ASSERT_EQ(image->GetPixel(1, 0, &c), Ok);
  // The colour comes back with straight alpha: green is still 0xFF at alpha 0x80, not scaled down
  // to 0x80.
  EXPECT_EQ(c.GetValue(), 0x8000FF00u);
  ASSERT_EQ(image->GetPixel(1, 1, &c), Ok);
  EXPECT_EQ(c.GetValue(), 0xFFC86432u);
  // Columns run from 0 to 2, so x = 3 is the first one outside.
  EXPECT_EQ(image->GetPixel(3, 0, &c), InvalidParameter);
}

TEST_F(GdiplusTest, MissingOrUnreadableResourceShowsInTheStatus) {
  // FromResource is expected to return an object even on failure, so the reason can be read from
  // its status.
  std::unique_ptr<Bitmap> missing(Bitmap::FromResource(ThisModule(), MAKEINTRESOURCEW(999)));
  EXPECT_EQ(missing->GetLastStatus(), InvalidParameter);
  std::unique_ptr<Bitmap> notPng(Bitmap::FromResource(ThisModule(), MAKEINTRESOURCEW(181)));
  EXPECT_EQ(notPng->GetLastStatus(), UnknownImageFormat);
  EXPECT_EQ(notPng->GetWidth(), 0u);
  EXPECT_EQ(notPng->Clone(Rect(0, 0, 1, 1), PixelFormat24bppRGB), nullptr);
}

TEST_F(GdiplusTest, DrawCloneAndBackToGdi) {
  // Compared with the count at the end, so a GDI object left behind by the drawing or the copies
  // fails the test.
  const int baseline = imaging::LiveGdiObjectCount();
  std::unique_ptr<Bitmap> image(Bitmap::FromResource(ThisModule(), MAKEINTRESOURCEW(180)));
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP target = CreateCompatibleBitmap(screen, 3, 2);
  HGDIOBJ old = SelectObject(dc, target);
  // The memory context and the bitmap live on without the screen context they were modelled on.
  ReleaseDC(nullptr, screen);
  {
    Graphics graphics(dc);
    ASSERT_EQ(graphics.DrawImage(image.get(), 0, 0, 3, 2), Ok);
  }
  // Drawn over black: the half-transparent green is half green, the transparent blue is black.
  Bitmap drawn(target, nullptr);
  ASSERT_EQ(drawn.GetLastStatus(), Ok);
  EXPECT_EQ(drawn.GetPixelFormat(), PixelFormat32bppRGB);
  std::unique_ptr<Bitmap> clone(drawn.Clone(Rect(0, 0, 3, 2), PixelFormat24bppRGB));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetPixelFormat(), PixelFormat24bppRGB);
  // Green at alpha 0x80 over black gives 255 * 128 / 255 = 128, which is 0x80. Alpha reads 0xFF
  // throughout because a 24-bit format stores none.
  const ARGB expected[2][3] = {{0xFFFF0000, 0xFF008000, 0xFF000000}, {0xFF0A141E, 0xFFC86432, 0xFFFFFFFF}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      Color c;
      ASSERT_EQ(clone->GetPixel(x, y, &c), Ok);
      EXPECT_EQ(c.GetValue(), expected[y][x]) << x << "," << y;
    }
  // Columns 1 to 3 are asked for, but the last one is 2; the rectangle is refused rather than cut
  // down.
  EXPECT_EQ(drawn.Clone(Rect(1, 0, 3, 2), PixelFormat24bppRGB), nullptr);
  EXPECT_EQ(drawn.Clone(Rect(0, 0, 3, 2), 0x00030803), nullptr);

  HBITMAP copy = nullptr;
  ASSERT_EQ(clone->GetHBITMAP(Color(0xFF000000), &copy), Ok);
  ASSERT_NE(copy, nullptr);
  BITMAP bm{};
  ASSERT_NE(GetObjectW(copy, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 2);
  // The bitmap from GetHBITMAP belongs to the caller, who has to delete it.
  EXPECT_TRUE(DeleteObject(copy));

  // GDI does not delete a bitmap that is still selected, so the old one goes back in first.
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  EXPECT_EQ(imaging::LiveGdiObjectCount(), baseline);
}

// A plain TEST without the fixture, so no start-up is running while the image and the graphics are
// made.
TEST(Gdiplus, NothingWorksWithoutStartUp) {
  std::unique_ptr<Bitmap> image(Bitmap::FromResource(ThisModule(), MAKEINTRESOURCEW(180)));
  EXPECT_EQ(image->GetLastStatus(), GdiplusNotInitialized);
  HDC dc = CreateCompatibleDC(nullptr);
  Graphics graphics(dc);
  EXPECT_EQ(graphics.GetLastStatus(), GdiplusNotInitialized);
  DeleteDC(dc);
  ULONG_PTR token = 0;
  GdiplusStartupInput version2;
  version2.GdiplusVersion = 2;
  EXPECT_EQ(GdiplusStartup(&token, &version2, nullptr), InvalidParameter);
}

}  // namespace
