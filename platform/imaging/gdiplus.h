// GDI+ as far as the driver uses it: start-up and shut-down, bitmaps loaded from a module's
// bitmap resource, from a stream or made from a GDI bitmap or of a size and format, cloning into
// another pixel format, locking pixels, resolution, property items, rotation and flipping,
// saving as PNG, conversion back to a GDI bitmap, and drawing an image (through a colour matrix)
// into a device context or into another image.
//
// - Every object needs a running start-up (GdiplusStartup without a matching GdiplusShutdown);
//   made without one it carries GdiplusNotInitialized as its status.
// - A bitmap resource or a stream here holds an image file as it stands; PNG files are
//   understood (read from the stream's current position). 24-bit PNG images load as
//   PixelFormat24bppRGB, palette images of 8 bits as PixelFormat8bppIndexed, all others as
//   PixelFormat32bppARGB. The resolution comes from pHYs (96 DPI without), an ICC profile from
//   iCCP as the property items PropertyTagICCProfile (0x8773, the profile) and
//   PropertyTagICCProfileDescriptor (0x0302, its name); saving writes them back.
// - Pixels are kept in memory in rows padded to four bytes, as 24-bit BGR (PixelFormat24bppRGB),
//   32-bit BGRX (PixelFormat32bppRGB, the fourth byte unused), 32-bit BGRA with straight alpha
//   (PixelFormat32bppARGB) or 8-bit palette indices (PixelFormat8bppIndexed).
// - Text (DrawString, MeasureString) is drawn on printer contexts (wingdi.h): a string drawn at a
//   point becomes text runs of the page, one per line, each with its top-left corner at the
//   point's line (the baseline the font's ascent below it). Fonts are sized in points (or pixels
//   with UnitPixel) at the context's resolution. On other targets DrawString gives
//   NotImplemented.
// - Drawing takes for each target pixel the nearest source pixel, applies the colour matrix of
//   the image attributes (row vector (r, g, b, a, 1) times the matrix, values 0..1, clamped) and
//   blends it over the target by its alpha. A graphics of an image draws into that image (not
//   into an indexed one); its GetHDC gives a screen-compatible context for making memory
//   contexts, not one that draws into the image. Drawing an image onto itself reads the pixels
//   as they were before the call.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/Stream.h"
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
  FontFamilyNotFound = 14,
  GdiplusNotInitialized = 18,
};

using ARGB = DWORD;
using REAL = float;
using PROPID = ULONG;
using PixelFormat = INT;
inline constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

enum Unit {
  UnitWorld = 0,
  UnitDisplay = 1,
  UnitPixel = 2,
  UnitPoint = 3,
  UnitInch = 4,
  UnitDocument = 5,
  UnitMillimeter = 6
};

enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };

enum RotateFlipType {
  RotateNoneFlipNone = 0,
  Rotate90FlipNone = 1,
  Rotate180FlipNone = 2,
  Rotate270FlipNone = 3,
  RotateNoneFlipX = 4,
  Rotate90FlipX = 5,
  Rotate180FlipX = 6,
  Rotate270FlipX = 7,
  RotateNoneFlipY = Rotate180FlipX,
  Rotate90FlipY = Rotate270FlipX,
  Rotate180FlipY = RotateNoneFlipX,
  Rotate270FlipY = Rotate90FlipX,
  RotateNoneFlipXY = Rotate180FlipNone,
  Rotate90FlipXY = Rotate270FlipNone,
  Rotate180FlipXY = RotateNoneFlipNone,
  Rotate270FlipXY = Rotate90FlipNone,
};

enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0, ColorMatrixFlagsSkipGrays = 1, ColorMatrixFlagsAltGray = 2 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };

struct ColorMatrix {
  REAL m[5][5];
};

struct BitmapData {
  UINT Width;
  UINT Height;
  INT Stride;
  Gdiplus::PixelFormat PixelFormat;
  void* Scan0;
  UINT_PTR Reserved;
};

struct ColorPalette {
  UINT Flags;
  UINT Count;
  ARGB Entries[1];
};

struct PropertyItem {
  PROPID id;
  ULONG length;
  WORD type;
  void* value;
};
constexpr WORD PropertyTagTypeByte = 1;
constexpr WORD PropertyTagTypeASCII = 2;
constexpr WORD PropertyTagTypeUndefined = 7;
constexpr PROPID PropertyTagICCProfileDescriptor = 0x0302;
constexpr PROPID PropertyTagICCProfile = 0x8773;

struct EncoderParameters;

// The PNG encoder's class, as GetImageEncoders lists it.
constexpr CLSID CLSID_GdiplusPngEncoder = {
    0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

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
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_((DWORD(a) << 24) | (DWORD(r) << 16) | (DWORD(g) << 8) | DWORD(b)) {}
  ARGB GetValue() const { return argb_; }
  BYTE GetA() const { return BYTE(argb_ >> 24); }
  BYTE GetR() const { return BYTE(argb_ >> 16); }
  BYTE GetG() const { return BYTE(argb_ >> 8); }
  BYTE GetB() const { return BYTE(argb_); }

 private:
  ARGB argb_ = 0xFF000000;
};

enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5
};
enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8
};
using GraphicsState = UINT;
struct PointF {
  PointF() = default;
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  REAL X = 0, Y = 0;
};
struct RectF {
  RectF() = default;
  RectF(REAL x, REAL y, REAL width, REAL height) : X(x), Y(y), Width(width), Height(height) {}
  REAL X = 0, Y = 0, Width = 0, Height = 0;
};
class StringFormat;
// A face by name; GetLastStatus is FontFamilyNotFound when no font file has the face.
class FontFamily {
 public:
  explicit FontFamily(const WCHAR* name);
  Status GetLastStatus() const { return status_; }
  const std::u16string& Name() const { return name_; }

 private:
  std::u16string name_;
  Status status_ = Ok;
};
class Font {
 public:
  // emSize in the unit (points by default; UnitPixel: device pixels).
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Status GetLastStatus() const { return status_; }
  REAL GetSize() const { return size_; }
  INT GetStyle() const { return style_; }

 private:
  friend class Graphics;
  std::u16string face_;
  REAL size_ = 0;
  INT style_ = FontStyleRegular;
  Unit unit_ = UnitPoint;
  Status status_ = Ok;
};
class Brush {
 public:
  virtual ~Brush() = default;
  Status GetLastStatus() const { return status_; }

 protected:
  Status status_ = Ok;
};
class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : color_(color) {}
  Status GetColor(Color* color) const;

 private:
  friend class Graphics;
  Color color_;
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

  // A bitmap decoded from the stream (from its current position); never null, a failure shows in
  // GetLastStatus. Freed with delete.
  static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);

  UINT GetWidth() const { return valid_ ? UINT(width_) : 0; }
  UINT GetHeight() const { return valid_ ? UINT(height_) : 0; }
  PixelFormat GetPixelFormat() const { return format_; }
  REAL GetHorizontalResolution() const { return dpiX_; }
  REAL GetVerticalResolution() const { return dpiY_; }
  // The status of the last operation (or of the construction) of this image.
  Status GetLastStatus() const { return status_; }

  // Writes the image with the encoder (the PNG encoder only) to the stream at its position.
  Status Save(IStream* stream, const CLSID* clsidEncoder, const EncoderParameters* encoderParams = nullptr);

  Status RotateFlip(RotateFlipType rotateFlipType);

  // Property items (only the ICC profile and its name are kept here).
  UINT GetPropertyCount() const { return static_cast<UINT>(properties_.size()); }
  Status GetPropertyIdList(UINT numOfProperty, PROPID* list);
  // The bytes GetPropertyItem needs for the item (the record and its value); 0 when absent.
  UINT GetPropertyItemSize(PROPID propId);
  Status GetPropertyItem(PROPID propId, UINT propSize, PropertyItem* buffer);
  Status SetPropertyItem(const PropertyItem* item);
  Status RemovePropertyItem(PROPID propId);

  INT GetPaletteSize();
  Status GetPalette(ColorPalette* palette, INT size);
  Status SetPalette(const ColorPalette* palette);

 protected:
  Image() = default;
  friend class Graphics;
  friend class Bitmap;

  // The pixel at (x, y), top row first, as ARGB.
  ARGB PixelAt(INT x, INT y) const;
  // Stores an ARGB pixel in the image's own format (the nearest palette entry for indexed).
  void StorePixel(INT x, INT y, ARGB argb);
  Status SetStatus(Status status) { return status_ = status; }
  // Takes the pixels of an image file (PNG bytes): format, resolution, profile.
  Status LoadFile(const BYTE* bytes, std::size_t size);
  // A zero-filled image of the size and format, rows padded to four bytes.
  Status Allocate(INT width, INT height, PixelFormat format);

  mutable Status status_ = Ok;  // const operations report too
  bool valid_ = true;
  INT width_ = 0, height_ = 0;
  PixelFormat format_ = PixelFormat32bppARGB;
  INT stride_ = 0;
  std::vector<BYTE> pixels_;   // top-down rows of stride_ bytes
  std::vector<ARGB> palette_;  // PixelFormat8bppIndexed only
  REAL dpiX_ = 96, dpiY_ = 96;
  std::map<PROPID, std::pair<WORD, std::vector<BYTE>>> properties_;  // id -> type, value
  bool locked_ = false;
  Rect lockRect_;
  std::vector<BYTE> lockBuffer_;  // a lock in another pixel format than the image's
};

class Bitmap : public Image {
 public:
  // A copy of a GDI bitmap's pixels, as PixelFormat32bppRGB (the palette is not used).
  Bitmap(HBITMAP hbm, HPALETTE hpal);
  // A zero-filled bitmap (transparent black, or index 0) of PixelFormat24bppRGB, 32bppRGB,
  // 32bppARGB or 8bppIndexed (with a 256-level gray palette until SetPalette), at 96 DPI.
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  // The image file in the stream (from its current position); see Image::FromStream.
  explicit Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  static Bitmap* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  // The image file in the module's bitmap resource (a number through MAKEINTRESOURCEW); never
  // null: a missing resource or an unreadable image shows in GetLastStatus. Freed with delete.
  static Bitmap* FromResource(HINSTANCE hInstance, const WCHAR* bitmapName);

  // A new bitmap of the area in the pixel format (24bppRGB, 32bppRGB or 32bppARGB) with this
  // bitmap's resolution and property items, owned by the caller; null for an area outside the
  // bitmap or another format.
  Bitmap* Clone(const Rect& rect, PixelFormat format) const;
  // The area's pixels in a pixel format (the bitmap's own, or 24bppRGB, 32bppRGB, 32bppARGB);
  // one lock at a time (WrongState); with ImageLockModeWrite, UnlockBits stores them back.
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* lockedBitmapData);
  Status UnlockBits(BitmapData* lockedBitmapData);
  Status SetResolution(REAL xdpi, REAL ydpi);
  // A new 32-bit GDI bitmap of the picture drawn over the background colour, owned by the caller.
  Status GetHBITMAP(const Color& colorBackground, HBITMAP* hbmReturn);
  Status GetPixel(INT x, INT y, Color* color) const;

 private:
  Bitmap() = default;
};

class ImageAttributes {
 public:
  ImageAttributes() = default;
  Status SetColorMatrix(const ColorMatrix* colorMatrix, ColorMatrixFlags mode = ColorMatrixFlagsDefault,
                        ColorAdjustType type = ColorAdjustTypeDefault);
  Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault);
  Status GetLastStatus() const { return status_; }

 private:
  friend class Graphics;
  bool hasMatrix_ = false;
  ColorMatrix matrix_{};
  Status status_ = Ok;
};

class Graphics {
 public:
  // Draws into the bitmap selected into the context.
  explicit Graphics(HDC hdc);
  // Draws into the image (not an indexed one: its status is then InvalidParameter).
  explicit Graphics(Image* image);
  static Graphics* FromImage(Image* image) { return new Graphics(image); }
  static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // Draws the image scaled to the rectangle (nearest pixel), blending by its alpha, clipped to
  // the target.
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  // Draws the source rectangle (pixels) of the image scaled into the target rectangle, through
  // the attributes' colour matrix when given.
  Status DrawImage(Image* image, const Rect& destRect, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit,
                   const ImageAttributes* imageAttributes = nullptr);
  // A device context for this graphics (see the top of this file); one at a time, returned with
  // ReleaseHDC.
  HDC GetHDC();
  void ReleaseHDC(HDC hdc);
  Status SetTextRenderingHint(TextRenderingHint newMode);
  TextRenderingHint GetTextRenderingHint() const { return state_.hint; }
  // Only UnitPixel is kept (the unit of printer contexts here); others give NotImplemented.
  Status SetPageUnit(Unit unit);
  Unit GetPageUnit() const { return state_.unit; }
  // The string (length -1: up to its null) with its top-left corner at the point; "\n" starts a
  // new line. The brush must be a SolidBrush; no string format is applied.
  Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin, const Brush* brush);
  Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                    const StringFormat* stringFormat, const Brush* brush);
  // The box the string takes from the layout rectangle's corner: its widest line by its lines.
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                       RectF* boundingBox) const;
  // The whole device surface, in pixels.
  Status GetVisibleClipBounds(RectF* rect) const;
  GraphicsState Save();
  Status Restore(GraphicsState state);
  Status GetLastStatus() const { return status_; }

 private:
  struct State {
    TextRenderingHint hint = TextRenderingHintSystemDefault;
    Unit unit = UnitDisplay;
  };
  // The font's em size and line spacing in device pixels on this graphics' printer context.
  Status FontOnDevice(const Font* font, double& emPixels, double& lineSpacing) const;
  State state_;
  std::vector<State> saved_;
  HDC hdc_ = nullptr;
  Image* image_ = nullptr;
  HDC handedOut_ = nullptr;
  Status status_ = Ok;
};

}  // namespace Gdiplus

// The pixel formats are named at global scope, as the platform's headers name them.
using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppARGB;
using Gdiplus::PixelFormat32bppRGB;
using Gdiplus::PixelFormat8bppIndexed;
