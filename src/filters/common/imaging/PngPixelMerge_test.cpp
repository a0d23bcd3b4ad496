// The pixel merges on the PNG fixtures of testdata/ (written by testdata/make_fixtures.py), their
// results read back with plain libpng.
#include "filters/common/imaging/PngPixelMerge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "com/ComBase.h"
#include "imaging/PlainPng_testhelper.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"

namespace {

// Binary mode keeps line-end translation from damaging the PNG. A missing file records a failure
// under its name, and the test goes on with an empty string.
std::string Fixture(const std::string& name) {
  std::ifstream in(testsupport::SourceFolder() + "/src/filters/common/imaging/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PNG that libpng cannot read records a failure with its message; the caller still gets the
// object and continues.
plainpng::Png Read(const std::string& png) {
  plainpng::Png out;
  EXPECT_TRUE(plainpng::Read(std::vector<unsigned char>(png.begin(), png.end()), out)) << plainpng::LastError();
  return out;
}

// Pixel (x, y) of a 1-bit image as "white", through its palette.
bool WhiteAt(const plainpng::Png& png, unsigned x, unsigned y) {
  // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted down by 5.
  const int bit = (png.rows[y][x / 8] >> (7 - x % 8)) & 1;
  // Red alone is enough to tell black from white.
  if (png.colorType == PNG_COLOR_TYPE_PALETTE) return png.palette[bit].red == 255;
  return bit == 1;
}

// The merges' own inputs: mask white where x in 2..6 and y in 1..2; panel a checkerboard.
bool MaskWhite(unsigned x, unsigned y) { return y >= 1 && y <= 2 && x >= 2 && x <= 6; }
// Pixel (0, 0) is black and (1, 0) white, so the first eight pixels of an even row are the bits
// 01010101.
bool PanelWhite(unsigned x, unsigned y) { return (x + y) % 2 == 1; }

// Initialises COM on the test's thread around each test, since the merges create their factory
// through it. The merge object has no data members and so holds no COM pointer that could outlive
// CoUninitialize.
class Merge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
  PngPixelMerge merge;
};

TEST_F(Merge, MaskInto1BitPanelWhitensWhereTheMaskIsWhite) {
  // The first four cases expect the same picture from different mask and panel files: how an input
  // stores its black and white must not show in the result. The last two expect the panel
  // unchanged.
  const struct {
    const char* mask;
    const char* panel;
    bool (*expected)(unsigned, unsigned);
  } cases[] = {
      {"mask_bw.png", "panel_1bit.png", [](unsigned x, unsigned y) { return MaskWhite(x, y) || PanelWhite(x, y); }},
      {"mask_palette.png", "panel_1bit.png",
       [](unsigned x, unsigned y) { return MaskWhite(x, y) || PanelWhite(x, y); }},
      {"mask_palette_wb.png", "panel_1bit.png",
       [](unsigned x, unsigned y) { return MaskWhite(x, y) || PanelWhite(x, y); }},
      {"mask_bw.png", "panel_1bit_wb.png", [](unsigned x, unsigned y) { return MaskWhite(x, y) || PanelWhite(x, y); }},
      {"mask_white.png", "panel_1bit.png", [](unsigned, unsigned) { return true; }},
      {"mask_black.png", "panel_1bit.png", &PanelWhite},
      {"mask_black_padding_set.png", "panel_1bit.png", &PanelWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " into " + c.panel);
    const std::string result = merge.MergeMaskInto1BitPanel(Fixture(c.mask), Fixture(c.panel));
    // Stops here on an empty result, which would only cause a string of misleading failures below.
    ASSERT_FALSE(result.empty());
    const plainpng::Png png = Read(result);
    EXPECT_EQ(png.depth, 1);
    ASSERT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
    // Has to be an ASSERT, as the next lines index both entries.
    ASSERT_EQ(png.palette.size(), 2u);
    EXPECT_EQ(png.palette[0].red, 0);
    EXPECT_EQ(png.palette[1].red, 255);
    // PNG stores pixels per metre: 300 / 0.0254 is 11811 when rounded.
    EXPECT_EQ(png.ppmX, 11811u);  // the panel's 300 DPI
    for (unsigned y = 0; y < png.height; ++y)
      for (unsigned x = 0; x < png.width; ++x) EXPECT_EQ(WhiteAt(png, x, y), c.expected(x, y)) << x << "," << y;
  }
}

TEST_F(Merge, MaskInto8BitPanelSetsWhiteWithinTheRows) {
  // The unmerged panels, read once; the table points to them, so they must live as long as the
  // loop.
  const plainpng::Png gray = Read(Fixture("panel_gray.png"));
  const plainpng::Png palette = Read(Fixture("panel_palette.png"));
  const struct {
    const char* mask;
    const char* panel;
    const plainpng::Png* original;
    unsigned char white;
    bool (*whitened)(unsigned, unsigned);
  } cases[] = {
      {"mask_bw.png", "panel_gray.png", &gray, 255, &MaskWhite},
      {"mask_palette.png", "panel_gray.png", &gray, 255, &MaskWhite},
      {"mask_palette_wb.png", "panel_gray.png", &gray, 255, &MaskWhite},
      {"mask_white.png", "panel_gray.png", &gray, 255, [](unsigned, unsigned) { return true; }},
      {"mask_black.png", "panel_gray.png", &gray, 255, [](unsigned, unsigned) { return false; }},
      // Padding bits set in every mask row reach no pixel of the next row.
      {"mask_black_padding_set.png", "panel_gray.png", &gray, 255, [](unsigned, unsigned) { return false; }},
      // The palette's white is entry 1.
      {"mask_bw.png", "panel_palette.png", &palette, 1, &MaskWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " into " + c.panel);
    const std::string result = merge.MergeMaskInto8BitPanel(Fixture(c.mask), Fixture(c.panel));
    ASSERT_FALSE(result.empty());
    const plainpng::Png png = Read(result);
    EXPECT_EQ(png.depth, 8);
    // Color type, palette size and resolution must come through unchanged, because the merge
    // paints into the panel rather than building a new image.
    EXPECT_EQ(png.colorType, c.original->colorType);
    EXPECT_EQ(png.palette.size(), c.original->palette.size());
    EXPECT_EQ(png.ppmX, c.original->ppmX);
    // Compares stored bytes, not colors: white is 255 in the gray panel but index 1 in the palette
    // one, and each pixel outside the mask must keep its original value.
    for (unsigned y = 0; y < png.height; ++y)
      for (unsigned x = 0; x < png.width; ++x)
        EXPECT_EQ(png.rows[y][x], c.whitened(x, y) ? c.white : c.original->rows[y][x]) << x << "," << y;
  }
}

TEST_F(Merge, RefusedInputsGiveAnEmptyResultAndATrace) {
  // The PNG signature takes 8 bytes and the header chunk 25, so 40 bytes end 7 bytes into the next
  // chunk, before any pixel data.
  const std::string truncated = Fixture("panel_1bit.png").substr(0, 40);
  // The first six cases are turned away by the merges' own format and size checks. The last two
  // fail while decoding, and so also cover the way from a thrown HRESULT through FailedMerge to
  // the empty string.
  const struct {
    const char* what;
    // The lambdas capture nothing, so that they convert to plain function pointers; the truncated
    // bytes therefore have to come in as an argument.
    std::string (*run)(PngPixelMerge&, const std::string& truncated);
  } cases[] = {
      {"1-bit merge, sizes differ",
       [](PngPixelMerge& m, const std::string&) {
         return m.MergeMaskInto1BitPanel(Fixture("mask_16x4.png"), Fixture("panel_1bit.png"));
       }},
      {"8-bit merge, sizes differ",
       [](PngPixelMerge& m, const std::string&) {
         return m.MergeMaskInto8BitPanel(Fixture("mask_16x4.png"), Fixture("panel_gray.png"));
       }},
      {"8-bit merge, 24-bit panel",
       [](PngPixelMerge& m, const std::string&) {
         return m.MergeMaskInto8BitPanel(Fixture("mask_bw.png"), Fixture("panel_rgb.png"));
       }},
      {"1-bit merge, 8-bit panel",
       [](PngPixelMerge& m, const std::string&) {
         return m.MergeMaskInto1BitPanel(Fixture("mask_bw.png"), Fixture("panel_gray.png"));
       }},
      {"K merge, gray panel",
       [](PngPixelMerge& m, const std::string&) {
         // The gray image is the first argument, whose format is checked before the black panel is
         // even decoded.
         return m.MergeKAndColor(Fixture("panel_gray.png"), Fixture("k_640.png"));
       }},
      {"K merge, sizes differ",
       [](PngPixelMerge& m, const std::string&) {
         return m.MergeKAndColor(Fixture("other_648.png"), Fixture("k_640.png"));
       }},
      {"truncated PNG",
       [](PngPixelMerge& m, const std::string& t) { return m.MergeMaskInto1BitPanel(Fixture("mask_bw.png"), t); }},
      {"not a PNG",
       [](PngPixelMerge& m, const std::string&) { return m.MergeKAndColor("GIF89a", Fixture("k_640.png")); }},
  };
  for (const auto& c : cases) {
    // A new capture in every round, so that each case has to produce its own error trace.
    trace::TraceCapture capture;
    EXPECT_TRUE(c.run(merge, truncated).empty()) << c.what;
    EXPECT_TRUE(capture.HasError()) << c.what;
  }
}

TEST_F(Merge, KAndColorIsBlackWhereEitherIsBlackForEveryRowPitch) {
  // 80 is divisible by 8, 84 only by 4, and 81 by neither. Where the locked strides equal these
  // pitches, the three widths take the 8-byte, the 4-byte and the bytewise path of AndRow.
  for (const int width : {640, 672, 648}) {  // row pitches 80, 84 and 81 bytes
    SCOPED_TRACE(width);
    const std::string k = Fixture("k_" + std::to_string(width) + ".png");
    const std::string other = Fixture("other_" + std::to_string(width) + ".png");
    const std::string result = merge.MergeKAndColor(other, k);
    ASSERT_FALSE(result.empty());
    const plainpng::Png png = Read(result), kPng = Read(k), otherPng = Read(other);
    ASSERT_EQ(png.width, static_cast<unsigned>(width));
    EXPECT_EQ(png.depth, 1);
    // White only where both inputs are white is the same as black where either is black. The
    // ASSERT ends the test at the first wrong pixel instead of listing thousands.
    for (unsigned y = 0; y < png.height; ++y)
      for (unsigned x = 0; x < png.width; ++x)
        ASSERT_EQ(WhiteAt(png, x, y), WhiteAt(kPng, x, y) && WhiteAt(otherPng, x, y)) << x << "," << y;
  }
}

TEST_F(Merge, HelpersEncodeWithThePaletteTheBitCountNames) {
  // Released at the end of the test body, and so before TearDown closes COM.
  CComPtr<IWICImagingFactory> factory;
  ASSERT_EQ(factory.CoCreateInstance(CLSID_WICImagingFactory2), S_OK);
  CComPtr<IWICBitmap> bitmap;
  EXPECT_EQ(DecodePngBitmap(factory, Fixture("panel_gray.png"), bitmap), GUID_WICPixelFormat8bppGray);
  std::string png;
  const size_t count = EncodePngBytes(factory, bitmap, png, 8);
  EXPECT_EQ(count, png.size());
  // The frame was given the fixed gray palette, yet the file must remain a gray image and not
  // become an indexed one.
  EXPECT_EQ(Read(png).colorType, PNG_COLOR_TYPE_GRAY);
  // Decodes into the bitmap variable already in use, which replaces the gray image.
  EXPECT_EQ(DecodePngBitmap(factory, Fixture("panel_palette.png"), bitmap), GUID_WICPixelFormat8bppIndexed);
  EncodePngBytes(factory, bitmap, png, 8);
  // Three entries show that the source's own palette was written, not a fixed one.
  EXPECT_EQ(Read(png).palette.size(), 3u);
  // The helpers let the HRESULT out; only the merges turn it into an empty string.
  EXPECT_THROW(DecodePngBitmap(factory, "not a PNG", bitmap), HRESULT);
  CComPtr<IStream> stream = CreatePngStream("abc");
  LARGE_INTEGER zero{};
  // The stream is handed over positioned at its end, so without the rewind nothing would be read.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char text[4] = {};
  ULONG read = 0;
  // Asks for one byte more than was stored: a count of 3 shows that the stream ends with the copy,
  // and the untouched fourth zero terminates the text for the comparison.
  stream->Read(text, 4, &read);
  EXPECT_EQ(read, 3u);
  EXPECT_STREQ(text, "abc");
}

}  // namespace
