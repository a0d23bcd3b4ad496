#include "imaging/gdiplus.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "imaging/GdiObjects.h"
#include "imaging/PngDecoder.h"
#include "resources/Resources.h"

namespace Gdiplus {

namespace {

std::mutex& StartupLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::set<ULONG_PTR>& Tokens() {
  static auto* tokens = new std::set<ULONG_PTR>();
  return *tokens;
}
ULONG_PTR g_nextToken = 1;

bool Running() {
  std::lock_guard<std::mutex> guard(StartupLock());
  return !Tokens().empty();
}

int BytesPerPixel(PixelFormat format) { return format == PixelFormat24bppRGB ? 3 : 4; }

bool KnownFormat(PixelFormat format) {
  return format == PixelFormat24bppRGB || format == PixelFormat32bppRGB || format == PixelFormat32bppARGB;
}

BYTE Blend(BYTE source, BYTE destination, BYTE alpha) {
  return static_cast<BYTE>((source * alpha + destination * (255 - alpha) + 127) / 255);
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input || input->GdiplusVersion != 1 || output) return InvalidParameter;
  std::lock_guard<std::mutex> guard(StartupLock());
  *token = g_nextToken++;
  Tokens().insert(*token);
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  std::lock_guard<std::mutex> guard(StartupLock());
  Tokens().erase(token);
}

ARGB Image::PixelAt(INT x, INT y) const {
  const BYTE* p = &pixels_[static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * BytesPerPixel(format_)];
  const DWORD alpha = format_ == PixelFormat32bppARGB ? p[3] : 0xFF;
  return (alpha << 24) | (DWORD(p[2]) << 16) | (DWORD(p[1]) << 8) | DWORD(p[0]);
}

Bitmap::Bitmap(HBITMAP hbm, HPALETTE) {
  format_ = PixelFormat32bppRGB;
  if (!Running()) {
    status_ = GdiplusNotInitialized;
    return;
  }
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HBITMAP b = imaging::LiveBitmap(hbm);
  if (!b) {
    status_ = InvalidParameter;
    return;
  }
  width_ = b->width;
  height_ = b->height;
  stride_ = b->width * 4;
  pixels_ = b->pixels;
}

Bitmap* Bitmap::FromResource(HINSTANCE hInstance, const WCHAR* bitmapName) {
  auto* bitmap = new Bitmap();
  if (!Running()) {
    bitmap->status_ = GdiplusNotInitialized;
    return bitmap;
  }
  HRSRC info = FindResourceW(hInstance, bitmapName, RT_BITMAP);
  HGLOBAL data = info ? LoadResource(hInstance, info) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) {
    bitmap->status_ = InvalidParameter;
    return bitmap;
  }
  imaging::DecodedImage image;
  std::string error;
  if (!imaging::DecodePng(static_cast<const BYTE*>(bytes), SizeofResource(hInstance, info), image, error)) {
    bitmap->status_ = UnknownImageFormat;
    return bitmap;
  }
  bitmap->width_ = image.width;
  bitmap->height_ = image.height;
  bitmap->stride_ = image.width * 4;
  bitmap->format_ = PixelFormat32bppARGB;
  bitmap->pixels_ = std::move(image.pixels);
  return bitmap;
}

Bitmap* Bitmap::Clone(const Rect& rect, PixelFormat format) const {
  if (status_ != Ok || !KnownFormat(format) || rect.X < 0 || rect.Y < 0 || rect.Width <= 0 || rect.Height <= 0 ||
      rect.Width > width_ - rect.X || rect.Height > height_ - rect.Y)
    return nullptr;
  auto* clone = new Bitmap();
  clone->width_ = rect.Width;
  clone->height_ = rect.Height;
  clone->format_ = format;
  const int bpp = BytesPerPixel(format);
  clone->stride_ = (rect.Width * bpp + 3) & ~3;
  clone->pixels_.assign(static_cast<size_t>(clone->stride_) * rect.Height, 0);
  for (INT y = 0; y < rect.Height; ++y) {
    for (INT x = 0; x < rect.Width; ++x) {
      const ARGB argb = PixelAt(rect.X + x, rect.Y + y);
      BYTE* p = &clone->pixels_[static_cast<size_t>(y) * clone->stride_ + static_cast<size_t>(x) * bpp];
      p[0] = BYTE(argb);
      p[1] = BYTE(argb >> 8);
      p[2] = BYTE(argb >> 16);
      if (bpp == 4) p[3] = format == PixelFormat32bppARGB ? BYTE(argb >> 24) : 0xFF;
    }
  }
  return clone;
}

Status Bitmap::GetHBITMAP(const Color& colorBackground, HBITMAP* hbmReturn) {
  if (!hbmReturn) return status_ = InvalidParameter;
  *hbmReturn = nullptr;
  if (status_ != Ok) return status_;
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HBITMAP b = imaging::NewBitmap(width_, height_);
  if (!b) return status_ = OutOfMemory;
  const Color back(colorBackground);
  for (INT y = 0; y < height_; ++y) {
    for (INT x = 0; x < width_; ++x) {
      const Color c(PixelAt(x, y));
      BYTE* p = &b->pixels[(static_cast<size_t>(y) * width_ + x) * 4];
      p[0] = Blend(c.GetB(), back.GetB(), c.GetA());
      p[1] = Blend(c.GetG(), back.GetG(), c.GetA());
      p[2] = Blend(c.GetR(), back.GetR(), c.GetA());
      p[3] = 0xFF;
    }
  }
  *hbmReturn = b;
  return Ok;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  if (!color || status_ != Ok || x < 0 || y < 0 || x >= width_ || y >= height_) return InvalidParameter;
  *color = Color(PixelAt(x, y));
  return Ok;
}

Graphics::Graphics(HDC hdc) : hdc_(hdc) {
  if (!Running()) {
    status_ = GdiplusNotInitialized;
    return;
  }
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  if (!dc || !dc->memory) status_ = InvalidParameter;
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
  if (status_ != Ok) return status_;
  if (!image || image->status_ != Ok || width <= 0 || height <= 0) return InvalidParameter;
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc_);
  if (!dc || !dc->selected) return InvalidParameter;
  HBITMAP target = dc->selected;
  for (INT row = std::max(0, -y); row < height && y + row < target->height; ++row) {
    const INT sourceY = static_cast<INT>(static_cast<long long>(row) * image->height_ / height);
    for (INT column = std::max(0, -x); column < width && x + column < target->width; ++column) {
      const INT sourceX = static_cast<INT>(static_cast<long long>(column) * image->width_ / width);
      const Color c(image->PixelAt(sourceX, sourceY));
      BYTE* p = &target->pixels[(static_cast<size_t>(y + row) * target->width + (x + column)) * 4];
      p[0] = Blend(c.GetB(), p[0], c.GetA());
      p[1] = Blend(c.GetG(), p[1], c.GetA());
      p[2] = Blend(c.GetR(), p[2], c.GetA());
    }
  }
  return Ok;
}

}  // namespace Gdiplus
