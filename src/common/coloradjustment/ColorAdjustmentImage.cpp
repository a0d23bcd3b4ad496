/*
 * Holds a picture in a GDI bitmap selected into a memory context and changes its colours in place.
 * LoadPreviewBitmap decodes the resource with GDI+ and draws it into that bitmap; an adjustment
 * then copies the pixels to a buffer, runs a per-pixel function over them and writes them back.
 * Adjustments add up, since each starts from the pixels the last one left, so returning to the
 * unadjusted picture takes a new load. CopyPreviewBitmap makes a separate bitmap that can outlive
 * the object.
 */
#include "common/coloradjustment/ColorAdjustmentImage.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "resources/Resources.h"
#include "trace/Trace.h"
#include "win32/Module.h"

namespace {

// Takes a LONG so that a sum saturates: 250 + 60 gives 255, where a BYTE would wrap to 54.
BYTE Clamp(LONG value) { return static_cast<BYTE>(std::clamp<LONG>(value, 0, 255)); }

bool NearWhite(const BYTE* pixel) { return pixel[0] > 250 && pixel[1] > 250 && pixel[2] > 250; }

// The module the preview code is linked into: its resources hold the picture.
HINSTANCE PluginModule() { return win32::ModuleFromAddress(reinterpret_cast<const void*>(&PluginModule)); }

}  // namespace

void AdjustRgbPixels(BYTE* pixels, std::size_t count, LONG red, LONG green, LONG blue) {
  for (BYTE* p = pixels; p < pixels + count * 4; p += 4) {
    if (NearWhite(p)) continue;
    p[0] = Clamp(p[0] + blue);
    p[1] = Clamp(p[1] + green);
    p[2] = Clamp(p[2] + red);
    p[3] = 0;
  }
}

void AdjustContrastPixels(BYTE* pixels, std::size_t count, LONG percent) {
  for (BYTE* p = pixels; p < pixels + count * 4; p += 4) {
    if (NearWhite(p)) continue;
    // Scales the distance from the middle value 128, truncating toward zero: 100 at 120 percent is
    // -28 * 120 / 100 = -33, which gives 95.
    for (int c = 0; c < 3; ++c) p[c] = Clamp((p[c] - 128) * percent / 100 + 128);
    p[3] = 0;
  }
}

ColorAdjustmentImage::ColorAdjustmentImage() {
  if (Gdiplus::GdiplusStartup(&_startupToken, &_startupInput, nullptr) != Gdiplus::Ok) {
    TRACE_ERROR("ColorAdjustmentImage: GDI+ does not start");
    // A zero token tells the destructor that there is no GDI+ session to shut down.
    _startupToken = 0;
  }
}

ColorAdjustmentImage::ColorAdjustmentImage(DitherEnhanced) : ColorAdjustmentImage() {
  EnableDitherEnhancement(DitherToneCurve());
}

ColorAdjustmentImage::~ColorAdjustmentImage() {
  ReleaseBitmap();
  // GDI+ objects have to be gone before GdiplusShutdown, so the shutdown comes last.
  delete _gdiplusBitmap;
  if (_startupToken) Gdiplus::GdiplusShutdown(_startupToken);
}

void ColorAdjustmentImage::ReleaseBitmap() {
  if (_memoryDC) {
    // A bitmap cannot be deleted while it is selected into a context, so the context gets its
    // original one back first.
    if (_previousBitmap) SelectObject(_memoryDC, _previousBitmap);
    DeleteDC(_memoryDC);
  }
  if (_bitmap) DeleteObject(_bitmap);
  delete _image;
  // Cleared handles let this run again without freeing twice, as when a failed load is followed by
  // the destructor.
  _memoryDC = nullptr;
  _previousBitmap = nullptr;
  _bitmap = nullptr;
  _image = nullptr;
  _width = _height = 0;
}

bool ColorAdjustmentImage::LoadPreviewBitmap() {
  ReleaseBitmap();
  HDC screen = GetDC(nullptr);
  if (!screen) {
    TRACE_ERROR("LoadPreviewBitmap: no screen context (%u)", GetLastError());
    return false;
  }
  std::unique_ptr<Gdiplus::Bitmap> image(
      Gdiplus::Bitmap::FromResource(PluginModule(), MAKEINTRESOURCEW(kColorAdjustmentPreviewBitmap)));
  bool loaded = false;
  if (image->GetLastStatus() != Gdiplus::Ok) {
    TRACE_ERROR("LoadPreviewBitmap: the preview picture does not load (status %d)", image->GetLastStatus());
  } else {
    const LONG width = static_cast<LONG>(image->GetWidth());
    const LONG height = static_cast<LONG>(image->GetHeight());
    _memoryDC = CreateCompatibleDC(screen);
    // Made from the screen context, because a new memory context holds a monochrome bitmap and
    // would yield another monochrome one.
    _bitmap = _memoryDC ? CreateCompatibleBitmap(screen, width, height) : nullptr;
    _previousBitmap = _bitmap ? SelectObject(_memoryDC, _bitmap) : nullptr;
    if (_previousBitmap) {
      Gdiplus::Graphics graphics(_memoryDC);
      loaded = graphics.DrawImage(image.get(), 0, 0, width, height) == Gdiplus::Ok;
    }
    if (loaded) {
      _width = width;
      _height = height;
    } else {
      TRACE_ERROR("LoadPreviewBitmap: the %dx%d bitmap cannot be drawn (%u)", static_cast<int>(width),
                  static_cast<int>(height), GetLastError());
    }
  }
  ReleaseDC(nullptr, screen);
  // Undoes a partial load, such as a context whose bitmap could not be created.
  if (!loaded) ReleaseBitmap();
  return loaded;
}

template <class Operation>
void ColorAdjustmentImage::TransformPixels(Operation operation) {
  if (!_bitmap || !_memoryDC) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = _width;
  info.bmiHeader.biHeight = _height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Rows of 32-bit pixels need no padding, so 270 x 180 pixels take 270 * 180 * 4 = 194400 bytes.
  info.bmiHeader.biSizeImage = static_cast<DWORD>(_width) * _height * 4;
  std::vector<BYTE> pixels(info.bmiHeader.biSizeImage);
  const int lines = GetDIBits(_memoryDC, _bitmap, 0, static_cast<UINT>(_height), pixels.data(), &info, DIB_RGB_COLORS);
  if (lines <= 0) {
    TRACE_ERROR("ColorAdjustmentImage: the bitmap cannot be read (%u)", GetLastError());
    return;
  }
  operation(pixels.data(), static_cast<std::size_t>(lines) * _width);
  if (SetDIBits(_memoryDC, _bitmap, 0, static_cast<UINT>(lines), pixels.data(), &info, DIB_RGB_COLORS) != lines)
    TRACE_ERROR("ColorAdjustmentImage: the bitmap cannot be written (%u)", GetLastError());
}

void ColorAdjustmentImage::AdjustRgb(LONG red, LONG green, LONG blue) {
  TransformPixels([=](BYTE* pixels, std::size_t count) { AdjustRgbPixels(pixels, count, red, green, blue); });
}

void ColorAdjustmentImage::AdjustContrast(LONG percent) {
  TransformPixels([=](BYTE* pixels, std::size_t count) { AdjustContrastPixels(pixels, count, percent); });
}

HBITMAP ColorAdjustmentImage::CopyPreviewBitmap() {
  if (!_bitmap) return nullptr;
  Gdiplus::Bitmap source(_bitmap, nullptr);
  // The 24-bit format has no room for the fourth byte, which the adjustments set to 0, so it
  // cannot be taken for alpha in the copy.
  std::unique_ptr<Gdiplus::Bitmap> clone(
      source.Clone(Gdiplus::Rect(0, 0, _width, _height), Gdiplus::PixelFormat24bppRGB));
  HBITMAP copy = nullptr;
  if (!clone || clone->GetHBITMAP(Gdiplus::Color(0xFF000000), &copy) != Gdiplus::Ok) {
    TRACE_ERROR("CopyPreviewBitmap: the copy cannot be made (%u)", GetLastError());
    return nullptr;
  }
  return copy;
}
