// GDI+ as far as the driver uses it: start-up and shut-down, bitmaps loaded from a module's
// bitmap resource or made from a GDI bitmap, cloning into another pixel format, conversion back
// to a GDI bitmap, and drawing an image into a device context.
//
// - Every object needs a running start-up (GdiplusStartup without a matching GdiplusShutdown);
//   made without one it carries GdiplusNotInitialized as its status.
// - A bitmap resource here holds an image file as it stands; PNG files are understood.
// - Pixels are kept in memory as 24-bit BGR (PixelFormat24bppRGB), 32-bit BGRX
//   (PixelFormat32bppRGB, the fourth byte unused) or 32-bit BGRA with straight alpha
//   (PixelFormat32bppARGB, what PNG images load as).
#pragma once

#include <memory>
#include <vector>

#include "imaging/wingdi.h"
#include "win32/WinTypes.h"

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  GdiplusNotInitialized = 18,
};

using ARGB = DWORD;
using PixelFormat = INT;
inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

using DebugEventProc = void (*)(INT level, CHAR* message);

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput;

// Ok with a non-zero token for version 1; UnsupportedGdiplusVersion-like failures give
// InvalidParameter. Each successful start-up is balanced by one shut-down with its token.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

class Color {
 public:
  Color() = default;
  Color(ARGB argb) : argb_(argb) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b)
      : argb_((DWORD(a) << 24) | (DWORD(r) << 16) | (DWORD(g) << 8) | DWORD(b)) {}
  ARGB GetValue() const { return argb_; }
  BYTE GetA() const { return BYTE(argb_ >> 24); }
  BYTE GetR() const { return BYTE(argb_ >> 16); }
  BYTE GetG() const { return BYTE(argb_ >> 8); }
  BYTE GetB() const { return BYTE(argb_); }

 private:
  ARGB argb_ = 0xFF000000;
};

struct Rect {
  Rect() = default;
  Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
  INT X = 0, Y = 0, Width = 0, Height = 0;
};

class Image {
 public:
  virtual ~Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  UINT GetWidth() const { return status_ == Ok ? UINT(width_) : 0; }
  UINT GetHeight() const { return status_ == Ok ? UINT(height_) : 0; }
  PixelFormat GetPixelFormat() const { return format_; }
  // The status of the last operation (or of the construction) of this image.
  Status GetLastStatus() const { return status_; }

 protected:
  Image() = default;
  friend class Graphics;

  // The pixel at (x, y), top row first, as ARGB.
  ARGB PixelAt(INT x, INT y) const;

  Status status_ = Ok;
  INT width_ = 0, height_ = 0;
  PixelFormat format_ = PixelFormat32bppARGB;
  INT stride_ = 0;
  std::vector<BYTE> pixels_;  // top-down rows of stride_ bytes
};

class Bitmap : public Image {
 public:
  // A copy of a GDI bitmap's pixels, as PixelFormat32bppRGB (the palette is not used).
  Bitmap(HBITMAP hbm, HPALETTE hpal);
  // The image file in the module's bitmap resource (a number through MAKEINTRESOURCEW); never
  // null: a missing resource or an unreadable image shows in GetLastStatus. Freed with delete.
  static Bitmap* FromResource(HINSTANCE hInstance, const WCHAR* bitmapName);

  // A new bitmap of the area in the pixel format (24bppRGB, 32bppRGB or 32bppARGB), owned by
  // the caller; null for an area outside the bitmap or another format.
  Bitmap* Clone(const Rect& rect, PixelFormat format) const;
  // A new 32-bit GDI bitmap of the picture drawn over the background colour, owned by the caller.
  Status GetHBITMAP(const Color& colorBackground, HBITMAP* hbmReturn);
  Status GetPixel(INT x, INT y, Color* color) const;

 private:
  Bitmap() = default;
};

class Graphics {
 public:
  // Draws into the bitmap selected into the context.
  explicit Graphics(HDC hdc);
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // Draws the image scaled to the rectangle (nearest pixel), blending by its alpha, clipped to
  // the bitmap.
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  Status GetLastStatus() const { return status_; }

 private:
  HDC hdc_;
  Status status_ = Ok;
};

}  // namespace Gdiplus
