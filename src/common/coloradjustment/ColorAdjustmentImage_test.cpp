/*
 * Checks the pixel arithmetic on single pixels and then the whole path from resource to copied
 * bitmap. For the whole path, the expected picture is built from the PNG file and put through the
 * same two pixel functions, so that test covers loading, reading, writing and copying, while the
 * table of single pixels covers the arithmetic itself. Both sides are brought to 32-bit bottom-up
 * rows before they are compared. The count of live GDI objects, taken before and after, shows
 * whether the class releases what it creates.
 */
#include "common/coloradjustment/ColorAdjustmentImage.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "imaging/PngDecoder.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"

namespace {

using Pixel = std::array<BYTE, 4>;  // blue, green, red, fourth byte

// Arguments come in the order red, green, blue but are stored blue first. The default fourth byte
// is nonzero, so a case shows whether the pixel was skipped (0x55 stays) or changed (0).
Pixel Rgb(BYTE r, BYTE g, BYTE b, BYTE x = 0x55) { return {b, g, r, x}; }

TEST(ColorAdjustmentPixels, ContrastAndShiftPerChannel) {
  const struct {
    const char* what;
    Pixel in;
    bool contrast;  // else the RGB shift
    // For contrast, a is the percentage and b and c are unused; for the shift they are the red,
    // green and blue offsets. Contrast 50 on (251, 251, 250) gives 189 three times, because 123 *
    // 50 / 100 and 122 * 50 / 100 both truncate to 61.
    LONG a, b, c;
    Pixel out;
  } cases[] = {
      {"contrast 120", Rgb(200, 100, 0), true, 120, 0, 0, Rgb(214, 95, 0, 0)},
      {"contrast 100 keeps the channels", Rgb(200, 100, 3), true, 100, 0, 0, Rgb(200, 100, 3, 0)},
      {"contrast 0 gives the middle", Rgb(10, 250, 128), true, 0, 0, 0, Rgb(128, 128, 128, 0)},
      {"shift clamps", Rgb(250, 10, 10), false, 60, 0, -60, Rgb(255, 10, 0, 0)},
      {"white stays", Rgb(255, 255, 255), false, -60, -60, -60, Rgb(255, 255, 255)},
      {"near white stays", Rgb(251, 251, 251), true, 50, 0, 0, Rgb(251, 251, 251)},
      {"one channel at 250 changes", Rgb(251, 251, 250), false, -1, -1, -1, Rgb(250, 250, 249, 0)},
      {"one channel at 250 changes contrast", Rgb(251, 251, 250), true, 50, 0, 0, Rgb(189, 189, 189, 0)},
  };
  for (const auto& c : cases) {
    Pixel p = c.in;
    if (c.contrast)
      AdjustContrastPixels(p.data(), 1, c.a);
    else
      AdjustRgbPixels(p.data(), 1, c.a, c.b, c.c);
    EXPECT_EQ(p, c.out) << c.what;
  }
}

// The preview picture as the PNG of the resources holds it, as 32-bit pixels bottom-up.
std::vector<BYTE> SourcePixelsBottomUp(LONG& width, LONG& height) {
  const std::string png =
      testsupport::ReadFileBytes(testsupport::SourceFolder() + "/src/common/resources/ColorAdjustmentPreview.png");
  imaging::DecodedImage image;
  std::string error;
  EXPECT_TRUE(imaging::DecodePng(reinterpret_cast<const BYTE*>(png.data()), png.size(), image, error)) << error;
  width = image.width;
  height = image.height;
  std::vector<BYTE> pixels;
  // Copies the rows from last to first, to match the row order GetDIBits delivers for a positive
  // height.
  for (LONG y = height - 1; y >= 0; --y)
    pixels.insert(pixels.end(), image.pixels.begin() + y * width * 4, image.pixels.begin() + (y + 1) * width * 4);
  return pixels;
}

std::vector<BYTE> BitmapPixelsBottomUp(HBITMAP bitmap, LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS), height);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Compares colour channels only: the copy's fourth byte is not part of the picture.
void ExpectSameColours(const std::vector<BYTE>& actual, const std::vector<BYTE>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  // Counting gives one failure with a total instead of a message for each differing byte.
  size_t differing = 0;
  for (size_t i = 0; i < actual.size(); ++i)
    if (i % 4 != 3 && actual[i] != expected[i]) ++differing;
  EXPECT_EQ(differing, 0u);
}

TEST(ColorAdjustmentImage, PreviewIsTheSampleCardAdjusted) {
  LONG width = 0, height = 0;
  std::vector<BYTE> expected = SourcePixelsBottomUp(width, height);
  ASSERT_EQ(width, 270);
  ASSERT_EQ(height, 180);
  // Taken before the image object exists, so its context and bitmap count as leaks if they remain.
  const int baseline = imaging::LiveGdiObjectCount();

  // As the colour-adjustment page does it for brightness 2, red 3, blue -1 and contrast -4.
  const LONG brightness = 2, red = 3, green = 0, blue = -1, contrast = -4;
  HBITMAP copy = nullptr;
  {
    ColorAdjustmentImage image;
    ASSERT_TRUE(image.LoadPreviewBitmap());
    EXPECT_EQ(image.Width(), 270);
    EXPECT_EQ(image.Height(), 180);
    ASSERT_TRUE(image.LoadPreviewBitmap());  // a reload replaces the first picture
    // The offsets come to 15, 6 and 3, and the contrast below to 92 percent. The shift has to come
    // first here and in the expected pixels, since clamping and truncation make the result depend
    // on the order.
    image.AdjustRgb(3 * (brightness + red), 3 * (brightness + green), 3 * (brightness + blue));
    image.AdjustContrast(100 + 2 * contrast);
    copy = image.CopyPreviewBitmap();
    ASSERT_NE(copy, nullptr);
  }
  EXPECT_EQ(imaging::LiveGdiObjectCount(), baseline + 1);  // only the copy lives on

  AdjustRgbPixels(expected.data(), expected.size() / 4, 3 * (brightness + red), 3 * (brightness + green),
                  3 * (brightness + blue));
  AdjustContrastPixels(expected.data(), expected.size() / 4, 100 + 2 * contrast);
  // The copy is read after the image object, with its GDI+ session, is gone, which shows that it
  // stands on its own.
  ExpectSameColours(BitmapPixelsBottomUp(copy, width, height), expected);
  // The white page around the card is left white.
  EXPECT_EQ(expected[0], 255);
  EXPECT_TRUE(DeleteObject(copy));
  EXPECT_EQ(imaging::LiveGdiObjectCount(), baseline);
}

TEST(ColorAdjustmentImage, NothingLoadedNothingCopied) {
  const int baseline = imaging::LiveGdiObjectCount();
  {
    ColorAdjustmentImage image;
    // Without a bitmap, both adjustments return before they touch GDI.
    image.AdjustRgb(30, 30, 30);
    image.AdjustContrast(50);
    EXPECT_EQ(image.CopyPreviewBitmap(), nullptr);
  }
  EXPECT_EQ(imaging::LiveGdiObjectCount(), baseline);
}

}  // namespace
