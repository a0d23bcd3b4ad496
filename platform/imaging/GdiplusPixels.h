// Pixel-format facts shared by the GDI+ sources of this layer.
#pragma once

#include <limits>
#include <vector>

#include "imaging/ImageLimits.h"
#include "imaging/gdiplus.h"

namespace Gdiplus {

// Whether a start-up is running.
bool Running();

// Every format other than the two named here counts as four bytes, so an unlisted one has to be
// caught by KnownFormat first.
inline int BytesPerPixel(PixelFormat format) {
  return format == PixelFormat24bppRGB ? 3 : format == PixelFormat8bppIndexed ? 1 : 4;
}

inline bool KnownFormat(PixelFormat format) {
  return format == PixelFormat24bppRGB || format == PixelFormat32bppRGB || format == PixelFormat32bppARGB ||
         format == PixelFormat8bppIndexed;
}

// Rows padded to four bytes.
inline INT StrideOf(INT width, PixelFormat format) { return (width * BytesPerPixel(format) + 3) & ~3; }

// Nearest by the squared distance over red, green, blue and alpha. An empty palette gives 0, and
// entries past 255 are passed over because the index has to fit in a BYTE.
inline BYTE NearestPaletteIndex(const std::vector<ARGB>& palette, ARGB argb) {
  const Color c(argb);
  long best = std::numeric_limits<long>::max();
  BYTE index = 0;
  for (size_t i = 0; i < palette.size() && i < 256; ++i) {
    const Color p(palette[i]);
    const long dr = long(p.GetR()) - c.GetR(), dg = long(p.GetG()) - c.GetG(), db = long(p.GetB()) - c.GetB(),
               da = long(p.GetA()) - c.GetA();
    const long d = dr * dr + dg * dg + db * db + da * da;
    // The strict comparison keeps the first of equal entries.
    if (d < best) best = d, index = static_cast<BYTE>(i);
  }
  return index;
}

}  // namespace Gdiplus
