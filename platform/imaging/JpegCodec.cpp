// JPEG files read with libjpeg.
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>

#include "imaging/ImageCodecs.h"

namespace imaging {

namespace {

// The base has to stay the first member: libjpeg hands back a pointer to it, which the callbacks
// cast to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  HRESULT failure;
};

// libjpeg requires that its error handler does not return, so this jumps back to the setjmp in
// ReadJpeg.
void OnError(j_common_ptr info) { longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
void OnMessage(j_common_ptr) {}
// Warnings pass, except the data ending before the image does.
void OnEmit(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  // Negative levels are warnings, the others trace messages. The failure is noted before the jump
  // because setjmp itself only delivers a number.
  if (level < 0 && errors->base.msg_code == JWRN_JPEG_EOF) {
    errors->failure = WINCODEC_ERR_STREAMREAD;
    longjmp(errors->jump, 1);
  }
}

// Everything that setjmp may return into lives outside the function that calls it.
struct JpegDecoding {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  // Set once the decompressor exists, so the destructor does not destroy one that was never
  // created.
  bool created = false;
  PixelImage out;
  std::vector<BYTE> row;
  ~JpegDecoding() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

HRESULT ReadJpeg(JpegDecoding& d, const BYTE* data, std::size_t size, PixelImage& image) {
  // Reached a second time through longjmp. A failure still at S_OK means a libjpeg error rather
  // than an early end, and is reported as a bad image.
  if (setjmp(d.errors.jump)) return FAILED(d.errors.failure) ? d.errors.failure : WINCODEC_ERR_BADIMAGE;
  jpeg_create_decompress(&d.info);
  d.created = true;
  // libjpeg reads straight from these bytes, so they must stay valid until decoding ends.
  jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return WINCODEC_ERR_BADHEADER;
  if (static_cast<long long>(d.info.image_width) * d.info.image_height > kMaxImagePixels) {
    return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  }
  const bool gray = d.info.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
  // libjpeg turns YCCK into CMYK but not CMYK into RGB; that last step is done by hand below.
  d.info.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&d.info);
  HRESULT hr = AllocateImage(d.out, d.info.output_width, d.info.output_height,
                             gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppRGB);
  if (FAILED(hr)) return hr;
  d.row.resize(static_cast<size_t>(d.info.output_width) * d.info.output_components);
  while (d.info.output_scanline < d.info.output_height) {
    // Taken before the read, which moves output_scanline on.
    const UINT y = d.info.output_scanline;
    JSAMPROW rows[1] = {d.row.data()};
    if (jpeg_read_scanlines(&d.info, rows, 1) != 1) return WINCODEC_ERR_STREAMREAD;
    BYTE* target = d.out.pixels.data() + static_cast<size_t>(y) * d.out.stride;
    if (!cmyk) {
      std::copy(d.row.begin(), d.row.end(), target);
      continue;
    }
    // Adobe files store CMYK inverted: each value already is the amount of light left.
    for (UINT x = 0; x < d.info.output_width; ++x) {
      // Ink values are scaled by the black channel: 200, 100, 50 with 128 become 100, 50, 25.
      const BYTE* p = &d.row[x * 4];
      for (int c = 0; c < 3; ++c) target[x * 3 + c] = static_cast<BYTE>(p[c] * p[3] / 255);
    }
  }
  // JFIF density in dots per inch or per centimetre.
  if (d.info.density_unit == 1 && d.info.X_density && d.info.Y_density) {
    d.out.dpiX = d.info.X_density;
    d.out.dpiY = d.info.Y_density;
  } else if (d.info.density_unit == 2 && d.info.X_density && d.info.Y_density) {
    // An inch is 2.54 cm: 118 dots per centimetre give 299.72, rounded to 300.
    d.out.dpiX = static_cast<int>(d.info.X_density * 2.54 + 0.5);
    d.out.dpiY = static_cast<int>(d.info.Y_density * 2.54 + 0.5);
  }
  jpeg_finish_decompress(&d.info);
  // The caller's image changes only here, after every row has been read.
  image = std::move(d.out);
  return S_OK;
}

}  // namespace

HRESULT DecodeJpegImage(const BYTE* data, std::size_t size, PixelImage& image) {
  if (!data || size < 3 || data[0] != 0xFF || data[1] != 0xD8) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  JpegDecoding d;
  // The handlers must be in place before ReadJpeg creates the decompressor, which already reports
  // errors through them. jpeg_std_error fills in all of them, so the replacements come after it.
  d.info.err = jpeg_std_error(&d.errors.base);
  d.errors.base.error_exit = &OnError;
  d.errors.base.output_message = &OnMessage;
  d.errors.base.emit_message = &OnEmit;
  d.errors.failure = S_OK;
  return ReadJpeg(d, data, size, image);
}

}  // namespace imaging
