// The imaging component: PNG round trips checked with plain libpng, damaged files, bitmaps and
// locks, palettes, conversions, scaling and rotation.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "imaging/ImageCodecs.h"
#include "imaging/PlainPng_testhelper.h"
#include "imaging/wincodec.h"

namespace {

// Drives the imaging component through its COM interfaces and compares what comes back with
// hand-computed bytes, sizes and error codes. A test builds a bitmap from literal pixels, passes
// it through an encoder, converter, rotator, scaler or lock, and reads the result back as tightly
// packed rows. The PNG tests also use plain libpng as an independent reader or writer, so an
// encoder and decoder that are wrong in the same way cannot hide each other. COM is set up for
// each test and one factory is shared by its helpers, so pointers a test holds must be gone before
// TearDown closes COM.
class Wic : public ::testing::Test {
 protected:
  void SetUp() override {
    // SUCCEEDED also accepts S_FALSE, the answer when the thread already has COM initialised; that
    // call needs its CoUninitialize as well. A fatal failure here keeps the test body from
    // running.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(factory.CoCreateInstance(CLSID_WICImagingFactory2), S_OK);
  }
  void TearDown() override {
    // Released by hand because the member's own destructor runs only after TearDown, when COM is
    // already closed on this thread.
    factory.Release();
    CoUninitialize();
  }

  // The pixel vector dies when this returns and the tests read the bitmap later, so they depend on
  // the factory having copied the bytes. The stride is the caller's and may include padding. A
  // failure is only recorded and the returned pointer may then be null, so a caller that goes on
  // to use it should assert first.
  CComPtr<IWICBitmap> FromMemory(UINT w, UINT h, const GUID& format, std::vector<BYTE> pixels, UINT stride) {
    CComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(
        factory->CreateBitmapFromMemory(w, h, format, stride, static_cast<UINT>(pixels.size()), pixels.data(), &bitmap),
        S_OK);
    return bitmap;
  }

  // An ASSERT in here leaves only this helper: the calling test is marked failed but carries on.
  // The colours come by value because InitializeCustom wants a pointer it could write through.
  void SetPalette(IWICBitmap* bitmap, std::vector<WICColor> colors) {
    CComPtr<IWICPalette> palette;
    ASSERT_EQ(factory->CreatePalette(&palette), S_OK);
    ASSERT_EQ(palette->InitializeCustom(colors.data(), static_cast<UINT>(colors.size())), S_OK);
    ASSERT_EQ(bitmap->SetPalette(palette), S_OK);
  }

  // Runs one frame through the PNG encoder and returns the file's bytes. The order matters:
  // encoder and frame are initialised first, the profile and palette are set before the pixels,
  // and the frame is committed before the encoder, which finishes the file. Size and pixel format
  // are not set, so the frame has to take them from the source. The checks are EXPECTs because
  // gtest's ASSERT cannot be used in a function that returns a value.
  std::vector<BYTE> Encode(IWICBitmapSource* source, const std::vector<BYTE>& icc = {}) {
    CComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    CComPtr<IWICBitmapEncoder> encoder;
    EXPECT_EQ(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder), S_OK);
    EXPECT_EQ(encoder->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
    CComPtr<IWICBitmapFrameEncode> frame;
    IPropertyBag2* options = nullptr;
    EXPECT_EQ(encoder->CreateNewFrame(&frame, &options), S_OK);
    EXPECT_EQ(frame->Initialize(options), S_OK);
    if (!icc.empty()) {
      CComPtr<IWICColorContext> context;
      EXPECT_EQ(factory->CreateColorContext(&context), S_OK);
      EXPECT_EQ(context->InitializeFromMemory(icc.data(), static_cast<UINT>(icc.size())), S_OK);
      IWICColorContext* contexts[] = {context};
      EXPECT_EQ(frame->SetColorContexts(1, contexts), S_OK);
    }
    CComPtr<IWICPalette> palette;
    factory->CreatePalette(&palette);
    // A source without a palette fails here, which is normal for gray and RGB formats, so the
    // failure is not reported.
    if (SUCCEEDED(source->CopyPalette(palette))) {
      EXPECT_EQ(frame->SetPalette(palette), S_OK);
    }
    EXPECT_EQ(frame->WriteSource(source, nullptr), S_OK);
    EXPECT_EQ(frame->Commit(), S_OK);
    EXPECT_EQ(encoder->Commit(), S_OK);
    HGLOBAL block = nullptr;
    GetHGlobalFromStream(stream, &block);
    // The length comes from the stream and not from GlobalSize, since a global block can be larger
    // than what was written to it.
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    const auto* p = static_cast<const BYTE*>(GlobalLock(block));
    // Copied out before returning because the stream was created to free its block on release.
    std::vector<BYTE> bytes(p, p + stat.cbSize.QuadPart);
    GlobalUnlock(block);
    return bytes;
  }

  // Returns the first failing code and leaves the frame untouched in that case, which the
  // damaged-file test checks. The decoder and stream are locals, so the returned frame must itself
  // keep whatever it still needs from them.
  HRESULT Decode(const std::vector<BYTE>& bytes, CComPtr<IWICBitmapFrameDecode>& frame) {
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    CComPtr<IWICBitmapDecoder> decoder;
    // The stream is not rewound after the write, so its position is at the end of the data; the
    // tests need the factory to read from the beginning all the same.
    HRESULT hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder);
    if (FAILED(hr)) return hr;
    return decoder->GetFrame(0, &frame);
  }

  // Reads the whole source with rows packed to whole bytes and not to four: a 1 x 1 image of 24
  // bits gives exactly 3 bytes. The stride goes back to the caller for picking out single rows.
  static std::vector<BYTE> Pixels(IWICBitmapSource* source, UINT& stride) {
    UINT w = 0, h = 0;
    GUID format{};
    source->GetSize(&w, &h);
    source->GetPixelFormat(&format);
    stride = imaging::TightStride(w, imaging::BitsPerPixel(format));
    std::vector<BYTE> out(static_cast<size_t>(stride) * h);
    EXPECT_EQ(source->CopyPixels(nullptr, stride, static_cast<UINT>(out.size()), out.data()), S_OK);
    return out;
  }

  CComPtr<IWICImagingFactory> factory;
};

TEST_F(Wic, PngRoundTripsEveryFormatAndPlainLibpngReadsIt) {
  const struct {
    const char* what;
    GUID format;
    UINT width;
    std::vector<WICColor> palette;
    int pngDepth, pngColorType;
  } cases[] = {
      {"black and white", GUID_WICPixelFormatBlackWhite, 13, {}, 1, PNG_COLOR_TYPE_GRAY},
      {"1-bit [black, white]", GUID_WICPixelFormat1bppIndexed, 13, {0xFF000000, 0xFFFFFFFF}, 1, PNG_COLOR_TYPE_PALETTE},
      {"1-bit [white, black]", GUID_WICPixelFormat1bppIndexed, 9, {0xFFFFFFFF, 0xFF000000}, 1, PNG_COLOR_TYPE_PALETTE},
      {"8-bit palette",
       GUID_WICPixelFormat8bppIndexed,
       5,
       {0xFF102030, 0x80FF0000, 0xFF00FF00},
       8,
       PNG_COLOR_TYPE_PALETTE},
      {"8-bit gray", GUID_WICPixelFormat8bppGray, 5, {}, 8, PNG_COLOR_TYPE_GRAY},
      {"24-bit RGB", GUID_WICPixelFormat24bppRGB, 4, {}, 8, PNG_COLOR_TYPE_RGB},
      {"32-bit BGRA", GUID_WICPixelFormat32bppBGRA, 3, {}, 8, PNG_COLOR_TYPE_RGB_ALPHA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The profile's colour space has to match the PNG's: libpng refuses an RGB profile in a gray
    // image and the reverse. Palette images count as RGB.
    const std::vector<BYTE> icc = plainpng::IccProfile(c.pngColorType == PNG_COLOR_TYPE_GRAY);
    const UINT h = 3;
    const UINT stride = imaging::TightStride(c.width, imaging::BitsPerPixel(c.format));
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * h);
    // 37 is odd, so the pattern does not repeat within 256 bytes; swapped rows, columns or
    // channels therefore change the comparison.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<BYTE>(i * 37 + 11);
    // Indices must name an existing colour: with three colours the first byte 11 becomes 2. The
    // 1-bit formats need no such step, because their two colours cover both values of a bit.
    if (!c.palette.empty() && c.palette.size() < 256 && c.format == GUID_WICPixelFormat8bppIndexed)
      for (auto& p : pixels) p %= c.palette.size();
    // The last byte of a row keeps only its real pixels. Width 13 has a stride of 2 and 3 spare
    // bits, so the mask is 0xF8; width 9 has 7 spare bits and the mask 0x80. Without this the
    // whole-buffer comparison after decoding would depend on what the codec does with padding.
    if (imaging::BitsPerPixel(c.format) == 1)  // padding bits stay zero
      for (UINT y = 0; y < h; ++y) pixels[y * stride + stride - 1] &= static_cast<BYTE>(0xFF << (stride * 8 - c.width));
    CComPtr<IWICBitmap> bitmap = FromMemory(c.width, h, c.format, pixels, stride);
    ASSERT_TRUE(bitmap);
    if (!c.palette.empty()) SetPalette(bitmap, c.palette);
    // Two different values, so that exchanged axes are noticed.
    ASSERT_EQ(bitmap->SetResolution(300, 600), S_OK);
    const std::vector<BYTE> png = Encode(bitmap, icc);

    plainpng::Png plain;
    ASSERT_TRUE(plainpng::Read(png, plain)) << plainpng::LastError();
    EXPECT_EQ(plain.width, c.width);
    EXPECT_EQ(plain.depth, c.pngDepth);
    EXPECT_EQ(plain.colorType, c.pngColorType);
    // PNG stores whole pixels per metre: 300 / 0.0254 = 11811.02 and 600 / 0.0254 = 23622.05, both
    // rounded down here.
    EXPECT_EQ(plain.ppmX, 11811u);
    EXPECT_EQ(plain.ppmY, 23622u);
    EXPECT_EQ(plain.icc, icc);
    // The file carries just the colours that were set; three colours in an 8-bit image must not be
    // padded to 256.
    EXPECT_EQ(plain.palette.size(), c.palette.size());
    // For these formats the bytes in the file equal those in memory, which also shows that a
    // [white, black] palette does not get its bits inverted. Row 1 is used because a wrong stride
    // would leave row 0 intact. The remaining formats are covered by the decoded pixels below.
    if (c.format == GUID_WICPixelFormat8bppGray || c.pngDepth == 1) {
      EXPECT_EQ(plain.rows[1], std::vector<BYTE>(pixels.begin() + stride, pixels.begin() + 2 * stride));
    }

    CComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(Decode(png, frame), S_OK);
    GUID format{};
    frame->GetPixelFormat(&format);
    EXPECT_EQ(format, c.format);
    double dpiX = 0, dpiY = 0;
    frame->GetResolution(&dpiX, &dpiY);
    // 11811 pixels per metre is 299.9994 DPI, so an exact 300 requires the decoder to round back
    // to the value that was set.
    EXPECT_EQ(dpiX, 300.0);
    EXPECT_EQ(dpiY, 600.0);
    UINT readStride = 0;
    EXPECT_EQ(Pixels(frame, readStride), pixels);
    CComPtr<IWICPalette> palette;
    factory->CreatePalette(&palette);
    if (c.palette.empty()) {
      // A format without a palette must answer with this code and not with an empty palette.
      EXPECT_EQ(frame->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
    } else {
      ASSERT_EQ(frame->CopyPalette(palette), S_OK);
      std::vector<WICColor> colors(256);
      UINT count = 0;
      palette->GetColors(256, colors.data(), &count);
      colors.resize(count);
      EXPECT_EQ(colors, c.palette);
    }
    CComPtr<IWICColorContext> context;
    factory->CreateColorContext(&context);
    IWICColorContext* contexts[] = {context};
    UINT contextCount = 0;
    ASSERT_EQ(frame->GetColorContexts(1, contexts, &contextCount), S_OK);
    ASSERT_EQ(contextCount, 1u);
    std::vector<BYTE> profile(icc.size());
    UINT profileSize = 0;
    ASSERT_EQ(context->GetProfileBytes(static_cast<UINT>(profile.size()), profile.data(), &profileSize), S_OK);
    // Cut to the size reported, so that a shorter profile fails the comparison.
    profile.resize(profileSize);
    EXPECT_EQ(profile, icc);
  }
}

TEST_F(Wic, PremultipliedPixelsAreWrittenStraight) {
  // B, G, R, A: opaque red, half-covered gray (premultiplied 64 of 128), transparent.
  CComPtr<IWICBitmap> bitmap =
      FromMemory(3, 1, GUID_WICPixelFormat32bppPBGRA, {0, 0, 255, 255, 64, 64, 64, 128, 0, 0, 0, 0}, 12);
  const std::vector<BYTE> png = Encode(bitmap);
  plainpng::Png plain;
  ASSERT_TRUE(plainpng::Read(png, plain));
  EXPECT_EQ(plain.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
  // The straight value is the premultiplied one times 255 / alpha: 64 * 255 / 128 = 127.5, rounded
  // to 128. The opaque pixel only changes from BGR to RGB order, and the pixel with alpha 0, where
  // that division has no result, stays zero.
  EXPECT_EQ(plain.rows[0], (std::vector<BYTE>{255, 0, 0, 255, 128, 128, 128, 128, 0, 0, 0, 0}));
  CComPtr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(Decode(png, frame), S_OK);
  GUID format{};
  frame->GetPixelFormat(&format);
  EXPECT_EQ(format, GUID_WICPixelFormat32bppBGRA);
}

// Chunk layout helpers for damaged files.
std::vector<BYTE> WithCrc(std::vector<BYTE> chunk) {  // chunk = length(4) type(4) data
  // A PNG chunk's CRC covers its type and data but not the four length bytes in front.
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  // Appended with the high byte first, as PNG stores its integers.
  for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<BYTE>(crc >> (i * 8)));
  return chunk;
}

TEST_F(Wic, DamagedAndForeignPngFailWithTheirCodes) {
  const std::vector<BYTE> good =
      plainpng::Write(16, 4, 8, PNG_COLOR_TYPE_GRAY, std::vector<std::vector<BYTE>>(4, std::vector<BYTE>(16, 0x80)));
  // The closing IEND chunk is 12 bytes long, so cutting 20 also takes 8 bytes from the end of the
  // chunk before it.
  std::vector<BYTE> truncated(good.begin(), good.begin() + good.size() - 20);
  std::vector<BYTE> badCrc = good;
  // Signature 8, length 4, type 4 and data 13 put the first CRC byte at offset 29.
  badCrc[8 + 4 + 4 + 13] ^= 0x01;  // the IHDR's CRC
  // Only the signature and a valid header of 0x4E20 = 20000 pixels a side. The size has to be
  // refused from the header alone; a decoder that went on to the pixels would report a read error
  // instead.
  std::vector<BYTE> huge(good.begin(), good.begin() + 8);
  const std::vector<BYTE> ihdr =
      WithCrc({0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 0, 0, 0, 0});
  huge.insert(huge.end(), ihdr.begin(), ihdr.end());  // 20000 x 20000 and nothing more
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
    // The code Decode must return. Data without a PNG signature finds no decoder, while a file
    // that starts as a PNG gets a code that tells what is wrong with it.
    HRESULT factory;
  } cases[] = {
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, WINCODEC_ERR_COMPONENTNOTFOUND},
      {"empty", {}, WINCODEC_ERR_COMPONENTNOTFOUND},
      {"JPEG XR", {'I', 'I', 0xBC, 0x01, 0, 0, 0, 0}, WINCODEC_ERR_COMPONENTNOTFOUND},
      {"truncated", truncated, WINCODEC_ERR_STREAMREAD},
      {"bad CRC", badCrc, WINCODEC_ERR_BADIMAGE},
      {"above the pixel cap", huge, WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
  };
  for (const auto& c : cases) {
    CComPtr<IWICBitmapFrameDecode> frame;
    EXPECT_EQ(Decode(c.bytes, frame), c.factory) << c.what;
    EXPECT_FALSE(frame) << c.what;
  }
  // The PNG decoder class asked for by name refuses foreign data as such.
  CComPtr<IWICBitmapDecoder> decoder;
  ASSERT_EQ(decoder.CoCreateInstance(CLSID_WICPngDecoder2), S_OK);
  CComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  stream->Write("GIF89a", 6, nullptr);
  // The GIF signature gives another code here than in the table: there the factory finds no
  // decoder to offer, here the decoder is already chosen and rejects the stream.
  EXPECT_EQ(decoder->Initialize(stream, WICDecodeMetadataCacheOnLoad), WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
}

TEST_F(Wic, InterlacedSixteenBitAndSmallDepthsDecodeToEightBitFormats) {
  std::vector<std::vector<BYTE>> gray16(5, std::vector<BYTE>(14));
  // Samples are stored high byte first. The high byte is x * 30 + y, so row 1 reads 1, 31 and so
  // on up to 181; the low byte 0x77 must leave no trace in the 8-bit result.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) gray16[y][x * 2] = static_cast<BYTE>(x * 30 + y), gray16[y][x * 2 + 1] = 0x77;
  std::vector<std::vector<BYTE>> rgb16(2, std::vector<BYTE>(3 * 6, 0));
  // The high byte of the first red sample in row 1, with a low byte of 0. The expected 0xAB
  // requires the low byte to be dropped: scaling 0xAB00 by 255 / 65535 gives 170.3, which would
  // round to 0xAA.
  rgb16[1][0] = 0xAB;
  // 0x1B is 00 01 10 11 in bits. Each level is multiplied by 85 to fill the 8-bit range, giving 0,
  // 85, 170 and 255.
  std::vector<std::vector<BYTE>> gray2(1, std::vector<BYTE>{0x1B});  // levels 0, 1, 2, 3
  const struct {
    const char* what;
    std::vector<BYTE> png;
    GUID format;
    // Left empty for the image of a single row, which is then compared whole against the 2-bit
    // levels.
    std::vector<BYTE> secondRow;
  } cases[] = {
      {"16-bit gray, interlaced",
       plainpng::Write(7, 5, 16, PNG_COLOR_TYPE_GRAY, gray16, {}, PNG_INTERLACE_ADAM7),
       GUID_WICPixelFormat8bppGray,
       {1, 31, 61, 91, 121, 151, 181}},
      {"16-bit RGB",
       plainpng::Write(3, 2, 16, PNG_COLOR_TYPE_RGB, rgb16),
       GUID_WICPixelFormat24bppRGB,
       {0xAB, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"2-bit gray", plainpng::Write(4, 1, 2, PNG_COLOR_TYPE_GRAY, gray2), GUID_WICPixelFormat8bppGray, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(Decode(c.png, frame), S_OK);
    GUID format{};
    frame->GetPixelFormat(&format);
    EXPECT_EQ(format, c.format);
    UINT stride = 0;
    const std::vector<BYTE> pixels = Pixels(frame, stride);
    if (!c.secondRow.empty()) {
      EXPECT_EQ(std::vector<BYTE>(pixels.begin() + stride, pixels.begin() + 2 * stride), c.secondRow);
    } else {
      EXPECT_EQ(pixels, (std::vector<BYTE>{0, 85, 170, 255}));
    }
    double dpiX = 0, dpiY = 0;
    frame->GetResolution(&dpiX, &dpiY);
    EXPECT_EQ(dpiX, 96.0);  // no pHYs
  }
}

TEST_F(Wic, BitmapLocksHaveTightStridesAndExcludeWriters) {
  // The strides are 80, 84 and 81 bytes. The last is no multiple of four, so rounding rows up to
  // 32 bits would show.
  for (const UINT width : {640u, 672u, 648u}) {
    CComPtr<IWICBitmap> bitmap;
    ASSERT_EQ(factory->CreateBitmap(width, 3, GUID_WICPixelFormat1bppIndexed, WICBitmapCacheOnLoad, &bitmap), S_OK);
    CComPtr<IWICBitmapLock> lock;
    ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockWrite, &lock), S_OK);
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    lock->GetStride(&stride);
    lock->GetDataPointer(&size, &data);
    EXPECT_EQ(stride, width / 8);
    EXPECT_EQ(size, stride * 3);
    CComPtr<IWICBitmapLock> second;
    // A write lock shuts out readers too. Once it is released, two read locks may be held at the
    // same time.
    EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, &second), WINCODEC_ERR_ALREADYLOCKED);
    lock.Release();
    ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, &second), S_OK);
    CComPtr<IWICBitmapLock> third;
    EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, &third), S_OK);
  }
  // A sub-rectangle starts inside the rows; a rectangle outside fails.
  CComPtr<IWICBitmap> gray =
      FromMemory(4, 3, GUID_WICPixelFormat8bppGray, {0, 1, 2, 3, 0, 0, 4, 5, 6, 7, 0, 0, 8, 9, 10, 11, 0, 0}, 6);
  // Column 1, row 1, two by two pixels: the values 5, 6 and 9, 10.
  const WICRect rect{1, 1, 2, 2};
  CComPtr<IWICBitmapLock> lock;
  ASSERT_EQ(gray->Lock(&rect, WICBitmapLockRead, &lock), S_OK);
  UINT stride = 0, size = 0;
  BYTE* data = nullptr;
  lock->GetStride(&stride);
  lock->GetDataPointer(&size, &data);
  // The lock keeps the stride the bitmap was created with, two padding bytes included, so the next
  // row's 9 lies 6 bytes after the 5.
  EXPECT_EQ(stride, 6u);
  EXPECT_EQ(data[0], 5);
  EXPECT_EQ(data[6], 9);
  // One full stride plus the 2 bytes the rectangle uses in its last row: 6 + 2. The size does not
  // run to the end of that row.
  EXPECT_EQ(size, 8u);
  // Column 3 plus width 2 reaches 5 in an image 4 wide. The read lock above is still held, but
  // readers share, so the rectangle is what makes this fail.
  const WICRect outside{3, 0, 2, 1};
  CComPtr<IWICBitmapLock> bad;
  EXPECT_EQ(gray->Lock(&outside, WICBitmapLockRead, &bad), E_INVALIDARG);
}

TEST_F(Wic, PredefinedPalettes) {
  CComPtr<IWICPalette> palette;
  ASSERT_EQ(factory->CreatePalette(&palette), S_OK);
  ASSERT_EQ(palette->InitializePredefined(WICBitmapPaletteTypeFixedBW, FALSE), S_OK);
  WICColor colors[256];
  UINT count = 0;
  palette->GetColors(256, colors, &count);
  ASSERT_EQ(count, 2u);
  // Black is index 0 and white index 1, which gives a set bit in 1-bit data the meaning white.
  EXPECT_EQ(colors[0], 0xFF000000u);
  EXPECT_EQ(colors[1], 0xFFFFFFFFu);
  BOOL bw = FALSE;
  palette->IsBlackWhite(&bw);
  EXPECT_TRUE(bw);
  // The same object is initialised again, and the new colours and type must replace the old ones.
  ASSERT_EQ(palette->InitializePredefined(WICBitmapPaletteTypeFixedGray256, FALSE), S_OK);
  palette->GetColors(256, colors, &count);
  ASSERT_EQ(count, 256u);
  EXPECT_EQ(colors[128], 0xFF808080u);
  BOOL gray = FALSE;
  palette->IsGrayscale(&gray);
  EXPECT_TRUE(gray);
  WICBitmapPaletteType type{};
  palette->GetType(&type);
  EXPECT_EQ(type, WICBitmapPaletteTypeFixedGray256);
}

TEST_F(Wic, ConverterRules) {
  // Pixels: (255,0,0) red, gray 127, gray 128, white; 24bppRGB.
  CComPtr<IWICBitmap> rgb =
      FromMemory(4, 1, GUID_WICPixelFormat24bppRGB, {255, 0, 0, 127, 127, 127, 128, 128, 128, 255, 255, 255}, 12);
  const struct {
    GUID target;
    WICBitmapDitherType dither;
    WICBitmapPaletteType palette;
    // Red becomes 0.299 * 255 = 76.2, so gray 76. Without dithering 76 and 127 turn black while
    // 128 and 255 turn white: bits 0011 and four zero padding bits make 0x30. Error diffusion
    // changes nothing for the gray target, which can hold every level exactly.
    std::vector<BYTE> pixels;
  } cases[] = {
      {GUID_WICPixelFormat8bppGray,
       WICBitmapDitherTypeErrorDiffusion,
       WICBitmapPaletteTypeFixedGray256,
       {76, 127, 128, 255}},
      {GUID_WICPixelFormat1bppIndexed, WICBitmapDitherTypeNone, WICBitmapPaletteTypeFixedBW, {0x30}},
      {GUID_WICPixelFormatBlackWhite, WICBitmapDitherTypeNone, WICBitmapPaletteTypeCustom, {0x30}},
      {GUID_WICPixelFormat24bppBGR,
       WICBitmapDitherTypeNone,
       WICBitmapPaletteTypeCustom,
       {0, 0, 255, 127, 127, 127, 128, 128, 128, 255, 255, 255}},
      {GUID_WICPixelFormat32bppBGRA,
       WICBitmapDitherTypeNone,
       WICBitmapPaletteTypeCustom,
       {0, 0, 255, 255, 127, 127, 127, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    CComPtr<IWICFormatConverter> converter;
    ASSERT_EQ(factory->CreateFormatConverter(&converter), S_OK);
    BOOL can = FALSE;
    ASSERT_EQ(converter->CanConvert(GUID_WICPixelFormat24bppRGB, c.target, &can), S_OK);
    EXPECT_TRUE(can);
    ASSERT_EQ(converter->Initialize(rgb, c.target, c.dither, nullptr, 0, c.palette), S_OK);
    UINT stride = 0;
    EXPECT_EQ(Pixels(converter, stride), c.pixels);
  }
  // Drop alpha: 32bppBGRA to 24bppRGB.
  CComPtr<IWICBitmap> bgra = FromMemory(1, 1, GUID_WICPixelFormat32bppBGRA, {10, 20, 30, 0}, 4);
  CComPtr<IWICFormatConverter> converter;
  factory->CreateFormatConverter(&converter);
  ASSERT_EQ(converter->Initialize(bgra, GUID_WICPixelFormat24bppRGB, WICBitmapDitherTypeNone, nullptr, 0,
                                  WICBitmapPaletteTypeCustom),
            S_OK);
  UINT stride = 0;
  EXPECT_EQ(Pixels(converter, stride), (std::vector<BYTE>{30, 20, 10}));
}

TEST_F(Wic, ErrorDiffusionKeepsTheGrayShare) {
  const UINT w = 200, h = 200;
  // A flat 179 lies above the middle, so plain thresholding would give no black at all; only
  // carrying the error from pixel to pixel produces the expected share.
  CComPtr<IWICBitmap> gray = FromMemory(w, h, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(w * h, 179), w);
  CComPtr<IWICFormatConverter> converter;
  factory->CreateFormatConverter(&converter);
  ASSERT_EQ(converter->Initialize(gray, GUID_WICPixelFormat1bppIndexed, WICBitmapDitherTypeErrorDiffusion, nullptr, 0,
                                  WICBitmapPaletteTypeFixedBW),
            S_OK);
  UINT stride = 0;
  const std::vector<BYTE> bits = Pixels(converter, stride);
  size_t black = 0;
  // The leftmost pixel is the highest bit of its byte and a clear bit is black.
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) black += !((bits[y * stride + x / 8] >> (7 - x % 8)) & 1);
  // (255 - 179) / 255 is about 0.298, or some 11900 of the 40000 pixels; the tolerance allows 400
  // pixels either way.
  EXPECT_NEAR(static_cast<double>(black) / (w * h), (255.0 - 179) / 255, 0.01);
}

TEST_F(Wic, RotatorTurnsClockwiseAndSwapsTheResolution) {
  // 3 x 2 gray: a b c / d e f.
  CComPtr<IWICBitmap> bitmap = FromMemory(3, 2, GUID_WICPixelFormat8bppGray, {'a', 'b', 'c', 'd', 'e', 'f'}, 3);
  bitmap->SetResolution(300, 600);
  const struct {
    WICBitmapTransformOptions options;
    UINT w, h;
    std::string pixels;
    // A quarter turn exchanges the axes, so the horizontal resolution becomes the former vertical
    // 600. Half turns and flips keep 300.
    double dpiX;
  } cases[] = {
      {WICBitmapTransformRotate0, 3, 2, "abcdef", 300},        {WICBitmapTransformRotate90, 2, 3, "daebfc", 600},
      {WICBitmapTransformRotate180, 3, 2, "fedcba", 300},      {WICBitmapTransformRotate270, 2, 3, "cfbead", 600},
      {WICBitmapTransformFlipHorizontal, 3, 2, "cbafed", 300}, {WICBitmapTransformFlipVertical, 3, 2, "defabc", 300},
  };
  for (const auto& c : cases) {
    CComPtr<IWICBitmapFlipRotator> rotator;
    factory->CreateBitmapFlipRotator(&rotator);
    ASSERT_EQ(rotator->Initialize(bitmap, c.options), S_OK);
    UINT w = 0, h = 0, stride = 0;
    rotator->GetSize(&w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    const std::vector<BYTE> pixels = Pixels(rotator, stride);
    EXPECT_EQ(std::string(pixels.begin(), pixels.end()), c.pixels) << c.options;
    double dpiX = 0, dpiY = 0;
    rotator->GetResolution(&dpiX, &dpiY);
    EXPECT_EQ(dpiX, c.dpiX);
  }
  // One bit per pixel turns bit by bit: 10 x 1 (bit 0 black) becomes 1 x 10.
  CComPtr<IWICBitmap> line = FromMemory(10, 1, GUID_WICPixelFormatBlackWhite, {0x7F, 0xC0}, 2);
  CComPtr<IWICBitmapFlipRotator> rotator;
  factory->CreateBitmapFlipRotator(&rotator);
  ASSERT_EQ(rotator->Initialize(line, WICBitmapTransformRotate90), S_OK);
  UINT stride = 0;
  const std::vector<BYTE> turned = Pixels(rotator, stride);
  ASSERT_EQ(turned.size(), 10u);
  EXPECT_EQ(turned[0], 0x00);
  EXPECT_EQ(turned[9], 0x80);
}

// The layer's objects read one another's images in place: what each gives must still be the
// pixels and resolution of the moment it was made, whatever is changed afterwards and where.
TEST_F(Wic, ObjectsMadeFromABitmapKeepItsPixelsOfTheMomentTheyWereMade) {
  CComPtr<IWICBitmap> a = FromMemory(2, 2, GUID_WICPixelFormat8bppGray, {1, 1, 1, 1}, 2);
  ASSERT_EQ(a->SetResolution(300, 300), S_OK);
  // Writes through a lock that ends with the lambda, so the bitmap is free again for the reads and
  // locks that follow. The rows are tight, so the memset touches pixels only.
  const auto fill = [](IWICBitmap* bitmap, BYTE value) {
    CComPtr<IWICBitmapLock> lock;
    ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockWrite, &lock), S_OK);
    UINT size = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
    std::memset(data, value, size);
  };
  const auto pixels = [](IWICBitmapSource* source) {
    UINT stride = 0;
    return Pixels(source, stride);
  };
  const std::vector<BYTE> ones(4, 1), twos(4, 2), threes(4, 3);

  CComPtr<IWICBitmap> copy;
  ASSERT_EQ(factory->CreateBitmapFromSource(a, WICBitmapCacheOnLoad, &copy), S_OK);
  // Turning by 0 degrees gives the same pixels as the source, so this is the case where a rotator
  // could simply share the image; it must still not follow later changes.
  CComPtr<IWICBitmapFlipRotator> unturned;
  ASSERT_EQ(factory->CreateBitmapFlipRotator(&unturned), S_OK);
  ASSERT_EQ(unturned->Initialize(a, WICBitmapTransformRotate0), S_OK);
  // A frame written from the bitmap encodes the pixels it was given, not later ones.
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  CComPtr<IWICBitmapEncoder> encoder;
  ASSERT_EQ(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder), S_OK);
  ASSERT_EQ(encoder->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
  CComPtr<IWICBitmapFrameEncode> frame;
  IPropertyBag2* options = nullptr;
  ASSERT_EQ(encoder->CreateNewFrame(&frame, &options), S_OK);
  ASSERT_EQ(frame->Initialize(options), S_OK);
  ASSERT_EQ(frame->WriteSource(a, nullptr), S_OK);

  // Everything made above may still share the bitmap's image at this point. The write lock is what
  // has to separate them, and the resolution set next must stay with this bitmap too.
  fill(a, 2);
  ASSERT_EQ(a->SetResolution(600, 600), S_OK);
  EXPECT_EQ(pixels(a), twos);
  EXPECT_EQ(pixels(copy), ones);
  EXPECT_EQ(pixels(unturned), ones);
  double dpiX = 0, dpiY = 0;
  copy->GetResolution(&dpiX, &dpiY);
  EXPECT_EQ(dpiX, 300);
  // The copy changed leaves the bitmap as it is.
  fill(copy, 3);
  ASSERT_EQ(copy->SetResolution(1200, 1200), S_OK);
  EXPECT_EQ(pixels(copy), threes);
  EXPECT_EQ(pixels(a), twos);
  a->GetResolution(&dpiX, &dpiY);
  EXPECT_EQ(dpiX, 600);

  // The frame is committed only now, after the bitmap was changed twice over in pixels and
  // resolution; the file must hold the ones that WriteSource was given.
  ASSERT_EQ(frame->Commit(), S_OK);
  ASSERT_EQ(encoder->Commit(), S_OK);
  LARGE_INTEGER zero{};
  // The encoder has written to this stream, so it is rewound before being read as a file.
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  CComPtr<IWICBitmapDecoder> decoder;
  ASSERT_EQ(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder), S_OK);
  CComPtr<IWICBitmapFrameDecode> decoded;
  ASSERT_EQ(decoder->GetFrame(0, &decoded), S_OK);
  EXPECT_EQ(pixels(decoded), ones);

  // A copy made while the bitmap is being written through a lock does not follow the lock's writes.
  {
    CComPtr<IWICBitmapLock> lock;
    ASSERT_EQ(a->Lock(nullptr, WICBitmapLockWrite, &lock), S_OK);
    UINT size = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
    CComPtr<IWICBitmap> during;
    // Copying must work although a write lock is out. The lock's pointer leads straight into the
    // bitmap's pixels, so a copy that merely shared the image would pick up the memset below; it
    // needs pixels of its own.
    ASSERT_EQ(factory->CreateBitmapFromSource(a, WICBitmapCacheOnLoad, &during), S_OK);
    std::memset(data, 3, size);
    lock.Release();
    EXPECT_EQ(pixels(during), twos);
    EXPECT_EQ(pixels(a), threes);
  }
}

TEST_F(Wic, ScalerTakesTheNearestPixel) {
  CComPtr<IWICBitmap> bitmap = FromMemory(4, 2, GUID_WICPixelFormat8bppGray, {1, 2, 3, 4, 5, 6, 7, 8}, 4);
  CComPtr<IWICBitmapScaler> scaler;
  factory->CreateBitmapScaler(&scaler);
  ASSERT_EQ(scaler->Initialize(bitmap, 2, 4, WICBitmapInterpolationModeNearestNeighbor), S_OK);
  UINT stride = 0;
  // Output column x takes source column x * 4 / 2, so 0 and 2; output row y takes y * 2 / 4, so 0,
  // 0, 1, 1. Sampling at pixel centres would pick columns 1 and 3 and give 2 and 4 in the first
  // row.
  EXPECT_EQ(Pixels(scaler, stride), (std::vector<BYTE>{1, 3, 1, 3, 5, 7, 5, 7}));
}

}  // namespace
