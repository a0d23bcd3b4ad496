/*
 * Keeps GDI+ images as byte arrays and does the startup bookkeeping, pixel conversion, blending
 * and drawing on them in software. Constructors first ask Running, then record success or failure
 * in the object's status, which callers must read because a constructor cannot return it. PixelAt
 * and StorePixel translate between the stored formats and ARGB, and cloning, drawing and bitmap
 * export go through them. Graphics draws either into an Image or into the bitmap selected in a
 * device context. Work on GDI objects happens under GdiLock, while the startup tokens have a lock
 * of their own.
 */
#include "imaging/gdiplus.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "imaging/GdiObjects.h"
#include "imaging/GdiplusPixels.h"
#include "imaging/PngDecoder.h"
#include "resources/Resources.h"

namespace Gdiplus {

namespace {

// The mutex is created on first use and never destroyed, so code that runs during static
// destruction can still lock it.
std::mutex& StartupLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
// Guarded by StartupLock. Several startups may overlap, and the library counts as running until
// the last token is erased.
std::set<ULONG_PTR>& Tokens() {
  static auto* tokens = new std::set<ULONG_PTR>();
  return *tokens;
}
// Guarded by StartupLock. Counting from 1 keeps zero free for a caller's variable that holds no
// token yet.
ULONG_PTR g_nextToken = 1;

// Mixes two channel values by alpha. Source 200 over 100 at alpha 128 gives (25600 + 12700 + 127)
// / 255 = 150. Alpha 255 returns the source exactly and alpha 0 the destination.
BYTE Blend(BYTE source, BYTE destination, BYTE alpha) {
  return static_cast<BYTE>((source * alpha + destination * (255 - alpha) + 127) / 255);
}

// Source pixel over a target pixel (SourceOver); the target's alpha counts only for ARGB targets.
ARGB Over(ARGB source, ARGB target, bool targetHasAlpha) {
  const Color s(source), t(target);
  const unsigned sa = s.GetA();
  // Over an opaque target the result is opaque too, so a plain mix per channel is enough.
  if (!targetHasAlpha || t.GetA() == 255) {
    return Color(255, Blend(s.GetR(), t.GetR(), BYTE(sa)), Blend(s.GetG(), t.GetG(), BYTE(sa)),
                 Blend(s.GetB(), t.GetB(), BYTE(sa)))
        .GetValue();
  }
  const unsigned ta = t.GetA();
  // The target's alpha shows only through what the source leaves open: 128 over 128 gives 128 +
  // 128 * 127 / 255 = 191.
  const unsigned outA = sa + ta * (255 - sa) / 255;
  // Two fully transparent pixels end here, as the channel formula divides by this alpha.
  if (outA == 0) return 0;
  auto channel = [&](unsigned sc, unsigned tc) {
    return static_cast<BYTE>((sc * sa + tc * ta * (255 - sa) / 255 + outA / 2) / outA);
  };
  return Color(BYTE(outA), channel(s.GetR(), t.GetR()), channel(s.GetG(), t.GetG()), channel(s.GetB(), t.GetB()))
      .GetValue();
}

// Treats the pixel as a row vector of red, green, blue, alpha and 1, and multiplies it by the
// matrix. The constant 1 makes the fifth matrix row an offset added to each channel; the fifth
// column is not used.
ARGB ApplyMatrix(const ColorMatrix& m, ARGB argb) {
  const Color c(argb);
  const float in[5] = {c.GetR() / 255.0f, c.GetG() / 255.0f, c.GetB() / 255.0f, c.GetA() / 255.0f, 1.0f};
  BYTE out[4];
  for (int j = 0; j < 4; ++j) {
    float v = 0;
    for (int i = 0; i < 5; ++i) v += in[i] * m.m[i][j];
    // Clamping keeps the conversion to a byte in range, and the added half rounds. A factor of 0.3
    // on full red gives 76.5 and is stored as 77.
    out[j] = static_cast<BYTE>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
  }
  // The results are in the order red, green, blue, alpha, but Color takes alpha first.
  return Color(out[3], out[0], out[1], out[2]).GetValue();
}

}  // namespace

// Takes StartupLock itself, and std::mutex is not recursive, so it must not be called with that
// lock held.
bool Running() {
  std::lock_guard<std::mutex> guard(StartupLock());
  return !Tokens().empty();
}

// Each successful call yields a token of its own, to be given back to GdiplusShutdown. An output
// structure is not supported, so passing one is an error, and nothing is registered on failure.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input || input->GdiplusVersion != 1 || output) return InvalidParameter;
  std::lock_guard<std::mutex> guard(StartupLock());
  *token = g_nextToken++;
  Tokens().insert(*token);
  return Ok;
}

// An unknown or already erased token changes nothing. Existing images and graphics keep working on
// their own data, since only their creation asks Running.
void GdiplusShutdown(ULONG_PTR token) {
  std::lock_guard<std::mutex> guard(StartupLock());
  Tokens().erase(token);
}

// Does no bounds check, so callers must pass a position inside the image. Colours are stored blue
// first, and the formats without alpha read as opaque.
ARGB Image::PixelAt(INT x, INT y) const {
  const BYTE* p = &pixels_[static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * BytesPerPixel(format_)];
  // The index may exceed a short palette; such a pixel reads as opaque black instead of reaching
  // past the end.
  if (format_ == PixelFormat8bppIndexed) return p[0] < palette_.size() ? palette_[p[0]] : 0xFF000000;
  const DWORD alpha = format_ == PixelFormat32bppARGB ? p[3] : 0xFF;
  return (alpha << 24) | (DWORD(p[2]) << 16) | (DWORD(p[1]) << 8) | DWORD(p[0]);
}

// The counterpart of PixelAt, with the same need for a valid position. It can lose information:
// indexed images take the nearest palette entry and 24-bit images drop the alpha.
void Image::StorePixel(INT x, INT y, ARGB argb) {
  BYTE* p = &pixels_[static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * BytesPerPixel(format_)];
  const Color c(argb);
  if (format_ == PixelFormat8bppIndexed) {
    p[0] = NearestPaletteIndex(palette_, argb);
    return;
  }
  p[0] = c.GetB();
  p[1] = c.GetG();
  p[2] = c.GetR();
  if (format_ == PixelFormat32bppARGB) p[3] = c.GetA();
  // The unused fourth byte is kept at 0xFF in this format.
  if (format_ == PixelFormat32bppRGB) p[3] = 0xFF;
}

// Checks all arguments before touching a member, so a refused call leaves the image as it was. The
// pixel count is computed in long long because width times height can overflow an INT.
Status Image::Allocate(INT width, INT height, PixelFormat format) {
  if (!KnownFormat(format) || width <= 0 || height <= 0 ||
      static_cast<long long>(width) * height > imaging::kMaxImagePixels)
    return InvalidParameter;
  width_ = width;
  height_ = height;
  format_ = format;
  stride_ = StrideOf(width, format);
  // Zero bytes mean transparent black for ARGB, black for 24-bit images and index 0 for indexed
  // ones.
  pixels_.assign(static_cast<size_t>(stride_) * height, 0);
  palette_.clear();
  // Indexed images start with a gray ramp, where index 77 stands for 0xFF4D4D4D, until another
  // palette is assigned.
  if (format == PixelFormat8bppIndexed)
    for (ARGB i = 0; i < 256; ++i) palette_.push_back(0xFF000000u | (i << 16) | (i << 8) | i);
  return Ok;
}

// Copies the pixels, so the new image no longer depends on the handle, which stays with the
// caller. The palette argument is ignored.
Bitmap::Bitmap(HBITMAP hbm, HPALETTE) {
  format_ = PixelFormat32bppRGB;
  valid_ = false;
  if (!Running()) {
    status_ = GdiplusNotInitialized;
    return;
  }
  // One hold of the lock covers both the lookup and the copy, so code that takes the same lock
  // cannot change the bitmap in between.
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
  // The fourth byte of a GDI pixel may hold anything, so it is set to the 0xFF that StorePixel
  // keeps for this format.
  for (size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 0xFF;
  valid_ = true;
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  valid_ = false;
  if (!Running()) {
    status_ = GdiplusNotInitialized;
    return;
  }
  status_ = Allocate(width, height, format);
  valid_ = status_ == Ok;
}

// Loads a resource of type RT_BITMAP whose bytes must be a PNG. The caller owns the returned
// object and gets one even on failure, with the reason in its status.
Bitmap* Bitmap::FromResource(HINSTANCE hInstance, const WCHAR* bitmapName) {
  auto* bitmap = new Bitmap();
  bitmap->valid_ = false;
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
  // The decoder's buffer is taken over unconverted, so it must hold 4 bytes per pixel in the blue,
  // green, red, alpha order that PixelAt reads.
  bitmap->pixels_ = std::move(image.pixels);
  bitmap->valid_ = true;
  return bitmap;
}

// Copies a part of the image into a new one owned by the caller. Unlike FromResource it returns
// null on failure and leaves the reason in this image's status.
Bitmap* Bitmap::Clone(const Rect& rect, PixelFormat format) const {
  if (!valid_) return nullptr;
  // The width is compared with what remains right of X, since X + Width could overflow: X 1 with
  // the largest INT would wrap to a negative sum.
  if (!KnownFormat(format) || format == PixelFormat8bppIndexed || rect.X < 0 || rect.Y < 0 || rect.Width <= 0 ||
      rect.Height <= 0 || rect.Width > width_ - rect.X || rect.Height > height_ - rect.Y) {
    status_ = InvalidParameter;
    return nullptr;
  }
  status_ = Ok;
  auto* clone = new Bitmap();
  clone->Allocate(rect.Width, rect.Height, format);
  // Going through ARGB allows any pair of formats here. A copy to 24 bits drops the alpha without
  // blending.
  for (INT y = 0; y < rect.Height; ++y)
    for (INT x = 0; x < rect.Width; ++x) clone->StorePixel(x, y, PixelAt(rect.X + x, rect.Y + y));
  clone->dpiX_ = dpiX_;
  clone->dpiY_ = dpiY_;
  clone->properties_ = properties_;
  return clone;
}

// Makes a new GDI bitmap that the caller must delete. The result is set to null first, so a
// failing call leaves no stale handle behind.
Status Bitmap::GetHBITMAP(const Color& colorBackground, HBITMAP* hbmReturn) {
  if (!hbmReturn) return status_ = InvalidParameter;
  *hbmReturn = nullptr;
  if (!valid_) return status_;
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HBITMAP b = imaging::NewBitmap(width_, height_);
  if (!b) return status_ = OutOfMemory;
  const Color back(colorBackground);
  for (INT y = 0; y < height_; ++y) {
    for (INT x = 0; x < width_; ++x) {
      const Color c(PixelAt(x, y));
      BYTE* p = &b->pixels[(static_cast<size_t>(y) * width_ + x) * 4];
      // The alpha is resolved against the background here: a transparent pixel becomes exactly the
      // background colour and an opaque one stays as it is.
      p[0] = Blend(c.GetB(), back.GetB(), c.GetA());
      p[1] = Blend(c.GetG(), back.GetG(), c.GetA());
      p[2] = Blend(c.GetR(), back.GetR(), c.GetA());
      p[3] = 0xFF;
    }
  }
  *hbmReturn = b;
  return status_ = Ok;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  if (!color || !valid_ || x < 0 || y < 0 || x >= width_ || y >= height_) return InvalidParameter;
  *color = Color(PixelAt(x, y));
  return Ok;
}

Status Bitmap::SetResolution(REAL xdpi, REAL ydpi) {
  if (!valid_) return status_;
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(xdpi > 0) || !(ydpi > 0)) return status_ = InvalidParameter;
  dpiX_ = xdpi;
  dpiY_ = ydpi;
  return status_ = Ok;
}

// The matrix is copied, so the caller's may go away afterwards. The adjust type is ignored, and
// one matrix serves all drawing.
Status ImageAttributes::SetColorMatrix(const ColorMatrix* colorMatrix, ColorMatrixFlags mode, ColorAdjustType) {
  if (!colorMatrix || mode != ColorMatrixFlagsDefault) return status_ = InvalidParameter;
  matrix_ = *colorMatrix;
  hasMatrix_ = true;
  return status_ = Ok;
}

Status ImageAttributes::ClearColorMatrix(ColorAdjustType) {
  // The values stay in matrix_, but DrawImage looks at this flag before using them.
  hasMatrix_ = false;
  return status_ = Ok;
}

Graphics::Graphics(HDC hdc) : hdc_(hdc) {
  if (!Running()) {
    status_ = GdiplusNotInitialized;
    return;
  }
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  HDC dc = imaging::LiveContext(hdc);
  // Only memory and printer contexts are accepted, so a context for the screen leaves this object
  // with an error status that stops drawing.
  if (!dc || (!dc->memory && !dc->printer)) status_ = InvalidParameter;
}

// Keeps the pointer without owning it, so the image must outlive this object. Indexed images are
// refused as targets.
Graphics::Graphics(Image* image) : image_(image) {
  if (!Running()) {
    status_ = GdiplusNotInitialized;
    return;
  }
  if (!image || !image->valid_ || image->format_ == PixelFormat8bppIndexed) status_ = InvalidParameter;
}

Graphics::~Graphics() {
  if (handedOut_) ReleaseDC(nullptr, handedOut_);
}

// Returns the context this object was made from or, for an image, one for the screen, which serves
// to create compatible contexts. Only one screen context is out at a time; a second call returns
// null until ReleaseHDC.
HDC Graphics::GetHDC() {
  if (status_ != Ok || handedOut_) return nullptr;
  if (hdc_) return hdc_;
  handedOut_ = GetDC(nullptr);
  return handedOut_;
}

void Graphics::ReleaseHDC(HDC hdc) {
  // A context the caller supplied never gets into handedOut_, so it is left alone here.
  if (hdc && hdc == handedOut_) {
    ReleaseDC(nullptr, handedOut_);
    handedOut_ = nullptr;
  }
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
  // Checked here because the next line already reads the image's size.
  if (!image) return InvalidParameter;
  return DrawImage(image, Rect(x, y, width, height), 0, 0, image->width_, image->height_, UnitPixel, nullptr);
}

Status Graphics::DrawImage(Image* image, const Rect& dest, INT srcx, INT srcy, INT srcwidth, INT srcheight,
                           Unit srcUnit, const ImageAttributes* attributes) {
  if (status_ != Ok) return status_;
  if (!image || !image->valid_ || dest.Width <= 0 || dest.Height <= 0 || srcUnit != UnitPixel || srcwidth <= 0 ||
      srcheight <= 0 || srcx < 0 || srcy < 0 || srcwidth > image->width_ - srcx || srcheight > image->height_ - srcy)
    return InvalidParameter;
  // The source as it is before drawing (it may be the target itself).
  std::vector<ARGB> source(static_cast<size_t>(srcwidth) * srcheight);
  for (INT y = 0; y < srcheight; ++y)
    for (INT x = 0; x < srcwidth; ++x) {
      ARGB p = image->PixelAt(srcx + x, srcy + y);
      // The matrix is applied while copying, so each source pixel is converted once however much
      // it is enlarged.
      if (attributes && attributes->hasMatrix_) p = ApplyMatrix(attributes->matrix_, p);
      source[static_cast<size_t>(y) * srcwidth + x] = p;
    }
  // Picks the nearest source pixel. Two source columns drawn four wide map columns 0 and 1 to
  // source 0, and 2 and 3 to source 1. The long long keeps the product from overflowing.
  auto sourceAt = [&](INT row, INT column) {
    const INT sy = static_cast<INT>(static_cast<long long>(row) * srcheight / dest.Height);
    const INT sx = static_cast<INT>(static_cast<long long>(column) * srcwidth / dest.Width);
    return source[static_cast<size_t>(sy) * srcwidth + sx];
  };
  if (image_) {
    Image& target = *image_;
    const bool alpha = target.format_ == PixelFormat32bppARGB;
    // Parts outside the target are skipped, but row and column still count from the destination's
    // edge, so clipping does not shift the scaling. With Y at -2 the loop starts at row 2, which
    // lands on target row 0.
    for (INT row = std::max(0, -dest.Y); row < dest.Height && dest.Y + row < target.height_; ++row)
      for (INT column = std::max(0, -dest.X); column < dest.Width && dest.X + column < target.width_; ++column) {
        const INT tx = dest.X + column, ty = dest.Y + row;
        target.StorePixel(tx, ty, Over(sourceAt(row, column), target.PixelAt(tx, ty), alpha));
      }
    return Ok;
  }
  std::lock_guard<std::mutex> guard(imaging::GdiLock());
  // The context is looked up again for each drawing, as it may have been deleted or given another
  // bitmap since the constructor ran.
  HDC dc = imaging::LiveContext(hdc_);
  if (!dc || !dc->selected) return InvalidParameter;
  HBITMAP target = dc->selected;
  for (INT row = std::max(0, -dest.Y); row < dest.Height && dest.Y + row < target->height; ++row) {
    for (INT column = std::max(0, -dest.X); column < dest.Width && dest.X + column < target->width; ++column) {
      const Color c(sourceAt(row, column));
      BYTE* p = &target->pixels[(static_cast<size_t>(dest.Y + row) * target->width + (dest.X + column)) * 4];
      // Only the three colour bytes are blended; the fourth byte of the GDI pixel keeps its value.
      p[0] = Blend(c.GetB(), p[0], c.GetA());
      p[1] = Blend(c.GetG(), p[1], c.GetA());
      p[2] = Blend(c.GetR(), p[2], c.GetA());
    }
  }
  return Ok;
}

}  // namespace Gdiplus
