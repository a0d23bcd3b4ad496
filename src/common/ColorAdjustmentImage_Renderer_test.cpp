// The renderer's operations of the colour-adjustment image: blur kernels, unsharp masks, the gray
// matrix and the tone curve, on small GDI+ bitmaps.
#include <gtest/gtest.h>

#include <memory>

#include "common/coloradjustment/ColorAdjustmentImage.h"

namespace {

using Gdiplus::Bitmap;

// A 24-bit bitmap whose pixels are (r, g, b) = f(x, y).
std::unique_ptr<Bitmap> Make24(INT w, INT h, BYTE (*f)(INT, INT)) {
  auto bitmap = std::make_unique<Bitmap>(w, h, PixelFormat24bppRGB);
  // Rows are addressed through Stride because GDI+ pads each row to a multiple of 4 bytes: 30
  // pixels take 90 bytes of colour but 92 of memory.
  Gdiplus::BitmapData data{};
  bitmap->LockBits(nullptr, Gdiplus::ImageLockModeWrite, PixelFormat24bppRGB, &data);
  // All three channels get the same value, so these pictures are gray and a check of red alone
  // covers them.
  for (INT y = 0; y < h; ++y)
    for (INT x = 0; x < w; ++x)
      for (INT c = 0; c < 3; ++c) static_cast<BYTE*>(data.Scan0)[y * data.Stride + x * 3 + c] = f(x, y);
  bitmap->UnlockBits(&data);
  return bitmap;
}

BYTE Red(Bitmap* bitmap, INT x, INT y) {
  Gdiplus::Color c;
  bitmap->GetPixel(x, y, &c);
  return c.GetR();
}

// The tag argument chooses the enhancement at construction; a fresh object has neither a kernel
// nor a bitmap until an operation needs them.
TEST(ColorAdjustmentImageRenderer, ConstructorsSetTheDitherEnhancement) {
  ColorAdjustmentImage plain;
  EXPECT_FALSE(plain.DitherEnhancementOn());
  EXPECT_TRUE(plain.Kernel().empty());
  EXPECT_EQ(plain.GdiplusBitmap(), nullptr);
  ColorAdjustmentImage dither(ColorAdjustmentImage::DitherEnhanced{});
  EXPECT_TRUE(dither.DitherEnhancementOn());
}

TEST(ColorAdjustmentImageRenderer, GaussianKernels) {
  ColorAdjustmentImage image;
  // The lambda captures nothing, which is what lets it convert to the plain function pointer that
  // Make24 takes.
  auto flat = Make24(60, 2, [](INT, INT) { return BYTE(90); });
  const struct {
    float sigma;
    size_t length;
    INT centre, sum;
  } cases[] = {{5.0f, 27, 29, 367}, {8.0f, 41, 23, 451}, {10.0f, 51, 0, 0}};
  // One object serves all three sigmas, so each call must replace the previous kernel. A zero
  // centre in the table means that centre and sum are not checked.
  for (const auto& c : cases) {
    std::unique_ptr<Bitmap> blurred(image.GaussianBlur(flat.get(), c.sigma));
    ASSERT_TRUE(blurred) << c.sigma;
    // The length is asserted before front() and the index are used, since either would be
    // undefined on an empty kernel. For 27 weights the centre is index 13.
    ASSERT_EQ(image.Kernel().size(), c.length) << c.sigma;
    EXPECT_EQ(image.Kernel().front(), 1) << c.sigma;  // the outermost weight
    if (c.centre) {
      EXPECT_EQ(image.Kernel()[c.length / 2], c.centre);
      EXPECT_EQ(image.KernelSum(), c.sum);
    }
    // A weighted mean of equal values is that value, so 90 must come back even in the corner,
    // where the 27 weights reach 13 pixels past the picture.
    EXPECT_EQ(Red(blurred.get(), 0, 0), 90);
    EXPECT_EQ(Red(blurred.get(), 30, 1), 90);
  }
  // This sets the upper limit: 51 weights at sigma 10 are still accepted, one more gives a null
  // result.
  EXPECT_EQ(image.GaussianBlur(flat.get(), 10.2f), nullptr);  // 52 weights
}

TEST(ColorAdjustmentImageRenderer, UnsharpMaskKeepsFlatAreasAndClampsAtEdges) {
  ColorAdjustmentImage image;
  auto flat = Make24(40, 40, [](INT, INT) { return BYTE(100); });
  std::unique_ptr<Bitmap> same(image.UnsharpMask(flat.get(), 5.0f, 0.5f));
  ASSERT_TRUE(same);
  // The steps visit rows 0, 13, 26 and 39, so the first and last rows are covered as well as the
  // inside.
  for (INT y = 0; y < 40; y += 13)
    for (INT x = 0; x < 40; x += 7) EXPECT_EQ(Red(same.get(), x, y), 100);
  auto edge = Make24(60, 4, [](INT x, INT) { return BYTE(x < 30 ? 20 : 235); });
  std::unique_ptr<Bitmap> sharp(image.UnsharpMask(edge.get(), 5.0f, 0.5f));
  ASSERT_TRUE(sharp);
  // Beside the step the mask pushes 20 down and 235 up past the byte range; the results must stop
  // at 0 and 255, not wrap around. Columns 0 and 59 are far enough away to stay unchanged.
  EXPECT_EQ(Red(sharp.get(), 29, 1), 0);
  EXPECT_EQ(Red(sharp.get(), 30, 1), 255);
  EXPECT_EQ(Red(sharp.get(), 0, 1), 20);
  EXPECT_EQ(Red(sharp.get(), 59, 1), 235);
}

TEST(ColorAdjustmentImageRenderer, ToneCurve) {
  const auto& table = DitherToneCurve();
  const std::pair<int, DWORD> points[] = {{0, 0},     {1, 0},     {2, 0},     {3, 129},   {4, 129},   {5, 130},
                                          {100, 168}, {128, 179}, {200, 208}, {252, 228}, {253, 255}, {255, 255}};
  // The curve jumps at both ends: inputs up to 2 give 0 while 3 already gives 129, and 252 gives
  // 228 while 253 gives 255.
  for (const auto& [in, out] : points) EXPECT_EQ(table[in], out) << in;
  ColorAdjustmentImage image(ColorAdjustmentImage::DitherEnhanced{});
  Bitmap bitmap(2, 1, PixelFormat32bppARGB);
  Gdiplus::BitmapData data{};
  bitmap.LockBits(nullptr, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data);
  // In memory a 32-bit ARGB pixel is blue, green, red, alpha. These are a blue 128 with alpha 200
  // and an opaque gray 2; with a single row, one copy needs no stride.
  const BYTE pixels[] = {128, 0, 0, 200, 2, 2, 2, 255};
  std::memcpy(data.Scan0, pixels, sizeof pixels);
  bitmap.UnlockBits(&data);
  image.ApplyToneCurve(&bitmap);
  Gdiplus::Color c;
  bitmap.GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetValue(), 0xC8B3B3B3u);  // blue 128 gives 179 in all three; alpha kept
  bitmap.GetPixel(1, 0, &c);
  // Gray 2 falls in the part of the curve that maps to 0, so the opaque pixel turns black.
  EXPECT_EQ(c.GetValue(), 0xFF000000u);
  EXPECT_EQ(bitmap.GetHorizontalResolution(), 300.0f);
  EXPECT_EQ(bitmap.GetVerticalResolution(), 300.0f);
}

TEST(ColorAdjustmentImageRenderer, GrayscaleAndSharpening) {
  ColorAdjustmentImage plain;
  auto red = std::make_unique<Bitmap>(3, 3, PixelFormat32bppARGB);
  Gdiplus::BitmapData data{};
  red->LockBits(nullptr, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data);
  for (INT i = 0; i < 9; ++i) {
    // Index i walks the 3 by 3 picture row by row: i = 5 is row 1, column 2.
    BYTE* p = static_cast<BYTE*>(data.Scan0) + (i / 3) * data.Stride + (i % 3) * 4;
    p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
  }
  red->UnlockBits(&data);
  // The result is only a second pointer to the same bitmap here, so red stays the owner and gray
  // must not be deleted.
  Bitmap* gray = plain.ToGrayscale(red.get());
  EXPECT_EQ(gray, red.get());  // no enhancement: the same bitmap
  // Pure red 255 becomes 77, a red weight of about 0.30.
  EXPECT_EQ(Red(gray, 1, 1), 77);

  // Sharpening gives a new ARGB bitmap of the same size; a flat picture stays flat.
  ColorAdjustmentImage dither(ColorAdjustmentImage::DitherEnhanced{});
  auto flat = Make24(30, 30, [](INT, INT) { return BYTE(128); });
  // The source is released into the call, so this test no longer frees it; sharpened owns the
  // bitmap that comes back.
  std::unique_ptr<Bitmap> sharpened(dither.ToGrayscale(flat.release()));
  ASSERT_TRUE(sharpened);
  EXPECT_EQ(sharpened->GetPixelFormat(), PixelFormat32bppARGB);
  EXPECT_EQ(sharpened->GetWidth(), 30u);
  EXPECT_EQ(Red(sharpened.get(), 15, 15), 128);
}

}  // namespace
