/*
 * Reads the header alone first, so that the size limit is tested before any pixel memory is
 * allocated, then lets libpng convert to BGRA; the caller's image is written only after a full
 * read.
 */
#include "imaging/PngDecoder.h"

#include <png.h>

namespace imaging {

bool DecodePng(const BYTE* data, std::size_t size, DecodedImage& image, std::string& error, long long maxPixels) {
  if (!data || size == 0) {
    error = "no data";
    return false;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) {
    error = png.message;
    png_image_free(&png);
    return false;
  }
  // One factor is widened first, since two 32-bit sides can overflow 32 bits.
  if (png.width == 0 || png.height == 0 || static_cast<long long>(png.width) * png.height > maxPixels) {
    error = "image size out of range";
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_BGRA;
  std::vector<BYTE> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
    error = png.message;
    png_image_free(&png);
    return false;
  }
  image.width = static_cast<LONG>(png.width);
  image.height = static_cast<LONG>(png.height);
  image.pixels = std::move(pixels);
  return true;
}

}  // namespace imaging
