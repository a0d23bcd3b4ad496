// PNG files read and written with plain libpng, without the imaging layer: how tests check what
// the layer wrote and give it files of every kind.
#pragma once

#include <lcms2.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace plainpng {

// Turns a PNG held in memory into a plain record of its header, chunks and rows, and builds PNG
// files and ICC profiles as byte vectors. Both directions run libpng over memory: its I/O pointer
// carries a read cursor one way and the output vector the other. A libpng error jumps back into
// the calling function, which frees the libpng structs and reports failure as false or an empty
// vector. No sample conversion is requested, so rows keep the file's own packing.
struct Png {
  unsigned width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  std::vector<png_color> palette;
  std::vector<png_byte> transparency;  // palette alpha
  bool hasPhys = false;
  png_uint_32 ppmX = 0, ppmY = 0;
  std::string iccName;
  std::vector<unsigned char> icc;
  std::vector<std::vector<unsigned char>> rows;  // packed as in the file, without the filter byte
};

namespace detail {
// The cursor over the caller's bytes. The callback checks the bytes left before it advances, so
// offset stays within size and size - offset cannot wrap.
struct Reader {
  const unsigned char* data;
  size_t size, offset;
};
inline void Read(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->size - r->offset) png_error(png, "short");
  std::memcpy(out, r->data + r->offset, n);
  r->offset += n;
}
inline void Write(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void Flush(png_structp) {}
// A static inside an inline function gives one string to all translation units that include the
// header. A successful read leaves the earlier text in place, so it means something only after a
// false return.
inline std::string& LastError() {
  static std::string text;
  return text;
}
inline void OnError(png_structp png, png_const_charp message) {
  LastError() = message;
  // libpng requires that an error handler does not return.
  png_longjmp(png, 1);
}
}  // namespace detail

// libpng's message for the last file Read refused.
inline const std::string& LastError() { return detail::LastError(); }

// False when libpng does not accept the file.
inline bool Read(const std::vector<unsigned char>& bytes, Png& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &detail::OnError, nullptr);
  png_infop info = png_create_info_struct(png);
  detail::Reader reader{bytes.data(), bytes.size(), 0};
  Png* result = &out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, &detail::Read);
  png_read_info(png, info);
  png_uint_32 w, h;
  png_get_IHDR(png, info, &w, &h, &result->depth, &result->colorType, &result->interlace, nullptr, nullptr);
  result->width = w, result->height = h;
  png_colorp colors;
  int count;
  // libpng owns the arrays these getters point to and frees them with the info struct, so they are
  // copied. A chunk the file lacks leaves its vector as the caller passed it, so start from a
  // fresh Png.
  if (png_get_PLTE(png, info, &colors, &count)) result->palette.assign(colors, colors + count);
  png_bytep alpha;
  int alphaCount;
  // In a file without a palette, tRNS holds one transparent colour instead of alpha values; libpng
  // then reports the chunk but gives a null pointer, and transparency is left alone.
  if (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) && alpha)
    result->transparency.assign(alpha, alpha + alphaCount);
  int unit;
  result->hasPhys = png_get_pHYs(png, info, &result->ppmX, &result->ppmY, &unit) != 0;
  png_charp name;
  int compression;
  png_bytep profile;
  png_uint_32 length;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) {
    result->iccName = name;
    result->icc.assign(profile, profile + length);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  result->rows.assign(h, std::vector<unsigned char>(png_get_rowbytes(png, info)));
  for (auto& row : result->rows) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// A real ICC profile (made by lcms2) for gray or RGB images.
inline std::vector<unsigned char> IccProfile(bool gray) {
  cmsHPROFILE profile = nullptr;
  if (gray) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
  } else {
    profile = cmsCreate_sRGBProfile();
  }
  cmsUInt32Number size = 0;
  // Without a buffer the call only reports the size needed; the second call fills the vector.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<unsigned char> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// A file of the given layout; rows are packed as in the file.
inline std::vector<unsigned char> Write(unsigned width, unsigned height, int depth, int colorType,
                                        const std::vector<std::vector<unsigned char>>& rows,
                                        const std::vector<png_color>& palette = {}, int interlace = PNG_INTERLACE_NONE,
                                        png_uint_32 ppm = 0) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &detail::Write, &detail::Flush);
  png_set_IHDR(png, info, width, height, depth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (ppm) png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // An interlaced file takes seven passes over the same full rows; libpng picks out the pixels of
  // each pass itself.
  const int passes = interlace == PNG_INTERLACE_NONE ? 1 : png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (const auto& row : rows) png_write_row(png, const_cast<png_bytep>(row.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace plainpng
