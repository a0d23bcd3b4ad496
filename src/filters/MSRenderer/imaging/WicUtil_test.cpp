// The renderer's WIC operations on small bitmaps made in memory.
#include "filters/MSRenderer/imaging/WicUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "trace/TraceCapture.h"

namespace {

// Fixture for the tests below: Make and Filled build a bitmap from literal bytes, the operation
// under test runs on it, and Read copies the result out so that it can be compared byte by byte.
class WicOps : public ::testing::Test {
 protected:
  CComPtr<IWICBitmap> Make(UINT w, UINT h, const GUID& format, std::vector<BYTE> pixels, double dpiX = 300,
                           double dpiY = 300) {
    // Rows are taken as packed without padding: three 32-bit pixels in one row give 12 / 1 = 12
    // bytes. The list must therefore hold whole rows, and h must not be 0.
    const UINT stride = static_cast<UINT>(pixels.size() / h);
    CComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(util.Factory()->CreateBitmapFromMemory(w, h, format, stride, static_cast<UINT>(pixels.size()),
                                                     pixels.data(), &bitmap),
              S_OK);
    // CreateBitmapFromMemory takes no resolution, so it is set afterwards. The rectangles in
    // millimetres, Rotate and MergeGrayMinimum all depend on it.
    bitmap->SetResolution(dpiX, dpiY);
    return bitmap;
  }
  // The length of `pixel` picks the format: four bytes make premultiplied BGRA, otherwise 8-bit
  // gray is used, so a gray pixel must be given as one byte.
  CComPtr<IWICBitmap> Filled(UINT w, UINT h, std::vector<BYTE> pixel, double dpiX = 300, double dpiY = 300) {
    std::vector<BYTE> pixels;
    for (UINT i = 0; i < w * h; ++i) pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    const GUID format = pixel.size() == 4 ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat8bppGray;
    return Make(w, h, format, pixels, dpiX, dpiY);
  }
  struct View {
    std::vector<BYTE> bytes;
    UINT stride = 0, width = 0, height = 0;
    // Here `bpp` counts bytes per pixel, not bits: 3 for 24-bit RGB, 1 for gray.
    const BYTE* At(UINT x, UINT y, UINT bpp) const { return &bytes[y * stride + x * bpp]; }
  };
  // Copies the bytes while the lock is held; the lock is released on return, so the View stays
  // valid and the bitmap can be locked again.
  static View Read(IWICBitmap* bitmap) {
    View v;
    CComPtr<IWICBitmapLock> lock;
    EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, &lock), S_OK);
    UINT size = 0;
    BYTE* data = nullptr;
    lock->GetStride(&v.stride);
    lock->GetDataPointer(&size, &data);
    lock->GetSize(&v.width, &v.height);
    v.bytes.assign(data, data + size);
    return v;
  }
  // The leftmost pixel is the highest bit of its byte: x = 3 reads byte 0 shifted right by 4. A
  // set bit counts as white.
  static bool WhiteBit(const View& v, UINT x, UINT y) { return (v.bytes[y * v.stride + x / 8] >> (7 - x % 8)) & 1; }

  WicUtil util;
};

// The input is premultiplied, so composing over white adds 255 - alpha to each channel. For alpha
// 128 that is 127: red 70 + 127 = 197 = 255 - 58. The output bytes run R, G, B, which is why 10,
// 20, 30 comes back as 30, 20, 10.
TEST_F(WicOps, Convert32bppTo24bppRGBComposesOverWhite) {
  // B, G, R, A: transparent, opaque colour, half-covered.
  CComPtr<IWICBitmap> in = Make(3, 1, GUID_WICPixelFormat32bppPBGRA, {0, 0, 0, 0, 10, 20, 30, 255, 50, 60, 70, 128});
  CComPtr<IWICBitmap> out = util.Convert32bppTo24bppRGB(in, {});
  EXPECT_EQ(QueryPixelFormat(out), GUID_WICPixelFormat24bppRGB);
  const View v = Read(out);
  // Three pixels of three bytes, with no padding of the row to a multiple of four.
  EXPECT_EQ(v.stride, 9u);
  EXPECT_EQ(std::vector<BYTE>(v.bytes.begin(), v.bytes.begin() + 9),
            (std::vector<BYTE>{255, 255, 255, 30, 20, 10, 255 - 58, 255 - 68, 255 - 78}));
}

// Millimetres become pixels as mm * dpi / 25.4: 10 mm is 118.11, so 118, and 20 mm is 236.22, so
// 236. The edges themselves are not painted.
TEST_F(WicOps, KPreventionRectangleAt300Dpi) {
  const KPreventionRectangle rect{10, 5, 20, 15};
  const KPreventionPixels p = KPreventionToPixels(rect, 300, 300);
  EXPECT_EQ(p.left, 118);
  EXPECT_EQ(p.top, 59);
  EXPECT_EQ(p.right, 236);
  EXPECT_EQ(p.bottom, 177);
  CComPtr<IWICBitmap> out = util.Convert32bppTo24bppRGB(Filled(240, 180, {0, 0, 0, 255}), rect);
  const View v = Read(out);
  // Painted: rows 60..176 and columns 119..235 counted from 1.
  auto painted = [&v](UINT column1, UINT row1) { return v.At(column1 - 1, row1 - 1, 3)[0] == 255; };
  EXPECT_TRUE(painted(119, 60));
  EXPECT_TRUE(painted(235, 176));
  // One step outwards from a painted corner on each side in turn: left, top, right, bottom.
  EXPECT_FALSE(painted(118, 60));
  EXPECT_FALSE(painted(119, 59));
  EXPECT_FALSE(painted(236, 176));
  EXPECT_FALSE(painted(235, 177));
  EXPECT_FALSE(painted(240, 180));  // the last pixel is converted too: black
  // Off when the right edge is 0.
  const View off = Read(util.Convert32bppTo24bppRGB(Filled(240, 180, {0, 0, 0, 255}), {10, 5, 0, 15}));
  // Column 151, row 101 counted from 1 lies well inside the area painted above, so black here
  // shows that nothing was painted.
  EXPECT_EQ(off.At(150, 100, 3)[0], 0);
}

// The painted pixels are exactly those strictly inside the rectangle's pixel edges (counted from
// 1), also for a rectangle that reaches past the bitmap's edges on either side or lies outside it.
TEST_F(WicOps, KPreventionRectanglePaintsExactlyThePixelsInsideItsEdges) {
  // The width of one pixel in millimetres at 300 DPI, so that the factors below read as pixel
  // edges.
  const double px = 25.4 / 300;
  // In order: wholly inside the 9 x 6 bitmap, over its upper left corner, over its lower right
  // corner, covering it all, and beyond its right edge. The first has the edges 2, 1, 7, 4 and so
  // paints columns 3 to 6 of rows 2 and 3, counted from 1.
  const KPreventionRectangle rectangles[] = {{2 * px, 1 * px, 7 * px, 4 * px},
                                             {-3 * px, -2 * px, 4 * px, 3 * px},
                                             {5 * px, 2 * px, 30 * px, 30 * px},
                                             {-5 * px, -5 * px, 40 * px, 40 * px},
                                             {20 * px, 1 * px, 30 * px, 3 * px}};
  for (const KPreventionRectangle& rect : rectangles) {
    // The expected pixels come from the same conversion to edges, so this loop checks the painting
    // against Inside; the fixed numbers of the conversion are checked in the test above.
    const KPreventionPixels k = KPreventionToPixels(rect, 300, 300);
    const View v = Read(util.Convert32bppTo24bppRGB(Filled(9, 6, {0, 0, 0, 255}), rect));
    for (UINT y = 0; y < 6; ++y)
      for (UINT x = 0; x < 9; ++x)
        EXPECT_EQ(v.At(x, y, 3)[0] == 255, k.Inside(static_cast<long>(x) + 1, static_cast<long>(y) + 1))
            << "pixel " << x << "," << y << " of the rectangle " << k.left << "," << k.top << "," << k.right << ","
            << k.bottom;
  }
}

TEST_F(WicOps, Convert32bppPArgbTo1bppThresholdAndStride) {
  // B, G, R, A: neutral 200, neutral 201, red (gray 76), and a red pixel inside the rectangle.
  CComPtr<IWICBitmap> in = Make(4, 1, GUID_WICPixelFormat32bppPBGRA,
                                {200, 200, 200, 255, 201, 201, 201, 255, 0, 0, 255, 255, 0, 0, 255, 255});
  // Pixel bounds at 300 DPI: left 2, top -1, right 4, bottom 1: only pixel (3, 0) is inside.
  const double px = 25.4 / 300;
  // This conversion counts pixels from 0, unlike the 24-bit one: 2 < x < 4 leaves x = 3, and -1 <
  // y < 1 leaves y = 0. The two red pixels differ only in that, so one turns black and the other
  // white.
  const View v = Read(Convert32bppPArgbTo1bpp(in, 200, {2 * px, -px, 4 * px, px}));
  // A gray equal to the threshold is black; white starts one above it.
  EXPECT_FALSE(WhiteBit(v, 0, 0));
  EXPECT_TRUE(WhiteBit(v, 1, 0));
  EXPECT_FALSE(WhiteBit(v, 2, 0));
  EXPECT_TRUE(WhiteBit(v, 3, 0));
  // Four pixels need one byte, but rows are padded to a multiple of four bytes. Of the widths
  // below, 638 needs 79.75 bytes and 1276 needs 159.5, so 80 and 160, which are multiples of four
  // already.
  EXPECT_EQ(v.stride, 4u);
  for (const auto& [width, stride] : {std::pair{638u, 80u}, std::pair{1276u, 160u}}) {
    CComPtr<IWICBitmap> out = Convert32bppPArgbTo1bpp(Filled(width, 1, {255, 255, 255, 255}), 200, {});
    EXPECT_EQ(Read(out).stride, stride);
    EXPECT_EQ(QueryPixelFormat(out), GUID_WICPixelFormat1bppIndexed);
  }
}

// Inside the rectangle a gray value is kept as it is, neither thresholded nor painted white: of
// the two pixels of value 201, the one at x = 2 stays 201 and the one at x = 4 becomes 255.
TEST_F(WicOps, Threshold8bppGrayKeepsTheRectangle) {
  CComPtr<IWICBitmap> in = Make(5, 1, GUID_WICPixelFormat8bppGray, {100, 200, 201, 7, 201});
  // Pixel bounds at 300 DPI: left 1, top -1, right 3, bottom 1: only pixel (2, 0) is inside.
  const double px = 25.4 / 300;
  const View v = Read(Threshold8bppGray(in, 200, {px, -px, 3 * px, px}));
  EXPECT_EQ(v.stride, 8u);
  EXPECT_EQ(std::vector<BYTE>(v.bytes.begin(), v.bytes.begin() + 5), (std::vector<BYTE>{0, 0, 201, 0, 255}));
}

// Only values above the threshold turn white, so -1 whitens everything and 255 blackens
// everything, even 255 itself. The UV extraction is no such threshold: 217 turns black while 6, 7
// and 255 turn white.
TEST_F(WicOps, InPlaceThresholds) {
  const struct {
    const char* what;
    // A plain function pointer, which the lambdas convert to because they capture nothing.
    CComPtr<IWICBitmap> (*run)(IWICBitmap*);
    std::vector<BYTE> out;
  } cases[] = {
      {"negative threshold", [](IWICBitmap* b) { return ColorExtractBlackWhite(b, -1); }, {255, 255, 255, 255}},
      {"threshold 255", [](IWICBitmap* b) { return ColorExtractBlackWhite(b, 255); }, {0, 0, 0, 0}},
      {"threshold 6", [](IWICBitmap* b) { return ColorExtractBlackWhite(b, 6); }, {0, 255, 255, 255}},
      {"UV gray", [](IWICBitmap* b) { return ExtractUvGray(b); }, {255, 255, 0, 255}},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because the run overwrites its input.
    CComPtr<IWICBitmap> in = Make(4, 1, GUID_WICPixelFormat8bppGray, {6, 7, 217, 255});
    CComPtr<IWICBitmap> out = c.run(in);
    // IsEqualObject compares COM identity, so the returned pointer must be the very bitmap passed
    // in and not an equal copy.
    EXPECT_TRUE(out.IsEqualObject(in)) << c.what;
    EXPECT_EQ(Read(out).bytes, c.out) << c.what;
  }
  CComPtr<IWICBitmap> colour = Filled(2, 2, {1, 2, 3, 4});
  EXPECT_THROW(
      try { ColorExtractBlackWhite(colour, 5); } catch (HRESULT hr) {
        // EXPECT_THROW checks the type only, so the value is checked here and the error is then
        // thrown again for the macro to see.
        EXPECT_EQ(hr, E_INVALIDARG);
        throw;
      },
      HRESULT);
}

// Gives the HRESULT that `run` throws, or S_OK when it throws nothing. HRESULT is a plain integer
// type, so an exception object of another type passes through and fails the test.
HRESULT Thrown(const std::function<void()>& run) {
  try {
    run();
  } catch (HRESULT hr) {
    return hr;
  }
  return S_OK;
}

// Each rejected partner departs from the good pair in one respect, so the expected code belongs to
// that one check: a missing bitmap gives E_POINTER, a wrong format, size or resolution
// E_INVALIDARG.
TEST_F(WicOps, MergeGrayMinimumChecksAndTakesTheDarker) {
  CComPtr<IWICBitmap> a = Make(3, 1, GUID_WICPixelFormat8bppGray, {10, 200, 30}, 300, 600);
  CComPtr<IWICBitmap> b = Make(3, 1, GUID_WICPixelFormat8bppGray, {20, 100, 30}, 300, 600);
  CComPtr<IWICBitmap> merged = util.MergeGrayMinimum(a, b);
  EXPECT_EQ(Read(merged).bytes, (std::vector<BYTE>{10, 100, 30}));
  EXPECT_EQ(Read(a).bytes, (std::vector<BYTE>{10, 200, 30}));  // inputs unchanged
  // Differs from `a` in the vertical resolution alone, so comparing only the horizontal one would
  // let it through.
  CComPtr<IWICBitmap> otherResolution = Make(3, 1, GUID_WICPixelFormat8bppGray, {0, 0, 0}, 300, 300);
  CComPtr<IWICBitmap> otherSize = Make(2, 1, GUID_WICPixelFormat8bppGray, {0, 0}, 300, 600);
  CComPtr<IWICBitmap> colour = Filled(3, 1, {1, 2, 3, 4}, 300, 600);
  const struct {
    const char* what;
    IWICBitmap *first, *second;
    HRESULT hr;
  } cases[] = {
      {"a missing", nullptr, b, E_POINTER},         {"b missing", a, nullptr, E_POINTER},
      {"a not gray", colour, b, E_INVALIDARG},      {"b not gray", a, colour, E_INVALIDARG},
      {"sizes differ", a, otherSize, E_INVALIDARG}, {"300 x 600 against 300 x 300", a, otherResolution, E_INVALIDARG},
  };
  for (const auto& c : cases) EXPECT_EQ(Thrown([&] { util.MergeGrayMinimum(c.first, c.second); }), c.hr) << c.what;
}

// Turns are clockwise: the rows abc, def become da, eb, fc at 90 degrees. Quarter turns exchange
// the two resolutions along with width and height. An angle such as 45 gives the picture unturned
// and traces an error.
TEST_F(WicOps, RotateTurnsPixelsAndSwapsTheResolution) {
  CComPtr<IWICBitmap> in = Make(3, 2, GUID_WICPixelFormat8bppGray, {'a', 'b', 'c', 'd', 'e', 'f'}, 300, 600);
  const struct {
    USHORT rotation;
    UINT width;
    std::string pixels;
    double dpiX, dpiY;
  } cases[] = {
      {0, 3, "abcdef", 300, 600},   {90, 2, "daebfc", 600, 300}, {180, 3, "fedcba", 300, 600},
      {270, 2, "cfbead", 600, 300}, {45, 3, "abcdef", 300, 600},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that an error traced for one angle is not counted for the
    // next.
    trace::TraceCapture capture;
    CComPtr<IWICBitmap> out = util.Rotate(in, c.rotation);
    EXPECT_EQ(capture.HasError(), c.rotation == 45) << c.rotation;
    const View v = Read(out);
    EXPECT_EQ(v.width, c.width);
    std::string pixels;
    // Collected pixel by pixel through At, so that padding at the end of a row does not get into
    // the string.
    for (UINT y = 0; y < v.height; ++y)
      for (UINT x = 0; x < v.width; ++x) pixels += static_cast<char>(*v.At(x, y, 1));
    EXPECT_EQ(pixels, c.pixels) << c.rotation;
    double dpiX = 0, dpiY = 0;
    out->GetResolution(&dpiX, &dpiY);
    EXPECT_EQ(dpiX, c.dpiX) << c.rotation;
    EXPECT_EQ(dpiY, c.dpiY) << c.rotation;
  }
}

// A quarter turn makes the 20 x 10 page at 600 x 300 DPI a 10 x 20 one at 300 x 600. If Rotate
// left the resolution alone, MergeGrayMinimum would refuse the pair with E_INVALIDARG.
TEST_F(WicOps, LandscapePageTurnedMatchesItsKPanel) {
  // Rasterised landscape: the long edge along x at 600 DPI; the K panel is upright at 300 x 600.
  CComPtr<IWICBitmap> kPanel = Make(10, 20, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(200, 255), 300, 600);
  for (const USHORT rotation : {90, 270}) {
    CComPtr<IWICBitmap> page = Make(20, 10, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(200, 128), 600, 300);
    CComPtr<IWICBitmap> upright = util.Rotate(page, rotation);
    CComPtr<IWICBitmap> merged = util.MergeGrayMinimum(upright, kPanel);
    // The panel is white throughout, so the darker value is the page's 128 at each pixel.
    EXPECT_EQ(Read(merged).bytes, std::vector<BYTE>(200, 128)) << rotation;
  }
}

TEST_F(WicOps, PngBytesAndConversions) {
  CComPtr<IWICBitmap> gray = Make(4, 2, GUID_WICPixelFormat8bppGray, {0, 100, 200, 255, 127, 128, 1, 254}, 300, 600);
  std::vector<BYTE> png = util.WicBitmapToPngBytes(gray);
  ASSERT_GT(png.size(), 8u);
  CComPtr<IWICBitmap> back = util.PngBytesToWicBitmap(png);
  // Decoding empties the caller's vector, so the bytes cannot be used a second time.
  EXPECT_TRUE(png.empty());
  EXPECT_TRUE(Is8bppGray(back));
  EXPECT_EQ(Read(back).bytes, Read(gray).bytes);
  double dpiX = 0, dpiY = 0;
  back->GetResolution(&dpiX, &dpiY);
  // PNG stores whole pixels per metre: 300 DPI becomes 11811, which is 299.9994 DPI when computed
  // back. The exact comparison requires the round trip to give the whole number again.
  EXPECT_EQ(dpiX, 300.0);
  EXPECT_EQ(dpiY, 600.0);

  CComPtr<IWICBitmap> bits = util.ConvertTo1bpp(back);
  EXPECT_EQ(QueryPixelFormat(bits), GUID_WICPixelFormat1bppIndexed);
  const View v = Read(bits);
  EXPECT_EQ(v.bytes[0], 0x30);  // 0, 100 black; 200, 255 white
  // The second row starts at byte 1, so rows are one byte long here, without the padding to four
  // bytes that Convert32bppPArgbTo1bpp gives.
  EXPECT_EQ(v.bytes[1], 0x50);  // 127 black, 128 white, 1 black, 254 white
  std::vector<BYTE> bitsPng = util.WicBitmapToPngBytes(bits);
  EXPECT_EQ(QueryPixelFormat(util.PngBytesToWicBitmap(bitsPng)), GUID_WICPixelFormat1bppIndexed);

  CComPtr<IWICBitmap> colour = Filled(2, 1, {0, 0, 255, 255});
  CComPtr<IWICBitmap> grayed = util.ConvertTo8bppGray(colour);
  EXPECT_TRUE(Is8bppGray(grayed));
  EXPECT_FALSE(Is8bppIndexed(grayed));
  // Pure red weighs 0.299 in gray: 0.299 * 255 = 76.2, so 76.
  EXPECT_EQ(Read(grayed).bytes[0], 76);

  CComPtr<IWICBitmap> half = util.Resize(Make(4, 1, GUID_WICPixelFormat8bppGray, {1, 2, 3, 4}), 2, 1);
  EXPECT_EQ(Read(half).bytes, (std::vector<BYTE>{1, 3}));
  std::vector<BYTE> junk = {1, 2, 3};
  // No decoder recognises three arbitrary bytes, so the failure comes from the search for a codec.
  EXPECT_EQ(Thrown([&] { util.PngBytesToWicBitmap(junk); }), WINCODEC_ERR_COMPONENTNOTFOUND);
}

TEST(ThrowIfFailedWithMessage, RaisesOnlyForFailureCodes) {
  try {
    // The signed form of 0x80004005; the message must show it as unsigned hexadecimal.
    ThrowIfFailedWithMessage(-2147467259, "y");
    FAIL() << "no error raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "y: HRESULT = 0x80004005");
  }
  // S_FALSE is 1, a success code: only negative values count as failures, not everything other
  // than S_OK.
  EXPECT_NO_THROW(ThrowIfFailedWithMessage(S_FALSE, "x"));
  EXPECT_NO_THROW(ThrowIfFailedWithMessage(S_OK, "x"));
}

}  // namespace
