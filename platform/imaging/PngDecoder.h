// Decodes a PNG file held in memory into 32-bit pixels.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "imaging/ImageLimits.h"
#include "win32/WinTypes.h"

namespace imaging {

struct DecodedImage {
  LONG width = 0;
  LONG height = 0;
  // Top-down rows of width * 4 bytes: blue, green, red, alpha (straight, not premultiplied).
  std::vector<BYTE> pixels;
};

// Any PNG colour type and depth; false with a reason for anything that is not a whole, valid
// PNG image or whose size is beyond maxPixels.
bool DecodePng(const BYTE* data, std::size_t size, DecodedImage& image, std::string& error,
               long long maxPixels = kMaxImagePixels);

}  // namespace imaging
