// The colour adjustment and the dither pipeline on PNG bytes, read back with plain libpng.
#include "filters/MSRenderer/imaging/GdiPlusBitmapOps.h"

#include <gtest/gtest.h>

#include "common/system/CoInitializeGuard.h"
#include "imaging/PlainPng_testhelper.h"
#include "trace/TraceCapture.h"

namespace {

// Fills the image row by row, cycling through the colours: four colours at 4 x 1 give one pixel
// each, a single colour gives a flat image. The list must not be empty, since its size is the
// divisor.
std::vector<BYTE> RgbPng(unsigned w, unsigned h, const std::vector<std::array<BYTE, 3>>& colours) {
  std::vector<std::vector<unsigned char>> rows(h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const auto& c = colours[(y * w + x) % colours.size()];
      rows[y].insert(rows[y].end(), c.begin(), c.end());
    }
  return plainpng::Write(w, h, 8, PNG_COLOR_TYPE_RGB, rows);
}

// A read failure marks the test as failed but does not stop it.
plainpng::Png Read(const std::vector<BYTE>& png) {
  plainpng::Png out;
  EXPECT_TRUE(plainpng::Read(png, out)) << plainpng::LastError();
  return out;
}

ColorAdjustmentSettings Adjust(LONG brightness, LONG contrast, LONG red, LONG green, LONG blue) {
  ColorAdjustmentSettings s;
  s._brightness = brightness, s._contrast = contrast, s._R = red, s._G = green, s._B = blue;
  return s;
}

// Holds a COM apartment open for each test, which the WIC factory in DitherPngTo1bpp needs.
class GdiPlusOps : public ::testing::Test {
 protected:
  CoInitializeGuard apartment;
};

TEST_F(GdiPlusOps, AdjustColorPngShiftsAndScalesChannels) {
  // The uniform 251 pixel is expected to stay 251 in both cases, while a single channel of 251
  // does change: it clamps to 255 or scales to 226.
  const std::vector<std::array<BYTE, 3>> colours = {{100, 100, 100}, {251, 251, 251}, {251, 100, 100}, {50, 200, 128}};
  const struct {
    const char* what;
    ColorAdjustmentSettings adjustment;
    // The contrast values fit a scaling about 128 with the distance truncated: 100 lies 28 below,
    // 80 percent is 22, giving 106; 200 lies 72 above, 57 remains, giving 185.
    std::vector<BYTE> expected;  // the four pixels' R, G, B
  } cases[] = {
      {"brightness 2, red 1: offsets (9, 6, 6)",
       Adjust(2, 0, 1, 0, 0),
       {109, 106, 106, 251, 251, 251, 255, 106, 106, 59, 206, 134}},
      {"contrast -10: 80 %", Adjust(0, -10, 0, 0, 0), {106, 106, 106, 251, 251, 251, 226, 106, 106, 66, 185, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> png = RgbPng(4, 1, colours);
    const std::vector<BYTE> result = AdjustColorPng(png, c.adjustment, 300, 600);
    EXPECT_EQ(result, png);  // the caller's bytes are the result too
    const plainpng::Png out = Read(result);
    EXPECT_EQ(out.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(out.depth, 8);
    // PNG stores pixels per metre: 300 / 0.0254 is 11811 and 600 / 0.0254 is 23622. Unequal
    // resolutions would reveal swapped axes.
    EXPECT_EQ(out.ppmX, 11811u);
    EXPECT_EQ(out.ppmY, 23622u);
    EXPECT_EQ(out.rows[0], c.expected);
  }
}

TEST_F(GdiPlusOps, AdjustColorPngKeepsItsInputWhenNothingIsAdjustedOrNothingCanBe) {
  // All five zero: the bytes come back as they are, not decoded (no PNG here, no trace).
  std::vector<BYTE> notPng = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  {
    trace::TraceCapture capture;
    EXPECT_EQ(AdjustColorPng(notPng, Adjust(0, 0, 0, 0, 0), 300, 300), notPng);
    EXPECT_FALSE(capture.HasError());
  }
  // An adjustment of an image that cannot be decoded keeps the panel's bytes, with an error.
  trace::TraceCapture capture;
  // AdjustColorPng may write to its argument, so the comparison needs a separate copy of the
  // bytes.
  const std::vector<BYTE> original = notPng;
  EXPECT_EQ(AdjustColorPng(notPng, Adjust(1, 0, 0, 0, 0), 300, 300), original);
  EXPECT_EQ(notPng, original);
  EXPECT_TRUE(capture.HasError());
}

// Share of black pixels in a 1-bit PNG (palette index 0 black).
double BlackShare(const plainpng::Png& png) {
  size_t black = 0;
  for (unsigned y = 0; y < png.height; ++y)
    for (unsigned x = 0; x < png.width; ++x) {
      // Pixels are packed from the highest bit down: x = 10 is byte 1, shifted right by 5.
      const int bit = (png.rows[y][x / 8] >> (7 - x % 8)) & 1;
      black += png.palette.empty() ? bit == 0 : png.palette[bit].red == 0;
    }
  return static_cast<double>(black) / (png.width * png.height);
}

TEST_F(GdiPlusOps, DitherColorPngGivesBlackAndWhiteAt300Dpi) {
  const struct {
    const char* what;
    std::array<BYTE, 3> colour;
    // Error diffusion keeps the mean level, so a flat 179 should leave 76 / 255, about 0.30, of
    // the pixels black.
    double black;
  } cases[] = {
      {"all white", {255, 255, 255}, 0.0},
      {"flat mid-gray: the tone curve's 179", {128, 128, 128}, (255.0 - 179) / 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<BYTE> result = DitherColorPng(RgbPng(64, 64, {c.colour}));
    const plainpng::Png out = Read(result);
    EXPECT_EQ(out.depth, 1);
    EXPECT_EQ(out.width, 64u);
    EXPECT_EQ(out.ppmX, 11811u);
    EXPECT_EQ(out.ppmY, 11811u);
    // The tolerance allows about 123 of the 4096 pixels, because diffusion meets the mean only
    // approximately.
    EXPECT_NEAR(BlackShare(out), c.black, 0.03);
  }
  // Checks only the type thrown, not which HRESULT it is.
  EXPECT_THROW(DitherColorPng({'x'}), HRESULT);
}

TEST_F(GdiPlusOps, StreamFromBytesIsACopyAtItsEnd) {
  std::vector<BYTE> bytes = {1, 2, 3, 4, 5};
  CComPtr<IStream> stream = CreateStreamFromBytes(bytes);
  EXPECT_TRUE(bytes.empty());
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  // A move of 0 from the current position reads it: 5, past the last byte, which is why
  // AdjustColorPng and DitherColorPng rewind before loading.
  stream->Seek(zero, STREAM_SEEK_CUR, &position);
  EXPECT_EQ(position.QuadPart, 5u);
}

}  // namespace
