// GDI+ bitmaps from and to PNG streams, locks, colour-matrix drawing, rotation and property items.
#include <gtest/gtest.h>

#include "com/ComPtr.h"
#include "imaging/PlainPng_testhelper.h"
#include "imaging/gdiplus.h"

using namespace Gdiplus;

namespace {

// Starts GDI+ before each test and shuts it down afterwards. Bitmaps local to a test body are
// destroyed before TearDown runs.
class GdiplusBitmaps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok); }
  void TearDown() override { GdiplusShutdown(token); }

  // The stream frees its memory on the last release. It is rewound after writing because loading
  // starts at the current position and would otherwise find nothing.
  static CComPtr<IStream> StreamOf(const std::vector<unsigned char>& bytes) {
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
  }
  // Saves into an empty stream and reads the bytes back. The save check is an EXPECT, since ASSERT
  // cannot be used in a function that returns a value.
  static std::vector<unsigned char> Saved(Image& image) {
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    EXPECT_EQ(image.Save(stream, &CLSID_GdiplusPngEncoder, nullptr), Ok);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    // Moving by zero from the current position reports that position, which after the save is the
    // number of bytes written.
    stream->Seek(zero, STREAM_SEEK_CUR, &end);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<unsigned char> bytes(end.QuadPart);
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    return bytes;
  }

  GdiplusStartupInput input;
  ULONG_PTR token = 0;
};

TEST_F(GdiplusBitmaps, PngStreamsLoadAndSaveWithResolutionAndPalette) {
  // A resolution of 11811 pixels per metre is 300 dpi. The palette case starts with index 1, so
  // its first pixel is 200, 100, 50 or C86432. Gray has no format of its own here: 77 is loaded as
  // 0xFF4D4D4D with alpha and is saved that way.
  const struct {
    const char* what;
    std::vector<unsigned char> png;
    PixelFormat format;
    ARGB firstPixel;
    int savedColorType;
  } cases[] = {
      {"RGB", plainpng::Write(2, 1, 8, PNG_COLOR_TYPE_RGB, {{10, 20, 30, 40, 50, 60}}, {}, PNG_INTERLACE_NONE, 11811),
       PixelFormat24bppRGB, 0xFF0A141E, PNG_COLOR_TYPE_RGB},
      {"palette",
       plainpng::Write(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{1, 0}}, {{0, 0, 0}, {200, 100, 50}}, PNG_INTERLACE_NONE,
                       11811),
       PixelFormat8bppIndexed, 0xFFC86432, PNG_COLOR_TYPE_PALETTE},
      {"gray", plainpng::Write(2, 1, 8, PNG_COLOR_TYPE_GRAY, {{77, 0}}, {}, PNG_INTERLACE_NONE, 11811),
       PixelFormat32bppARGB, 0xFF4D4D4D, PNG_COLOR_TYPE_RGB_ALPHA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IStream> stream = StreamOf(c.png);
    Bitmap bitmap(stream);
    ASSERT_EQ(bitmap.GetLastStatus(), Ok);
    EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
    EXPECT_EQ(bitmap.GetHorizontalResolution(), 300.0f);
    Color color;
    ASSERT_EQ(bitmap.GetPixel(0, 0, &color), Ok);
    EXPECT_EQ(color.GetValue(), c.firstPixel);
    // Different values for the two axes would reveal a swap. 600 / 0.0254 rounds to 23622 pixels
    // per metre and 300 / 0.0254 to 11811.
    bitmap.SetResolution(600, 300);
    plainpng::Png saved;
    ASSERT_TRUE(plainpng::Read(Saved(bitmap), saved)) << plainpng::LastError();
    EXPECT_EQ(saved.colorType, c.savedColorType);
    EXPECT_EQ(saved.ppmX, 23622u);
    EXPECT_EQ(saved.ppmY, 11811u);
    if (c.format == PixelFormat8bppIndexed) {
      // The palette is saved with its own two entries, not filled up to 256, and the pixels keep
      // their indices.
      ASSERT_EQ(saved.palette.size(), 2u);
      EXPECT_EQ(saved.palette[1].red, 200);
      EXPECT_EQ(saved.rows[0][0], 1);
    }
  }
  CComPtr<IStream> junk = StreamOf({'G', 'I', 'F', '8'});
  // Four bytes without a PNG signature still yield an object, so the failure shows in its status
  // and its zero size, not as a null pointer.
  std::unique_ptr<Image> image(Image::FromStream(junk));
  EXPECT_EQ(image->GetLastStatus(), UnknownImageFormat);
  EXPECT_EQ(image->GetWidth(), 0u);
}

// Sets the profile and its name as two items, then follows them into the PNG and back out through
// a second bitmap.
TEST_F(GdiplusBitmaps, IccProfileTravelsAsPropertyItems) {
  const std::vector<unsigned char> profile = plainpng::IccProfile(false);
  Bitmap bitmap(1, 1, PixelFormat24bppRGB);
  std::vector<BYTE> value(profile.begin(), profile.end());
  PropertyItem item{PropertyTagICCProfile, static_cast<ULONG>(value.size()), PropertyTagTypeUndefined, value.data()};
  ASSERT_EQ(bitmap.SetPropertyItem(&item), Ok);
  char name[] = "Card profile";
  // The size includes the terminating zero, 13 bytes for 12 characters. The name read back from
  // the PNG has no zero at its end.
  PropertyItem nameItem{PropertyTagICCProfileDescriptor, sizeof name, PropertyTagTypeASCII, name};
  ASSERT_EQ(bitmap.SetPropertyItem(&nameItem), Ok);
  const std::vector<unsigned char> png = Saved(bitmap);
  plainpng::Png plain;
  ASSERT_TRUE(plainpng::Read(png, plain));
  EXPECT_EQ(plain.icc, profile);
  EXPECT_EQ(plain.iccName, "Card profile");

  CComPtr<IStream> stream = StreamOf(png);
  Bitmap loaded(stream);
  ASSERT_EQ(loaded.GetLastStatus(), Ok);
  EXPECT_EQ(loaded.GetPropertyCount(), 2u);
  // The reported size covers the structure and the value behind it, so one buffer of that size
  // takes both.
  const UINT size = loaded.GetPropertyItemSize(PropertyTagICCProfile);
  ASSERT_GT(size, sizeof(PropertyItem));
  std::vector<BYTE> buffer(size);
  auto* read = reinterpret_cast<PropertyItem*>(buffer.data());
  ASSERT_EQ(loaded.GetPropertyItem(PropertyTagICCProfile, size, read), Ok);
  // The value pointer leads into the buffer itself, so it can be read only while the buffer
  // exists.
  EXPECT_EQ(std::vector<unsigned char>(static_cast<BYTE*>(read->value), static_cast<BYTE*>(read->value) + read->length),
            profile);
  // A tag that was never set reports size 0.
  EXPECT_EQ(loaded.GetPropertyItemSize(0x0110), 0u);
}

TEST_F(GdiplusBitmaps, LockBitsInOwnAndOtherFormats) {
  Bitmap bitmap(3, 2, PixelFormat24bppRGB);
  EXPECT_EQ(bitmap.GetHorizontalResolution(), 96.0f);
  BitmapData data{};
  // Locking in the bitmap's own format gives direct access to its pixels, so the stride is that of
  // the whole image.
  ASSERT_EQ(bitmap.LockBits(nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data), Ok);
  EXPECT_EQ(data.Stride, 12);              // 9 bytes padded to 12
  static_cast<BYTE*>(data.Scan0)[0] = 5;   // blue of (0, 0)
  // Row 1 starts at byte 12, and red is the third byte of a pixel: 12 + 2 = 14.
  static_cast<BYTE*>(data.Scan0)[14] = 7;  // red of (0, 1)
  BitmapData second{};
  // A bitmap takes one lock at a time, even if the second one only reads.
  EXPECT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat24bppRGB, &second), WrongState);
  ASSERT_EQ(bitmap.UnlockBits(&data), Ok);
  const Rect row(0, 1, 3, 1);
  // A different format gives a converted copy of just this row. Its stride is 12 again, but now as
  // 3 pixels of 4 bytes without padding.
  ASSERT_EQ(bitmap.LockBits(&row, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
  EXPECT_EQ(data.Stride, 12);
  auto* p = static_cast<BYTE*>(data.Scan0);
  // The 7 written through the first lock arrives as red, and the alpha is 255 because the 24-bit
  // bitmap has none.
  EXPECT_EQ(p[2], 7);
  EXPECT_EQ(p[3], 255);
  // This changes only the copy; the value reaches the bitmap when UnlockBits writes it back.
  p[4] = 99;  // blue of (1, 1)
  ASSERT_EQ(bitmap.UnlockBits(&data), Ok);
  Color c;
  bitmap.GetPixel(1, 1, &c);
  EXPECT_EQ(c.GetB(), 99);
  // Row 0 was outside the locked rectangle, so its earlier value has to survive the write-back.
  bitmap.GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetB(), 5);

  Bitmap indexed(2, 1, PixelFormat8bppIndexed);
  // ColorPalette already contains one entry, so room for one more ARGB makes two.
  std::vector<BYTE> paletteBytes(sizeof(ColorPalette) + sizeof(ARGB));
  auto* palette = reinterpret_cast<ColorPalette*>(paletteBytes.data());
  palette->Count = 2;
  palette->Entries[0] = 0xFF000000;
  palette->Entries[1] = 0xFFFFFFFF;
  ASSERT_EQ(indexed.SetPalette(palette), Ok);
  EXPECT_EQ(indexed.GetPaletteSize(), static_cast<INT>(paletteBytes.size()));
  ASSERT_EQ(indexed.LockBits(nullptr, ImageLockModeWrite, PixelFormat8bppIndexed, &data), Ok);
  // In an indexed lock the byte is a palette index, and entry 1 is white.
  static_cast<BYTE*>(data.Scan0)[1] = 1;
  indexed.UnlockBits(&data);
  indexed.GetPixel(1, 0, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu);
}

TEST_F(GdiplusBitmaps, ColorMatrixDrawingOntoItselfAndIntoAnotherBitmap) {
  Bitmap bitmap(2, 1, PixelFormat32bppARGB);
  BitmapData data{};
  bitmap.LockBits(nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data);
  // Bytes go blue, green, red, alpha.
  const BYTE pixels[] = {0, 0, 255, 255, 200, 100, 50, 128};  // opaque red; half-transparent colour
  std::memcpy(data.Scan0, pixels, sizeof pixels);
  bitmap.UnlockBits(&data);
  // Rows stand for the incoming red, green, blue, alpha and constant. Three equal columns give all
  // three colours the same weighted sum, and the fourth passes the alpha through.
  ColorMatrix gray = {{{0.3f, 0.3f, 0.3f, 0, 0},
                       {0.59f, 0.59f, 0.59f, 0, 0},
                       {0.11f, 0.11f, 0.11f, 0, 0},
                       {0, 0, 0, 1, 0},
                       {0, 0, 0, 0, 1}}};
  ImageAttributes attributes;
  ASSERT_EQ(attributes.SetColorMatrix(&gray), Ok);
  Graphics graphics(&bitmap);
  ASSERT_EQ(graphics.GetLastStatus(), Ok);
  // The bitmap is both source and target. The red pixel is opaque, so its gray replaces it
  // completely.
  ASSERT_EQ(graphics.DrawImage(&bitmap, Rect(0, 0, 2, 1), 0, 0, 2, 1, UnitPixel, &attributes), Ok);
  Color c;
  bitmap.GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetR(), 77);  // 0.3 * 255
  EXPECT_EQ(c.GetG(), 77);
  EXPECT_EQ(c.GetA(), 255);

  // Into a 24-bit bitmap: scaled by nearest pixel, blended over its background.
  Bitmap target(4, 1, PixelFormat24bppRGB);
  Graphics into(&target);
  // Two pixels stretched to four: columns 0 and 1 show the first, 2 and 3 the second.
  ASSERT_EQ(into.DrawImage(&bitmap, Rect(0, 0, 4, 1), 0, 0, 2, 1, UnitPixel), Ok);
  target.GetPixel(1, 0, &c);
  EXPECT_EQ(c.GetR(), 77);
  target.GetPixel(2, 0, &c);
  // The matrix makes this pixel gray 96. Blended over its old self it has red 81 and alpha 191,
  // and over black that leaves 61.
  EXPECT_LT(c.GetR(), 128);  // half of a gray over black

  Bitmap indexed(2, 2, PixelFormat8bppIndexed);
  // The constructor reports nothing by itself, so the refusal of an indexed target is read from
  // the status.
  Graphics refused(&indexed);
  EXPECT_EQ(refused.GetLastStatus(), InvalidParameter);

  // The graphics' device context makes memory contexts.
  HDC hdc = graphics.GetHDC();
  ASSERT_NE(hdc, nullptr);
  HDC memory = CreateCompatibleDC(hdc);
  EXPECT_NE(memory, nullptr);
  DeleteDC(memory);
  graphics.ReleaseHDC(hdc);
}

// The cases act one after another on the same bitmap, so each expected string builds on the one
// before.
TEST_F(GdiplusBitmaps, RotateFlipTurnsPixelsAndResolution) {
  Bitmap bitmap(3, 2, PixelFormat32bppARGB);
  // The blue bytes spell abc in the top row and def below it. Each lock covers a single pixel, so
  // Scan0 points straight at it.
  for (INT i = 0; i < 6; ++i) {
    BitmapData data{};
    const Rect one(i % 3, i / 3, 1, 1);
    bitmap.LockBits(&one, ImageLockModeWrite, PixelFormat32bppARGB, &data);
    static_cast<BYTE*>(data.Scan0)[0] = static_cast<BYTE>('a' + i);
    bitmap.UnlockBits(&data);
  }
  bitmap.SetResolution(300, 600);
  // Strings list the pixels row by row. The first quarter turn makes abc, def into da, eb, fc; the
  // second gives fed, cba; the half turn restores the start.
  const struct {
    RotateFlipType type;
    std::string pixels;
  } cases[] = {{Rotate90FlipNone, "daebfc"},
               {Rotate90FlipNone, "fedcba"},
               {Rotate180FlipNone, "abcdef"},
               {RotateNoneFlipX, "cbafed"},
               {Rotate270FlipNone, "adbecf"}};
  for (const auto& c : cases) {
    ASSERT_EQ(bitmap.RotateFlip(c.type), Ok);
    std::string pixels;
    for (UINT y = 0; y < bitmap.GetHeight(); ++y)
      for (UINT x = 0; x < bitmap.GetWidth(); ++x) {
        Color color;
        bitmap.GetPixel(x, y, &color);
        pixels += static_cast<char>(color.GetB());
      }
    EXPECT_EQ(pixels, c.pixels) << c.type;
  }
  // Three of the five steps are quarter turns, an odd number, so width and height end up
  // exchanged, and the two resolutions with them.
  EXPECT_EQ(bitmap.GetWidth(), 2u);
  EXPECT_EQ(bitmap.GetHorizontalResolution(), 600.0f);
}

}  // namespace
