// The pixels behind every bitmap source of the imaging layer, and the operations on them that the
// bitmaps, converters, scalers, rotators and codecs share. See wincodec.h for the rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "imaging/wincodec.h"

namespace imaging {

struct PixelImage {
  PixelImage() = default;
  PixelImage(const PixelImage&) = default;
  PixelImage(PixelImage&&) noexcept = default;
  PixelImage& operator=(const PixelImage&) = default;
  PixelImage& operator=(PixelImage&&) noexcept = default;
  // Hands a large pixel buffer back for reuse (TakePixelBuffer).
  ~PixelImage();

  UINT width = 0;
  UINT height = 0;
  GUID format = GUID_WICPixelFormat32bppBGRA;
  UINT stride = 0;           // bytes per row
  std::vector<BYTE> pixels;  // top row first
  bool hasPalette = false;   // indexed formats only
  std::vector<WICColor> palette;
  double dpiX = 96.0;
  double dpiY = 96.0;
  std::vector<BYTE> iccProfile;  // empty: none
  std::string iccName;
};

// Bits per pixel of a format this layer knows; 0 for any other.
UINT BitsPerPixel(REFGUID format);
bool IsIndexedFormat(REFGUID format);
// (width * bits + 7) / 8.
UINT TightStride(UINT width, UINT bits);

// Checks a size against kMaxImagePixels and gives a zero-filled image of tight rows.
HRESULT AllocateImage(PixelImage& image, UINT width, UINT height, REFGUID format);
// The same with pixels of no defined value, for a caller that writes every byte of every row.
HRESULT AllocateImageForOverwrite(PixelImage& image, UINT width, UINT height, REFGUID format);

// A buffer of `size` bytes of no defined value. Large buffers (a page's raster and the images made
// from it) come from the few that images recently gave back, so a page's passes reuse memory that
// is already mapped instead of faulting in and zeroing fresh pages for every image. Throws
// std::bad_alloc.
std::vector<BYTE> TakePixelBuffer(std::size_t size);
// Keeps a large buffer for TakePixelBuffer (a small one is freed); the vector is left empty.
void GivePixelBuffer(std::vector<BYTE>& buffer);

// The predefined palettes: black and white, 256 grays (black first).
std::vector<WICColor> FixedBlackWhitePalette();
std::vector<WICColor> FixedGray256Palette();

// BT.601 gray of a colour.
inline BYTE GrayOf(BYTE r, BYTE g, BYTE b) {
  return static_cast<BYTE>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// Reads a whole source (of any implementation) into an image of tight rows: size, format,
// resolution, palette when the source has one, pixels.
HRESULT ReadSource(IWICBitmapSource* source, PixelImage& image);

// Converts to another known format. palette: the target palette of an indexed format (the fixed
// black-and-white one when empty for 1bppIndexed); errorDiffusion selects Floyd-Steinberg for the
// two-level targets.
HRESULT ConvertImage(const PixelImage& source, REFGUID target, const std::vector<WICColor>& palette,
                     bool errorDiffusion, PixelImage& result);

// Flip or rotate by WICBitmapTransformOptions (clockwise; flips after the turn).
HRESULT TransformImage(const PixelImage& source, DWORD options, PixelImage& result);
// Nearest-neighbour scaling.
HRESULT ScaleImage(const PixelImage& source, UINT width, UINT height, PixelImage& result);

// The layer's objects over images: a palette, a colour context, a bitmap holding the image, and a
// read-only source (what decoder frames, converters, scalers and rotators hand out).
HRESULT CreatePaletteObject(IWICPalette** palette);
HRESULT CreateColorContextObject(IWICColorContext** context);
HRESULT CreateBitmapObject(PixelImage image, IWICBitmap** bitmap);

// Copies a rectangle (null: all) into the caller's buffer.
HRESULT CopyImagePixels(const PixelImage& image, const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer);

}  // namespace imaging
