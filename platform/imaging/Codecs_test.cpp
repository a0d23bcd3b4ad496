// JPEG, TIFF and BMP files through the imaging factory: written by their own libraries (or by
// hand for BMP), read back as frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <jpeglib.h>
#include <tiffio.h>

#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "imaging/ImageCodecs.h"
#include "imaging/wincodec.h"
#include "testsupport/TestRoot.h"
#include "win32/Files.h"
#include "win32/WideText.h"

namespace {

// Compresses an image in memory whose rows are all the same. Gray pixels are 200 and colour pixels
// are red 250, green 10, blue 10, so a test knows what the first pixel should be.
std::vector<BYTE> WriteJpeg(int width, int height, bool gray, int dpi) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error handler has to be in place before the compressor is created, because creation can
  // already report errors through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the memory itself and enlarges it as needed. It updates
  // both variables through these pointers, so they must stay alive until compression has finished.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = gray ? 1 : 3;
  info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. They also reset quality
  // and density, so those are set afterwards.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  // Unit 1 means dots per inch, so the decoder should report the dpi value unchanged.
  info.density_unit = 1;
  info.X_density = info.Y_density = static_cast<UINT16>(dpi);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(width * info.input_components);
  for (int i = 0; i < static_cast<int>(row.size()); ++i) row[i] = gray ? 200 : (i % 3 == 0 ? 250 : 10);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Finishing flushes the last data and settles the final buffer address and size, so the copy
  // must come after it.
  jpeg_finish_compress(&info);
  std::vector<BYTE> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  // Destroying the compressor leaves the output buffer to the caller, who releases it with free.
  free(buffer);
  return out;
}

// A file that cannot be opened gives an empty vector and no error, which is why the tests that
// read stored samples first assert that the bytes are not empty.
std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Two pages: a 4 x 2 palette image and a 3 x 1 RGB image.
std::string WriteTiff() {
  const std::string path = testsupport::MakeTempFolder("tiff") + "/two.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // A TIFF colour map holds 16-bit channels, with one entry for each of the 256 values of an 8-bit
  // sample. The blue value 0x8000 is expected back as 0x80, which shows that the channels are
  // reduced to 8 bits.
  std::vector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
  red[1] = 0xFFFF, green[2] = 0xFFFF, blue[3] = 0x8000;
  TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  unsigned char rows[2][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}};
  TIFFWriteScanline(tiff, rows[0], 0, 0);
  TIFFWriteScanline(tiff, rows[1], 1, 0);
  // This ends the first page. The tags set from here on belong to a new directory, so the size and
  // sample layout are given again, and closing the file writes that second page.
  TIFFWriteDirectory(tiff);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 3);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  unsigned char rgb[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  TIFFWriteScanline(tiff, rgb, 0, 0);
  TIFFClose(tiff);
  return path;
}

// A bitmap file: 3 x 2 pixels, bottom-up, with a colour table for up to 8 bits.
std::vector<BYTE> BmpFile(int bits) {
  const int width = 3, height = 2;
  // Rows are padded to four bytes, as the decoder expects. A 3-pixel row takes 4 bytes at 1, 4 or
  // 8 bits and 12 bytes at 24 or 32 bits.
  const int stride = ((width * bits + 31) / 32) * 4;
  const int colors = bits <= 8 ? (1 << bits) : 0;
  // The pixels follow the two headers and the colour table: at 4 bits that is 54 + 16 * 4 = 118.
  const int offset = 14 + 40 + colors * 4;
  std::vector<BYTE> f(offset + stride * height, 0);
  // Writes the low n bytes of the value, least significant first, which is the byte order of the
  // format.
  auto put = [&f](size_t at, UINT v, int n) {
    for (int i = 0; i < n; ++i) f[at + i] = static_cast<BYTE>(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put(2, static_cast<UINT>(f.size()), 4);
  put(10, offset, 4);
  put(14, 40, 4);
  put(18, width, 4);
  put(22, height, 4);
  put(26, 1, 2);
  put(28, bits, 2);
  // 11811 pixels per metre is 300 dots per inch to the nearest whole number, in both directions.
  put(38, 11811, 4);
  put(42, 11811, 4);
  for (int i = 0; i < colors; ++i) put(54 + i * 4, 0x00010203u * i, 4);
  // Top row (stored last): pixel values 1, 0, 1 (indices) or blue-ish colours.
  BYTE* top = &f[offset + stride];
  // The same three pixels 1, 0, 1 are packed differently at each depth: 0xA0 is binary 1010 0000,
  // and at 4 bits the bytes 0x10 0x10 hold the halves 1, 0, 1 and one unused.
  if (bits == 1) top[0] = 0xA0;
  if (bits == 4) top[0] = 0x10, top[1] = 0x10;
  if (bits == 8) top[0] = 1, top[2] = 1;
  if (bits >= 24) top[0] = 0xEE;
  return f;
}

// Gives each test an imaging factory in an initialised COM apartment. The factory is released by
// hand in TearDown, because the member's own destructor would run only after CoUninitialize.
class Codecs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(factory.CoCreateInstance(CLSID_WICImagingFactory2), S_OK);
  }
  void TearDown() override {
    factory.Release();
    CoUninitialize();
  }
  // Copies the bytes into a memory stream that frees its memory on release. The stream is handed
  // over as Write leaves it, positioned after the data, so a decoder reading from the current
  // position would find nothing.
  HRESULT FromBytes(const std::vector<BYTE>& bytes, CComPtr<IWICBitmapDecoder>& decoder) {
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    return factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder);
  }
  CComPtr<IWICImagingFactory> factory;
};

TEST_F(Codecs, JpegDecodesGrayAndColourAndRefusesBrokenData) {
  for (const bool gray : {true, false}) {
    CComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(FromBytes(WriteJpeg(16, 8, gray, 300), decoder), S_OK);
    GUID container{};
    decoder->GetContainerFormat(&container);
    EXPECT_EQ(container, GUID_ContainerFormatJpeg);
    CComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
    GUID format{};
    frame->GetPixelFormat(&format);
    // Colour comes back in RGB order, so the first byte checked below is red.
    EXPECT_EQ(format, gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppRGB);
    double dpiX = 0, dpiY = 0;
    frame->GetResolution(&dpiX, &dpiY);
    EXPECT_EQ(dpiX, 300);
    BYTE first[3] = {};
    // One pixel is copied. Three bytes are enough for the colour format, and the gray format uses
    // just the first.
    const WICRect one{0, 0, 1, 1};
    ASSERT_EQ(frame->CopyPixels(&one, 3, 3, first), S_OK);
    // JPEG is lossy even at quality 100, so a small difference is allowed.
    EXPECT_NEAR(first[0], gray ? 200 : 250, 3);
  }
  std::vector<BYTE> jpeg = WriteJpeg(64, 64, false, 72);
  // Half the file keeps the headers but loses part of the compressed data, so the failure has to
  // come from decoding the pixels.
  jpeg.resize(jpeg.size() / 2);
  CComPtr<IWICBitmapDecoder> decoder;
  EXPECT_TRUE(FAILED(FromBytes(jpeg, decoder)));
  std::vector<BYTE> header = WriteJpeg(8, 8, true, 72);
  // Twenty bytes end before the frame header, so not even the image size is known.
  header.resize(20);
  EXPECT_TRUE(FAILED(FromBytes(header, decoder)));
}

TEST_F(Codecs, TiffFramesAndPalette) {
  const std::vector<BYTE> bytes = ReadFile(WriteTiff());
  CComPtr<IWICBitmapDecoder> decoder;
  ASSERT_EQ(FromBytes(bytes, decoder), S_OK);
  UINT frames = 0;
  ASSERT_EQ(decoder->GetFrameCount(&frames), S_OK);
  EXPECT_EQ(frames, 2u);
  CComPtr<IWICPalette> palette;
  factory->CreatePalette(&palette);
  // The palette belongs to a frame and not to the file as a whole, so asking the decoder for one
  // fails even though the first page has one.
  EXPECT_EQ(decoder->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
  CComPtr<IWICBitmapFrameDecode> first;
  ASSERT_EQ(decoder->GetFrame(0, &first), S_OK);
  GUID format{};
  first->GetPixelFormat(&format);
  EXPECT_EQ(format, GUID_WICPixelFormat8bppIndexed);
  ASSERT_EQ(first->CopyPalette(palette), S_OK);
  UINT count = 0;
  palette->GetColorCount(&count);
  EXPECT_EQ(count, 256u);
  WICColor colors[4] = {};
  palette->GetColors(4, colors, &count);
  // Colours are opaque ARGB values, so entry 1 with full red reads 0xFFFF0000.
  EXPECT_EQ(colors[1], 0xFFFF0000u);
  EXPECT_EQ(colors[2], 0xFF00FF00u);
  EXPECT_EQ(colors[3], 0xFF000080u);
  BYTE pixels[8] = {};
  ASSERT_EQ(first->CopyPixels(nullptr, 4, 8, pixels), S_OK);
  // With a stride of 4, byte 5 is the second pixel of the second row, written as 2.
  EXPECT_EQ(pixels[5], 2);
  CComPtr<IWICBitmapFrameDecode> second;
  ASSERT_EQ(decoder->GetFrame(1, &second), S_OK);
  second->GetPixelFormat(&format);
  // The page was written as three-byte RGB but is delivered as four-byte BGRA, so its 3 pixels
  // need a stride of 12.
  EXPECT_EQ(format, GUID_WICPixelFormat32bppBGRA);
  BYTE bgra[12] = {};
  ASSERT_EQ(second->CopyPixels(nullptr, 12, 12, bgra), S_OK);
  EXPECT_EQ(bgra[2], 255);  // red of pixel 0
  EXPECT_EQ(bgra[8], 255);  // blue of pixel 2
  // Dropping alpha: 24bppRGB.
  CComPtr<IWICFormatConverter> converter;
  factory->CreateFormatConverter(&converter);
  ASSERT_EQ(converter->Initialize(second, GUID_WICPixelFormat24bppRGB, WICBitmapDitherTypeNone, nullptr, 0,
                                  WICBitmapPaletteTypeCustom),
            S_OK);
  BYTE rgb[9] = {};
  ASSERT_EQ(converter->CopyPixels(nullptr, 9, 9, rgb), S_OK);
  // After conversion red comes first again: byte 0 is the red of pixel 0, and byte 8 is the blue
  // of pixel 2.
  EXPECT_EQ(rgb[0], 255);
  EXPECT_EQ(rgb[8], 255);
  CComPtr<IWICBitmapFrameDecode> missing;
  // Frame indexes start at 0, so 2 is the first one past the two pages.
  EXPECT_EQ(decoder->GetFrame(2, &missing), WINCODEC_ERR_FRAMEMISSING);
  std::vector<BYTE> cut(bytes.begin(), bytes.begin() + 12);
  CComPtr<IWICBitmapDecoder> broken;
  EXPECT_TRUE(FAILED(FromBytes(cut, broken)));
}

TEST_F(Codecs, BmpFilesOfEveryDepthOpenByName) {
  const std::string folder = testsupport::MakeTempFolder("bmp");
  // The last field is the first byte of the top row as CopyPixels returns it. 1-bit rows stay
  // packed, giving 0xA0, while 4-bit rows are widened to a byte a pixel, giving 1.
  const struct {
    int bits;
    GUID format;
    BYTE topLeft;
  } cases[] = {
      {1, GUID_WICPixelFormat1bppIndexed, 0xA0}, {4, GUID_WICPixelFormat8bppIndexed, 1},
      {8, GUID_WICPixelFormat8bppIndexed, 1},    {24, GUID_WICPixelFormat24bppBGR, 0xEE},
      {32, GUID_WICPixelFormat32bppBGR, 0xEE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::string path = folder + "/image" + std::to_string(c.bits) + ".bmp";
    const std::vector<BYTE> bytes = BmpFile(c.bits);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the decoder opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(factory->CreateDecoderFromFilename(win32::Utf8ToUtf16(path).c_str(), nullptr, GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, &decoder),
              S_OK);
    CComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
    GUID format{};
    frame->GetPixelFormat(&format);
    EXPECT_EQ(format, c.format);
    UINT w = 0, h = 0;
    frame->GetSize(&w, &h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    double dpiX = 0, dpiY = 0;
    frame->GetResolution(&dpiX, &dpiY);
    EXPECT_EQ(dpiX, 300);
    BYTE pixels[32] = {};
    // A stride of 16 covers the longest row, 3 pixels of 4 bytes, and two such rows fill the 32
    // bytes.
    ASSERT_EQ(frame->CopyPixels(nullptr, 16, sizeof pixels, pixels), S_OK);
    EXPECT_EQ(pixels[0], c.topLeft);
    CComPtr<IWICPalette> palette;
    factory->CreatePalette(&palette);
    // Just the depths of up to 8 bits carry a colour table, so copying the palette must fail for
    // 24 and 32 bits.
    EXPECT_EQ(SUCCEEDED(frame->CopyPalette(palette)), c.bits <= 8);
  }
  const std::vector<BYTE> whole = BmpFile(24);
  // Thirty bytes keep the signature but fall short of the 54 bytes of headers, so this goes
  // straight to the decoder's length check.
  const std::vector<BYTE> cut(whole.begin(), whole.begin() + 30);
  imaging::PixelImage image;
  EXPECT_TRUE(FAILED(imaging::DecodeBmpImage(cut.data(), cut.size(), image)));
}

// A PNG header whose width and height are both near 2^32: their product is refused as too large,
// computed without overflow.
TEST_F(Codecs, PngHeaderOfHugeSizeIsRefused) {
  const std::vector<BYTE> png = ReadFile(testsupport::SourceFolder() + "/platform/imaging/testdata/ihdr_4g_by_4g.png");
  // A sample that could not be read would also make the decoder fail, so its absence is reported
  // separately here.
  ASSERT_FALSE(png.empty());
  imaging::PixelImage image;
  EXPECT_EQ(imaging::DecodePngImage(png.data(), png.size(), image), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
  EXPECT_TRUE(image.pixels.empty());
}

// A TIFF of a few bytes whose directory names 521 samples a pixel: refused before libtiff reads
// (and allocates) a strip of gigabytes.
TEST_F(Codecs, TiffOfTooManySamplesIsRefused) {
  const std::vector<BYTE> tiff =
      ReadFile(testsupport::SourceFolder() + "/platform/imaging/testdata/tiff_521_samples.tif");
  ASSERT_FALSE(tiff.empty());
  imaging::PixelImage image;
  EXPECT_EQ(imaging::DecodeTiffImage(tiff.data(), tiff.size(), 0, image), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
  // A refused file must not leave a partly filled image behind.
  EXPECT_TRUE(image.pixels.empty());
}

// A TIFF whose colour map entry claims billions of values past the end of the file: libtiff
// passes over the entry, but the file is damaged, and another reader of it would allocate what
// the entry claims. Both the frame count and the decoder refuse it.
// A colour map of billions of values past the end, and an entry of a type of no known size
// whose billions of values would not fit in the file either.
TEST_F(Codecs, TiffWhoseEntriesPointPastTheEndIsRefused) {
  for (const char* name : {"tiff_colormap_past_end.tif", "tiff_undefined_type_huge_count.tif"}) {
    const std::vector<BYTE> tiff = ReadFile(testsupport::SourceFolder() + "/platform/imaging/testdata/" + name);
    ASSERT_FALSE(tiff.empty()) << name;
    UINT frames = 0;
    // Both entry points must report the same error, so a caller that only counts frames refuses
    // the file as well.
    EXPECT_EQ(imaging::CountTiffFrames(tiff.data(), tiff.size(), frames), WINCODEC_ERR_BADIMAGE) << name;
    imaging::PixelImage image;
    EXPECT_EQ(imaging::DecodeTiffImage(tiff.data(), tiff.size(), 0, image), WINCODEC_ERR_BADIMAGE) << name;
    EXPECT_TRUE(image.pixels.empty()) << name;
  }
}

}  // namespace
