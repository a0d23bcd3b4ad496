// Black panels for the masking tests: 1-bit and 8-bit gray PNGs made from pixel rows, and read
// back into rows (true = black for 1-bit images; gray values for 8-bit ones).
#pragma once

#include <string>
#include <vector>

#include "filters/MSRenderer/imaging/WicUtil.h"
#include "filters/common/imaging/ImagingCalls.h"
#include "filters/common/imaging/PngPixelMerge.h"

namespace masktest {

using BlackRows = std::vector<std::vector<bool>>;

// Needs at least one row, and rows of equal length, because the width is taken from the first.
inline std::string OneBitPng(const BlackRows& black, double dpi = 300) {
  WicUtil imaging;
  const UINT height = static_cast<UINT>(black.size()), width = static_cast<UINT>(black[0].size());
  // Rounds up to whole bytes: 638 pixels need 80 bytes a row, of which the last two bits are
  // unused.
  const UINT pitch = (width + 7) / 8;
  // Starts all black, and the loop sets a bit for each white pixel, leftmost pixel in the highest
  // bit: x = 10 sets 0x20 in the row's second byte.
  std::vector<BYTE> bits(static_cast<std::size_t>(pitch) * height, 0);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x)
      if (!black[y][x]) bits[y * pitch + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
  CComPtr<IWICBitmap> bitmap;
  THROW_IF_FAILED_TRACED(imaging.Factory()->CreateBitmapFromMemory(
      width, height, GUID_WICPixelFormat1bppIndexed, pitch, static_cast<UINT>(bits.size()), bits.data(), &bitmap));
  CComPtr<IWICPalette> palette;
  THROW_IF_FAILED_TRACED(imaging.Factory()->CreatePalette(&palette));
  // The fixed black-and-white palette has black at index 0 and white at index 1, which matches the
  // bits set above.
  THROW_IF_FAILED_TRACED(palette->InitializePredefined(WICBitmapPaletteTypeFixedBW, FALSE));
  THROW_IF_FAILED_TRACED(bitmap->SetPalette(palette));
  THROW_IF_FAILED_TRACED(bitmap->SetResolution(dpi, dpi));
  std::string png;
  EncodePngBytes(imaging.Factory(), bitmap, png, 1);
  return png;
}

inline std::string GrayPng(const std::vector<std::vector<BYTE>>& rows) {
  WicUtil imaging;
  const UINT height = static_cast<UINT>(rows.size()), width = static_cast<UINT>(rows[0].size());
  std::vector<BYTE> pixels;
  // Rows are joined without padding, so the width also serves as the pitch; the rows must all have
  // the length of the first.
  for (const auto& row : rows) pixels.insert(pixels.end(), row.begin(), row.end());
  CComPtr<IWICBitmap> bitmap;
  THROW_IF_FAILED_TRACED(imaging.Factory()->CreateBitmapFromMemory(
      width, height, GUID_WICPixelFormat8bppGray, width, static_cast<UINT>(pixels.size()), pixels.data(), &bitmap));
  THROW_IF_FAILED_TRACED(bitmap->SetResolution(300, 300));
  std::string png;
  EncodePngBytes(imaging.Factory(), bitmap, png, 8);
  return png;
}

// 1-bit (either palette order) or 8-bit images as black flags (8-bit: value below 128).
inline BlackRows Black(const std::string& png) {
  WicUtil imaging;
  CComPtr<IWICBitmap> bitmap;
  const GUID format = DecodePngBitmap(imaging.Factory(), png, bitmap);
  // Going through gray applies the palette, so black is judged by colour and not by the raw bit.
  CComPtr<IWICBitmap> gray = imaging.ConvertTo8bppGray(bitmap);
  (void)format;
  UINT width = 0, height = 0;
  gray->GetSize(&width, &height);
  std::vector<BYTE> pixels(static_cast<std::size_t>(width) * height);
  THROW_IF_FAILED_TRACED(gray->CopyPixels(nullptr, width, static_cast<UINT>(pixels.size()), pixels.data()));
  BlackRows rows(height, std::vector<bool>(width));
  // A value of 127 is black and 128 is white.
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) rows[y][x] = pixels[static_cast<std::size_t>(y) * width + x] < 128;
  return rows;
}

}  // namespace masktest
