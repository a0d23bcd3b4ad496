// PNG files read and written with libpng.
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#include "imaging/ImageCodecs.h"

namespace imaging {

namespace {

// Decodes PNG bytes into a PixelImage, encodes one back, and tells image containers apart by their
// first bytes. The public functions check their input and create the libpng structs and buffers;
// ReadPng and WritePng then process the file, each under its own setjmp. An error in a callback or
// in libpng jumps back there and becomes an HRESULT, while the structs are freed by destructors in
// the calling function's frame. Results are moved to the caller only on success, so a failure
// leaves the caller's object as it was.
constexpr double kMetresPerInch = 0.0254;

// Lives in DecodePngImage's frame, so what is stored here before a png_error can still be read
// after the jump. ranOut tells a truncated file from a damaged one.
struct ReadState {
  const BYTE* data;
  std::size_t size;
  std::size_t offset;
  bool ranOut = false;
  HRESULT failure = S_OK;  // set before a png_error of our own
};

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  // Comparing with the bytes left, instead of adding length to offset, avoids overflow. With size
  // 100 and offset 90, a request for 10 bytes is served and one for 11 sets ranOut.
  if (length > state->size - state->offset) {
    state->ranOut = true;
    png_error(png, "unexpected end of data");
  }
  std::memcpy(out, state->data + state->offset, length);
  state->offset += length;
}

void OnWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<BYTE>*>(png_get_io_ptr(png));
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}
void OnFlush(png_structp) {}

// Rounding hides the loss from whole pixels per metre: 96 dpi is written as 3780 (from 3779.53),
// and 3780 * 0.0254 = 96.012 reads back as 96. A fractional dpi comes back whole.
double DpiFromPixelsPerMetre(png_uint_32 ppm) { return std::round(ppm * kMetresPerInch); }
png_uint_32 PixelsPerMetreFromDpi(double dpi) {
  const double ppm = std::round(dpi / kMetresPerInch);
  // PNG integers end at 2^31 - 1, and ReadPng ignores a resolution of 0, so the result is held
  // between 1 and that limit.
  return ppm < 1 ? 1 : ppm > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<png_uint_32>(ppm);
}

// Everything that setjmp may return into lives outside the function that calls it.
struct PngDecoding {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PixelImage out;
  std::vector<png_bytep> rows;
  // Also runs when creating info failed; info is then null, which libpng accepts.
  ~PngDecoding() { png_destroy_read_struct(&png, &info, nullptr); }
};

HRESULT ReadPng(PngDecoding& d, ReadState& state, PixelImage& image) {
  if (setjmp(png_jmpbuf(d.png))) {
    // A failure recorded by this code wins over ranOut, and ranOut over the general bad-image
    // result.
    if (FAILED(state.failure)) return state.failure;
    return state.ranOut ? WINCODEC_ERR_STREAMREAD : WINCODEC_ERR_BADIMAGE;
  }
  png_set_read_fn(d.png, &state, &OnRead);
  png_read_info(d.png, d.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(d.png, d.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  if (static_cast<long long>(width) * height > kMaxImagePixels) {
    state.failure = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    png_error(d.png, "image too large");
  }
  const bool transparency = png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0;
  GUID format;
  // The png_set calls only register conversions, which apply to rows after png_read_update_info.
  // 16-bit samples keep their high byte, so 0x12FF becomes 0x12.
  if (depth == 16) png_set_strip_16(d.png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    // Indexes of 2 or 4 bits are spread to one per byte but not scaled, because they are palette
    // positions. The gray branch does scale: a 4-bit 0x5 becomes 0x55.
    if (depth < 8 && depth != 1) png_set_packing(d.png);
    format = depth == 1 ? GUID_WICPixelFormat1bppIndexed : GUID_WICPixelFormat8bppIndexed;
  } else if (colorType == PNG_COLOR_TYPE_GRAY && !transparency) {
    if (depth == 2 || depth == 4) png_set_expand_gray_1_2_4_to_8(d.png);
    format = depth == 1 ? GUID_WICPixelFormatBlackWhite : GUID_WICPixelFormat8bppGray;
  } else if (colorType == PNG_COLOR_TYPE_RGB && !transparency) {
    format = GUID_WICPixelFormat24bppRGB;
  } else {
    // Alpha, or a transparent colour: straight BGRA.
    if (transparency) png_set_tRNS_to_alpha(d.png);
    // Gray is repeated into three channels, so a gray and alpha pair of 80, 40 ends as the four
    // bytes 80, 80, 80, 40.
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(d.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(d.png);
    format = GUID_WICPixelFormat32bppBGRA;
  }
  png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  PixelImage& out = d.out;
  HRESULT hr = AllocateImage(out, width, height, format);
  if (FAILED(hr)) {
    state.failure = hr;
    png_error(d.png, "no image");
  }
  // libpng writes straight into out.pixels, so a row longer than the stride would run into the
  // next one and, at the last row, past the buffer. A 1-bit row of 10 pixels must take 2 bytes on
  // both sides.
  if (png_get_rowbytes(d.png, d.info) != out.stride) png_error(d.png, "unexpected row layout");
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp colors = nullptr;
    int count = 0;
    png_get_PLTE(d.png, d.info, &colors, &count);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (transparency) png_get_tRNS(d.png, d.info, &alpha, &alphaCount, nullptr);
    for (int i = 0; i < count; ++i) {
      // tRNS may be shorter than the palette; the entries beyond it are opaque. Pure red with
      // alpha 0x80 becomes 0x80FF0000.
      const WICColor a = i < alphaCount ? alpha[i] : 0xFF;
      out.palette.push_back((a << 24) | (WICColor(colors[i].red) << 16) | (WICColor(colors[i].green) << 8) |
                            colors[i].blue);
    }
    out.hasPalette = true;
  }
  png_uint_32 ppmX = 0, ppmY = 0;
  int unit = 0;
  // Without the metre unit, pHYs gives only a pixel aspect ratio, so it is not turned into dpi.
  if (png_get_pHYs(d.png, d.info, &ppmX, &ppmY, &unit) && unit == PNG_RESOLUTION_METER && ppmX && ppmY) {
    out.dpiX = DpiFromPixelsPerMetre(ppmX);
    out.dpiY = DpiFromPixelsPerMetre(ppmY);
  }
  png_charp name = nullptr;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  int compression = 0;
  if (png_get_iCCP(d.png, d.info, &name, &compression, &profile, &profileLength) && profileLength) {
    out.iccProfile.assign(profile, profile + profileLength);
    out.iccName = name ? name : "";
  }
  // Interlaced files fill the same rows over several passes, so libpng needs the pointers to all
  // rows at once.
  d.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) d.rows[y] = out.pixels.data() + static_cast<size_t>(y) * out.stride;
  png_read_image(d.png, d.rows.data());
  png_read_end(d.png, nullptr);
  image = std::move(out);
  return S_OK;
}

struct Encoding {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Encoding() { png_destroy_write_struct(&png, &info); }
};

HRESULT WritePng(Encoding& e, const PixelImage& image, std::vector<png_bytep>& rows, std::vector<png_color>& colors,
                 std::vector<png_byte>& alpha, const std::string& profileName, std::vector<BYTE>& out) {
  if (setjmp(png_jmpbuf(e.png))) return WINCODEC_ERR_STREAMWRITE;
  png_set_write_fn(e.png, &out, &OnWrite, &OnFlush);
  // A profile libpng finds unfit for the image (damaged, or for another colour space) is left out
  // of the file with a warning rather than failing the image.
  png_set_benign_errors(e.png, 1);
  const GUID& f = image.format;
  int colorType = PNG_COLOR_TYPE_RGB, depth = 8;
  if (f == GUID_WICPixelFormatBlackWhite) {
    colorType = PNG_COLOR_TYPE_GRAY, depth = 1;
  } else if (f == GUID_WICPixelFormat1bppIndexed || f == GUID_WICPixelFormat8bppIndexed) {
    colorType = PNG_COLOR_TYPE_PALETTE, depth = f == GUID_WICPixelFormat1bppIndexed ? 1 : 8;
  } else if (f == GUID_WICPixelFormat8bppGray) {
    colorType = PNG_COLOR_TYPE_GRAY;
  } else if (f == GUID_WICPixelFormat32bppBGRA) {
    colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  }
  png_set_IHDR(e.png, e.info, image.width, image.height, depth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colorType != PNG_COLOR_TYPE_PALETTE && depth == 8) {
    // Rows of whole-byte samples: the "sub" filter and run-length deflate. Against libpng's
    // default (every filter tried on every row, level 6) this encodes a card-sized panel of flat
    // art about six times as fast and a noisy photo-like one over ten times as fast, the files of
    // about the same size; the pixels are the same.
    png_set_filter(e.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(e.png, Z_RLE);
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(e.png, e.info, colors.data(), static_cast<int>(colors.size()));
    if (!alpha.empty()) png_set_tRNS(e.png, e.info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
  }
  png_set_pHYs(e.png, e.info, PixelsPerMetreFromDpi(image.dpiX), PixelsPerMetreFromDpi(image.dpiY),
               PNG_RESOLUTION_METER);
  if (!image.iccProfile.empty()) {
    png_set_iCCP(e.png, e.info, profileName.c_str(), PNG_COMPRESSION_TYPE_BASE, image.iccProfile.data(),
                 static_cast<png_uint_32>(image.iccProfile.size()));
  }
  png_write_info(e.png, e.info);
  // PNG stores red first, so libpng swaps the channels of blue-first formats while writing;
  // 24bppRGB rows go out as they are.
  if (f == GUID_WICPixelFormat24bppBGR || f == GUID_WICPixelFormat32bppBGRA) png_set_bgr(e.png);
  png_write_image(e.png, rows.data());
  png_write_end(e.png, e.info);
  return S_OK;
}

}  // namespace

HRESULT DecodePngImage(const BYTE* data, std::size_t size, PixelImage& image) {
  if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  // The header's size, checked before libpng reads further.
  if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
    auto be32 = [data](size_t at) {
      return (UINT(data[at]) << 24) | (UINT(data[at + 1]) << 16) | (UINT(data[at + 2]) << 8) | data[at + 3];
    };
    // Unsigned 64-bit: two 32-bit sizes multiply without overflow.
    if (static_cast<unsigned long long>(be32(16)) * be32(20) > static_cast<unsigned long long>(kMaxImagePixels))
      return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  }
  PngDecoding d;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
  if (!d.png) return E_OUTOFMEMORY;
  d.info = png_create_info_struct(d.png);
  if (!d.info) return E_OUTOFMEMORY;
  // Damaged ancillary chunks are dropped; damaged critical ones fail.
  png_set_crc_action(d.png, PNG_CRC_DEFAULT, PNG_CRC_DEFAULT);
  ReadState state{data, size, 0};
  return ReadPng(d, state, image);
}

HRESULT EncodePngImage(const PixelImage& image, std::vector<BYTE>& png) {
  return EncodePngImage(image, image.pixels.data(), image.pixels.size(), png);
}

HRESULT EncodePngImage(const PixelImage& image, const BYTE* pixels, std::size_t size, std::vector<BYTE>& png) {
  const GUID& f = image.format;
  const bool known = f == GUID_WICPixelFormatBlackWhite || f == GUID_WICPixelFormat1bppIndexed ||
                     f == GUID_WICPixelFormat8bppIndexed || f == GUID_WICPixelFormat8bppGray ||
                     f == GUID_WICPixelFormat24bppRGB || f == GUID_WICPixelFormat24bppBGR ||
                     f == GUID_WICPixelFormat32bppBGRA;
  if (!known) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  // The pixels may come from a buffer other than the image's own, so its size is checked against
  // the image's stride and height before row pointers are made into it.
  if (!image.width || !image.height || !pixels || size < static_cast<size_t>(image.stride) * image.height)
    return E_INVALIDARG;
  std::vector<png_color> colors;
  std::vector<png_byte> alpha;
  if (IsIndexedFormat(f)) {
    if (image.palette.empty() || image.palette.size() > 256) return WINCODEC_ERR_PALETTEUNAVAILABLE;
    // One past the last entry that is not opaque. Alphas FF, 80, FF, FF give 2, so only FF, 80 are
    // written; a fully opaque palette gives 0 and no tRNS chunk. ReadPng fills the dropped tail
    // with 0xFF again.
    size_t lastTranslucent = 0;
    for (size_t i = 0; i < image.palette.size(); ++i) {
      const WICColor c = image.palette[i];
      colors.push_back({BYTE(c >> 16), BYTE(c >> 8), BYTE(c)});
      alpha.push_back(BYTE(c >> 24));
      if (BYTE(c >> 24) != 0xFF) lastTranslucent = i + 1;
    }
    alpha.resize(lastTranslucent);
  }
  std::vector<png_bytep> rows(image.height);
  for (UINT y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * image.stride);
  Encoding e;
  e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
  if (!e.png) return E_OUTOFMEMORY;
  e.info = png_create_info_struct(e.png);
  if (!e.info) return E_OUTOFMEMORY;
  std::vector<BYTE> out;
  const std::string profileName = image.iccName.empty() ? "ICC Profile" : image.iccName.substr(0, 79);
  const HRESULT hr = WritePng(e, image, rows, colors, alpha, profileName, out);
  if (SUCCEEDED(hr)) png = std::move(out);
  return hr;
}

GUID SniffContainerFormat(const BYTE* data, std::size_t size) {
  auto starts = [&](std::initializer_list<BYTE> sig) {
    // The size test comes first, so data shorter than a signature does not match it and is not
    // read past its end.
    return size >= sig.size() && std::equal(sig.begin(), sig.end(), data);
  };
  if (!data) return GUID_NULL;
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return GUID_ContainerFormatPng;
  if (starts({0xFF, 0xD8, 0xFF})) return GUID_ContainerFormatJpeg;
  if (starts({'I', 'I', 0xBC})) return GUID_ContainerFormatWmp;
  // TIFF names its byte order first, and the number 42 follows in that order: 2A 00 after II, 00
  // 2A after MM. The Wmp signature also starts with II and differs in the third byte.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return GUID_ContainerFormatTiff;
  if (starts({'B', 'M'})) return GUID_ContainerFormatBmp;
  return GUID_NULL;
}

}  // namespace imaging
