// Small images for the colour-trap tests: a grid of colours drawn from a text picture, made into
// a GDI+ bitmap or a PNG file, and PNG files read back pixel by pixel.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/Stream.h"
#include "filters/MSRenderer/colortrap/ImageLock.h"
#include "imaging/gdiplus.h"

namespace traptest {

// One character a pixel: 'w' white, 'k' black, 'r' red, 'g' gray 128; others from `extra`.
inline std::vector<std::vector<Gdiplus::ARGB>> Grid(const std::vector<std::string>& rows,
                                                    const std::map<char, Gdiplus::ARGB>& extra = {}) {
  std::map<char, Gdiplus::ARGB> colors = {{'w', 0xFFFFFFFF}, {'k', 0xFF000000}, {'r', 0xFFFF0000}, {'g', 0xFF808080}};
  for (const auto& [c, argb] : extra) colors[c] = argb;
  std::vector<std::vector<Gdiplus::ARGB>> grid;
  for (const std::string& row : rows) {
    std::vector<Gdiplus::ARGB> line;
    for (char c : row) line.push_back(colors.at(c));
    grid.push_back(line);
  }
  return grid;
}

inline std::shared_ptr<Gdiplus::Bitmap> MakeBitmap(const std::vector<std::vector<Gdiplus::ARGB>>& grid,
                                                   Gdiplus::PixelFormat format = PixelFormat24bppRGB) {
  const INT height = static_cast<INT>(grid.size());
  const INT width = height ? static_cast<INT>(grid[0].size()) : 0;
  auto bitmap = std::make_shared<Gdiplus::Bitmap>(width, height, format);
  Gdiplus::BitmapData data{};
  const Gdiplus::Rect whole(0, 0, width, height);
  if (bitmap->LockBits(&whole, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data) == Gdiplus::Ok) {
    for (INT y = 0; y < height; ++y)
      for (INT x = 0; x < width; ++x) {
        BYTE* p = static_cast<BYTE*>(data.Scan0) + static_cast<std::size_t>(y) * data.Stride + x * 4;
        const Gdiplus::Color c(grid[y][x]);
        p[0] = c.GetB(), p[1] = c.GetG(), p[2] = c.GetR(), p[3] = c.GetA();
      }
    bitmap->UnlockBits(&data);
  }
  return bitmap;
}

inline std::vector<BYTE> PngOf(Gdiplus::Bitmap& bitmap) {
  return BitmapPngBytes([&bitmap](IStream* stream) { bitmap.Save(stream, &Gdiplus::CLSID_GdiplusPngEncoder); });
}

inline std::vector<BYTE> MakePng(const std::vector<std::vector<Gdiplus::ARGB>>& grid,
                                 Gdiplus::PixelFormat format = PixelFormat24bppRGB) {
  return PngOf(*MakeBitmap(grid, format));
}

inline std::unique_ptr<Gdiplus::Bitmap> Decode(const std::vector<BYTE>& png) {
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  ULONG written = 0;
  stream->Write(png.data(), static_cast<ULONG>(png.size()), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromStream(stream));
  stream->Release();
  return bitmap;
}

// The pixels of a PNG as ARGB rows (8-bit indexed images through their palette).
inline std::vector<std::vector<Gdiplus::ARGB>> Pixels(const std::vector<BYTE>& png) {
  std::unique_ptr<Gdiplus::Bitmap> bitmap = Decode(png);
  std::vector<std::vector<Gdiplus::ARGB>> rows(bitmap->GetHeight(), std::vector<Gdiplus::ARGB>(bitmap->GetWidth()));
  for (UINT y = 0; y < bitmap->GetHeight(); ++y)
    for (UINT x = 0; x < bitmap->GetWidth(); ++x) {
      Gdiplus::Color c;
      bitmap->GetPixel(static_cast<INT>(x), static_cast<INT>(y), &c);
      rows[y][x] = c.GetValue();
    }
  return rows;
}

}  // namespace traptest
