// The renderer's operations of the colour-adjustment image: PNG panels into and out of the
// device bitmap, and the dither pipeline's sharpening, gray matrix and tone curve.
#include <algorithm>
#include <cmath>
#include <memory>

#include "com/ComPtr.h"
#include "common/coloradjustment/ColorAdjustmentImage.h"
#include "trace/Trace.h"

namespace {

// Builds a curve with a jump at each end. Inputs 0 to 2 give 0 and 253 to 255 give 255; between
// them the output rises by 4 for every 10 steps of input. Input 3 gives 129 + 3 / 10 = 129, 128
// gives 129 + 503 / 10 = 179, and 252 gives 129 + 999 / 10 = 228.
std::array<DWORD, 256> MakeDitherToneCurve() {
  std::array<DWORD, 256> table{};
  for (int i = 0; i < 256; ++i) {
    if (i <= 2)
      table[i] = 0;
    else if (i >= 253)
      table[i] = 255;
    else
      table[i] = static_cast<DWORD>(129 + (4 * (i - 3) + 3) / 10);
  }
  return table;
}

// Sharpening can leave the byte range, and a bare cast would wrap: 260 would become 4.
BYTE Clamp(INT value) { return static_cast<BYTE>(std::clamp<INT>(value, 0, 255)); }

// Pixels of a locked 24-bit bitmap, released with the lock.
struct Locked24 {
  // Borrowed, not owned: the bitmap has to outlive this object, whose destructor unlocks it.
  Gdiplus::Bitmap* bitmap = nullptr;
  Gdiplus::BitmapData data{};
  bool locked = false;
  Locked24(Gdiplus::Bitmap* b, UINT mode) : bitmap(b) {
    const Gdiplus::Rect all(0, 0, static_cast<INT>(b->GetWidth()), static_cast<INT>(b->GetHeight()));
    // GDI+ presents the pixels as 24-bit whatever the bitmap's own format, so the loops can count
    // on three bytes per pixel.
    locked = b->LockBits(&all, mode, PixelFormat24bppRGB, &data) == Gdiplus::Ok;
    if (!locked) TRACE_ERROR("LockBits failed: status %d", static_cast<int>(b->GetLastStatus()));
  }
  ~Locked24() {
    // A lock that failed must not be undone, hence the flag.
    if (locked && bitmap->UnlockBits(&data) != Gdiplus::Ok)
      TRACE_ERROR("UnlockBits failed: status %d", static_cast<int>(bitmap->GetLastStatus()));
  }
  // Steps by the stride and not by width times 3, because rows are padded to four bytes: 5 pixels
  // take 15 bytes in a row of 16.
  BYTE* Row(UINT y) const { return static_cast<BYTE*>(data.Scan0) + static_cast<size_t>(y) * data.Stride; }
};

// A new 32-bit ARGB bitmap with the source drawn into it at 1:1.
Gdiplus::Bitmap* DrawInto32bppArgb(Gdiplus::Bitmap* source) {
  const INT w = static_cast<INT>(source->GetWidth()), h = static_cast<INT>(source->GetHeight());
  auto target = std::make_unique<Gdiplus::Bitmap>(w, h, PixelFormat32bppARGB);
  if (target->GetLastStatus() != Gdiplus::Ok) {
    TRACE_ERROR("a %dx%d ARGB bitmap cannot be made: status %d", w, h, static_cast<int>(target->GetLastStatus()));
    // Null means that the bitmap could not be made. Otherwise the caller owns the result.
    return nullptr;
  }
  // A new bitmap does not take over the source's resolution, so it is copied by hand.
  target->SetResolution(source->GetHorizontalResolution(), source->GetVerticalResolution());
  Gdiplus::Graphics graphics(target.get());
  const Gdiplus::Status status =
      graphics.DrawImage(source, Gdiplus::Rect(0, 0, w, h), 0, 0, w, h, Gdiplus::UnitPixel, nullptr);
  if (status != Gdiplus::Ok) TRACE_ERROR("DrawImage into the ARGB bitmap failed: status %d", static_cast<int>(status));
  return target.release();
}

}  // namespace

const std::array<DWORD, 256>& DitherToneCurve() {
  // Built on the first call and kept for the life of the process, so the reference stays valid.
  static const std::array<DWORD, 256> table = MakeDitherToneCurve();
  return table;
}

// Returns a new 24-bit bitmap that the caller must delete, or null for a null source or a failed
// clone. Transparency is lost in the conversion.
Gdiplus::Bitmap* ColorAdjustmentImage::CloneBitmapArea(Gdiplus::Bitmap* source, INT x, INT y, INT width, INT height) {
  if (!source) return nullptr;
  Gdiplus::Bitmap* copy = source->Clone(Gdiplus::Rect(x, y, width, height), PixelFormat24bppRGB);
  if (!copy) TRACE_ERROR("CloneBitmapArea failed: status %d", static_cast<int>(source->GetLastStatus()));
  return copy;
}

Gdiplus::Bitmap* ColorAdjustmentImage::TakeBitmap() {
  Gdiplus::Bitmap* bitmap = _gdiplusBitmap;
  // The caller now owns the bitmap; clearing the member keeps this object from deleting it as
  // well.
  _gdiplusBitmap = nullptr;
  return bitmap;
}

void ColorAdjustmentImage::LoadPngIntoDeviceBitmap(IStream* stream) {
  // Has to come first, because the handles in the members are overwritten below.
  ReleaseBitmap();
  std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromStream(stream));
  if (image->GetLastStatus() != Gdiplus::Ok)
    TRACE_ERROR("LoadPngIntoDeviceBitmap: the PNG does not load: status %d", static_cast<int>(image->GetLastStatus()));
  const LONG width = static_cast<LONG>(image->GetWidth());
  const LONG height = static_cast<LONG>(image->GetHeight());
  Gdiplus::Graphics imageGraphics(image.get());
  // While this DC is out, the Graphics object it came from must not be used. The drawing below
  // therefore goes through a second one, made on the memory DC.
  HDC imageDC = imageGraphics.GetHDC();
  _memoryDC = CreateCompatibleDC(imageDC);
  // Made from the image's DC where there is one: a fresh memory DC holds a monochrome bitmap, and
  // one compatible with it would be monochrome too.
  _bitmap = _memoryDC ? CreateCompatibleBitmap(imageDC ? imageDC : _memoryDC, width, height) : nullptr;
  if (!_bitmap) {
    TRACE_ERROR("LoadPngIntoDeviceBitmap: no %dx%d bitmap: error %u", static_cast<int>(width), static_cast<int>(height),
                GetLastError());
  } else {
    // The bitmap that was selected before is kept, since GDI expects it to be put back before the
    // DC is deleted.
    _previousBitmap = SelectObject(_memoryDC, _bitmap);
    _width = width;
    _height = height;
    Gdiplus::Graphics drawing(_memoryDC);
    // Width and height are given in pixels, so the resolution stored in the PNG does not scale the
    // picture.
    const Gdiplus::Status status = drawing.DrawImage(image.get(), 0, 0, width, height);
    if (status != Gdiplus::Ok)
      TRACE_ERROR("LoadPngIntoDeviceBitmap: DrawImage failed: status %d", static_cast<int>(status));
  }
  // Both branches lead here, so the DC is handed back whether or not the bitmap was made.
  imageGraphics.ReleaseHDC(imageDC);
}

// On entry the size of `bytes` sets the first size of the memory block; on success its content is
// replaced by the new PNG. A false return leaves it unchanged, and a failure to read the stream
// back throws the HRESULT.
bool ColorAdjustmentImage::SaveDeviceBitmapAsPng(std::vector<BYTE>& bytes, LONG dpiX, LONG dpiY) {
  std::unique_ptr<Gdiplus::Bitmap> copy;
  {
    Gdiplus::Bitmap device(_bitmap, nullptr);
    device.SetResolution(static_cast<Gdiplus::REAL>(dpiX), static_cast<Gdiplus::REAL>(dpiY));
    copy.reset(CloneBitmapArea(&device, 0, 0, _width, _height));
  }
  if (!copy) {
    TRACE_ERROR("SaveDeviceBitmapAsPng: no 24-bit copy of the %dx%d bitmap", static_cast<int>(_width),
                static_cast<int>(_height));
    return false;
  }
  // Set on the copy because the copy is what gets saved, and the encoder writes its resolution
  // into the PNG.
  if (copy->SetResolution(static_cast<Gdiplus::REAL>(dpiX), static_cast<Gdiplus::REAL>(dpiY)) != Gdiplus::Ok)
    TRACE_ERROR("SaveDeviceBitmapAsPng: SetResolution failed: status %d", static_cast<int>(copy->GetLastStatus()));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!block) {
    TRACE_ERROR("SaveDeviceBitmapAsPng: GlobalAlloc failed: error %u", GetLastError());
    return false;
  }
  CComPtr<IStream> stream;
  // TRUE makes the stream own the block and free it on its last release. If the call fails, the
  // block is still ours and is freed below.
  HRESULT hr = CreateStreamOnHGlobal(block, TRUE, &stream);
  if (FAILED(hr)) {
    GlobalFree(block);
    TRACE_ERROR("SaveDeviceBitmapAsPng: CreateStreamOnHGlobal failed: HRESULT = 0x%08x", static_cast<unsigned>(hr));
    return false;
  }
  const Gdiplus::Status status = copy->Save(stream, &Gdiplus::CLSID_GdiplusPngEncoder, nullptr);
  if (status != Gdiplus::Ok) {
    TRACE_ERROR("SaveDeviceBitmapAsPng: Save failed: status %d", static_cast<int>(status));
    return false;
  }
  ULARGE_INTEGER length{};
  LARGE_INTEGER zero{};
  // A move of zero from the current position reports where Save stopped, which is taken as the
  // PNG's length. The stream's own size would not do, because it starts at the block's size: a
  // 3000-byte PNG in a 5000-byte block would come out with a tail of stale bytes.
  hr = stream->Seek(zero, STREAM_SEEK_CUR, &length);
  // Without going back to the start, Read would begin behind the PNG and return nothing.
  if (SUCCEEDED(hr)) hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<BYTE> png(SUCCEEDED(hr) ? static_cast<size_t>(length.QuadPart) : 0);
  ULONG read = 0;
  if (SUCCEEDED(hr)) hr = stream->Read(png.data(), static_cast<ULONG>(png.size()), &read);
  if (FAILED(hr)) {
    TRACE_ERROR("SaveDeviceBitmapAsPng: the stream cannot be read: HRESULT = 0x%08x", static_cast<unsigned>(hr));
    throw hr;
  }
  png.resize(read);
  // The caller's buffer changes only here, after every step has succeeded.
  bytes = std::move(png);
  return true;
}

void ColorAdjustmentImage::LoadPngAs32bppArgb(IStream* stream) {
  ReleaseBitmap();
  delete _gdiplusBitmap;
  // Cleared at once, so the early returns below leave null and not a pointer to the deleted
  // bitmap.
  _gdiplusBitmap = nullptr;
  auto bitmap = std::make_unique<Gdiplus::Bitmap>(stream);
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    TRACE_ERROR("LoadPngAs32bppArgb: the PNG does not load: status %d", static_cast<int>(bitmap->GetLastStatus()));
    return;
  }
  _width = static_cast<LONG>(bitmap->GetWidth());
  _height = static_cast<LONG>(bitmap->GetHeight());
  // A PNG may load in an indexed format, for which GDI+ makes no Graphics object, and ToGrayscale
  // needs one. Any other format is redrawn as ARGB for that reason.
  if (bitmap->GetPixelFormat() != PixelFormat32bppARGB) {
    std::unique_ptr<Gdiplus::Bitmap> argb(DrawInto32bppArgb(bitmap.get()));
    if (!argb) return;
    bitmap = std::move(argb);
  }
  _gdiplusBitmap = bitmap.release();
}

// Makes ToGrayscale sharpen before it converts, and supplies the table that ApplyToneCurve reads.
// The table is copied, so the caller's array need not outlive the call.
void ColorAdjustmentImage::EnableDitherEnhancement(const std::array<DWORD, 256>& toneTable) {
  _ditherEnhancement = true;
  // With these values GaussianBlur uses 27 weights for sigma 5 and 41 for sigma 8.
  _firstSigma = 5.0f;
  _firstAmount = 0.5f;
  _secondSigma = 8.0f;
  _secondAmount = 0.3f;
  _toneTable = toneTable;
}

// The caller must go on with the returned pointer: when sharpening succeeds, the bitmap passed in
// has been deleted and another takes its place.
Gdiplus::Bitmap* ColorAdjustmentImage::ToGrayscale(Gdiplus::Bitmap* bitmap) {
  if (!bitmap) return nullptr;
  if (_ditherEnhancement) bitmap = SharpenForDither(bitmap, _firstSigma, _firstAmount, _secondSigma, _secondAmount);
  // Each output colour is 0.3 R + 0.59 G + 0.11 B, so the three come out equal. The weights add up
  // to 1, which keeps white white; (200, 100, 50) gives 60 + 59 + 5.5, about 124. The fourth row
  // passes alpha through.
  Gdiplus::ColorMatrix matrix = {{{0.3f, 0.3f, 0.3f, 0, 0},
                                  {0.59f, 0.59f, 0.59f, 0, 0},
                                  {0.11f, 0.11f, 0.11f, 0, 0},
                                  {0, 0, 0, 1, 0},
                                  {0, 0, 0, 0, 1}}};
  Gdiplus::ImageAttributes attributes;
  attributes.SetColorMatrix(&matrix);
  Gdiplus::Graphics graphics(bitmap);
  const INT w = static_cast<INT>(bitmap->GetWidth()), h = static_cast<INT>(bitmap->GetHeight());
  const Gdiplus::Status status =
      graphics.DrawImage(bitmap, Gdiplus::Rect(0, 0, w, h), 0, 0, w, h, Gdiplus::UnitPixel, &attributes);
  if (status != Gdiplus::Ok) TRACE_ERROR("ToGrayscale: DrawImage failed: status %d", static_cast<int>(status));
  return bitmap;
}

// Applies two unsharp masks in turn and takes over the bitmap only on success: it then deletes the
// original and returns a 32-bit replacement. Every failure returns the original unchanged, so the
// result is usable either way.
Gdiplus::Bitmap* ColorAdjustmentImage::SharpenForDither(Gdiplus::Bitmap* bitmap, float firstSigma, float firstAmount,
                                                        float secondSigma, float secondAmount) {
  std::unique_ptr<Gdiplus::Bitmap> copy;
  Gdiplus::Bitmap* work = bitmap;
  // The masks work on three channels. Alpha is dropped here, and the 32-bit result comes out
  // opaque.
  if (bitmap->GetPixelFormat() != PixelFormat24bppRGB) {
    copy.reset(
        CloneBitmapArea(bitmap, 0, 0, static_cast<INT>(bitmap->GetWidth()), static_cast<INT>(bitmap->GetHeight())));
    if (!copy) {
      TRACE_ERROR("SharpenForDither: no 24-bit copy; not sharpened");
      return bitmap;
    }
    work = copy.get();
  }
  std::unique_ptr<Gdiplus::Bitmap> first(UnsharpMask(work, firstSigma, firstAmount));
  if (!first) {
    TRACE_ERROR("SharpenForDither: the first unsharp mask (sigma %g) failed; not sharpened", double(firstSigma));
    return bitmap;
  }
  // Frees the 24-bit copy before the next mask allocates its own bitmaps. `work` may point at it
  // and must not be used from here on.
  copy.reset();
  // Works on the output of the first mask, so the two effects add up.
  std::unique_ptr<Gdiplus::Bitmap> second(UnsharpMask(first.get(), secondSigma, secondAmount));
  if (!second) {
    TRACE_ERROR("SharpenForDither: the second unsharp mask (sigma %g) failed; not sharpened", double(secondSigma));
    return bitmap;
  }
  first.reset();
  Gdiplus::Bitmap* result = DrawInto32bppArgb(second.get());
  if (!result) return bitmap;
  result->SetResolution(bitmap->GetHorizontalResolution(), bitmap->GetVerticalResolution());
  // Deleted only now, because each earlier return still hands the original back.
  delete bitmap;
  return result;
}

// Moves each channel away from its blurred value by `amount` times the difference. The result is
// written over the blurred bitmap, which the caller then owns; the source is only read.
Gdiplus::Bitmap* ColorAdjustmentImage::UnsharpMask(Gdiplus::Bitmap* source, float sigma, float amount) {
  std::unique_ptr<Gdiplus::Bitmap> blurred(GaussianBlur(source, sigma));
  if (!blurred) return nullptr;
  {
    Locked24 s(source, Gdiplus::ImageLockModeRead);
    Locked24 b(blurred.get(), Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite);
    if (!s.locked || !b.locked) return nullptr;
    // The amount is held in ten-thousandths to keep the loop in integers: 0.5 becomes 5000. A
    // source value of 200 over a blur of 180 gives (15000 * 200 - 5000 * 180) / 10000 = 210.
    const INT a = static_cast<INT>(std::floor(amount * 10000 + 0.5));
    for (UINT y = 0; y < s.data.Height; ++y) {
      const BYTE* sr = s.Row(y);
      BYTE* br = b.Row(y);
      for (UINT i = 0; i < s.data.Width * 3; ++i) br[i] = Clamp(((10000 + a) * sr[i] - a * br[i]) / 10000);
    }
  }
  return blurred.release();
}

// Builds integer weights and blurs rows, then columns, which for 27 weights costs 54 products per
// channel value where a square window needs 729. The kernel lives in members that each call
// refills, so one object cannot run two blurs at once.
Gdiplus::Bitmap* ColorAdjustmentImage::GaussianBlur(Gdiplus::Bitmap* source, float sigma) {
  _kernel.clear();
  _kernelSum = 0;
  _kernelLength = 0;
  const float wanted = 5.0f * sigma + 1.0f;
  const UINT length = static_cast<UINT>(std::floor(wanted + 0.5f));
  if (length > _maxKernelLength) {
    TRACE_ERROR("GaussianBlur: sigma %g asks for %u weights, more than %u", double(sigma), length, _maxKernelLength);
    return nullptr;
  }
  // Forces an odd count, so that there is a middle weight: sigma 5 asks for 26 and gets 27, with
  // 13 on each side.
  const UINT n = length | 1u;
  const UINT half = n / 2;
  const float s = 2.0f * sigma * sigma;
  // Scales the curve so that the outermost weight is 1 and does not round to nothing. For sigma 5
  // this is exp(169 / 50), about 29.4, so the weights run from 29 in the middle down to 1.
  const float m = std::exp(static_cast<float>(half * half) / s);
  _kernel.assign(n, 0);
  _kernel[half] = static_cast<INT>(std::floor(m + 0.5f));
  for (UINT i = 1; i <= half; ++i) {
    const float product = m * std::exp(-static_cast<float>(i * i) / s);
    const INT weight = static_cast<INT>(std::floor(product + 0.5f));
    _kernel[half - i] = _kernel[half + i] = weight;
  }
  _kernelLength = n;
  for (INT w : _kernel) _kernelSum += w;
  // The second pass reads the output of the first; the intermediate bitmap is freed on return.
  std::unique_ptr<Gdiplus::Bitmap> horizontal(BlurPass(source, true));
  if (!horizontal) return nullptr;
  return BlurPass(horizontal.get(), false);
}

Gdiplus::Bitmap* ColorAdjustmentImage::BlurPass(Gdiplus::Bitmap* source, bool horizontal) {
  const INT width = static_cast<INT>(source->GetWidth()), height = static_cast<INT>(source->GetHeight());
  // A single weight would only reproduce the source, so a copy is returned.
  if (_kernelLength < 2) return CloneBitmapArea(source, 0, 0, width, height);
  auto target = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat24bppRGB);
  if (target->GetLastStatus() != Gdiplus::Ok) return nullptr;
  target->SetResolution(source->GetHorizontalResolution(), source->GetVerticalResolution());
  {
    Locked24 in(source, Gdiplus::ImageLockModeRead);
    Locked24 out(target.get(), Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite);
    if (!in.locked || !out.locked) return nullptr;
    const BYTE* inBase = static_cast<const BYTE*>(in.data.Scan0);
    BYTE* outBase = static_cast<BYTE*>(out.data.Scan0);
    // A line is a row (taps 3 bytes apart) or a column (taps one stride apart).
    const INT inTap = horizontal ? 3 : in.data.Stride, outTap = horizontal ? 3 : out.data.Stride;
    // The line step is the counterpart of the tap step. In the vertical pass, column 2 starts 6
    // bytes into the first row and each tap moves down one stride.
    const INT inLine = horizontal ? in.data.Stride : 3, outLine = horizontal ? out.data.Stride : 3;
    const INT lines = horizontal ? height : width, len = horizontal ? width : height;
    const INT h = static_cast<INT>(_kernelLength / 2);
    const INT c = std::min(h, len / 2);
    const INT* w = _kernel.data();
    // Dividing by the weights really used keeps the brightness; a zero total returns the sum
    // undivided.
    auto divide = [](long long sum, long long weights) { return weights ? sum / weights : sum; };
    for (INT channel = 0; channel < 3; ++channel) {
      for (INT line = 0; line < lines; ++line) {
        const BYTE* p = inBase + static_cast<size_t>(line) * inLine + channel;
        BYTE* o = outBase + static_cast<size_t>(line) * outLine + channel;
        auto pixel = [&](INT k) { return static_cast<long long>(p[static_cast<ptrdiff_t>(k) * inTap]); };
        // Near the start, part of the window would lie before the line. Those weights are left out
        // of both the sum and the divisor, so a flat line of 100 stays 100 up to its edge.
        for (INT j = 0; j < c; ++j) {  // window cut at the line start
          long long sum = 0, weights = 0;
          for (INT k = 0; k <= c + j && k < len; ++k) {
            sum += w[c - j + k] * pixel(k);
            weights += w[c - j + k];
          }
          o[static_cast<ptrdiff_t>(j) * outTap] =
              static_cast<BYTE>(std::clamp<long long>(divide(sum, weights), 0, 255));
        }
        // Here the window lies wholly inside the line, so the divisor is the precomputed sum of
        // all weights.
        for (INT j = c; j < len - c; ++j) {
          long long sum = 0;
          for (INT k = 0; k <= 2 * c; ++k) sum += w[k] * pixel(j - c + k);
          o[static_cast<ptrdiff_t>(j) * outTap] =
              static_cast<BYTE>(std::clamp<long long>(divide(sum, _kernelSum), 0, 255));
        }
        for (INT j = std::max(c, len - c); j < len; ++j) {  // window cut at the line end
          long long sum = 0, weights = 0;
          const INT first = std::max(0, j - c);
          // Stops at the last pixel of the line and counts only the weights used up to there, as
          // the loop at the start does.
          for (INT k = 0; first + k < len; ++k) {
            sum += w[k] * pixel(first + k);
            weights += w[k];
          }
          o[static_cast<ptrdiff_t>(j) * outTap] =
              static_cast<BYTE>(std::clamp<long long>(divide(sum, weights), 0, 255));
        }
      }
    }
  }
  return target.release();
}

// Maps a gray bitmap through the tone table in place. It does not test whether the dither
// enhancement is on; it uses whatever the table holds.
void ColorAdjustmentImage::ApplyToneCurve(Gdiplus::Bitmap* bitmap) {
  if (!bitmap) return;
  Gdiplus::BitmapData data{};
  const Gdiplus::Rect all(0, 0, static_cast<INT>(bitmap->GetWidth()), static_cast<INT>(bitmap->GetHeight()));
  if (bitmap->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data) !=
      Gdiplus::Ok) {
    TRACE_ERROR("ApplyToneCurve: LockBits failed: status %d", static_cast<int>(bitmap->GetLastStatus()));
    return;
  }
  // No early return here: the lock succeeded and has to be undone below in either case.
  if (!data.Scan0) {
    TRACE_ERROR("ApplyToneCurve: the lock has no data");
  } else {
    for (UINT y = 0; y < data.Height; ++y) {
      BYTE* p = static_cast<BYTE*>(data.Scan0) + static_cast<size_t>(y) * data.Stride;
      // Only the first colour byte is looked up and the result goes to all three, so the bitmap
      // must already be gray. With the dither curve, gray 128 becomes 179. The fourth byte, alpha,
      // is left alone.
      for (UINT x = 0; x < data.Width; ++x, p += 4) p[0] = p[1] = p[2] = static_cast<BYTE>(_toneTable[p[0]]);
    }
  }
  if (bitmap->UnlockBits(&data) != Gdiplus::Ok)
    TRACE_ERROR("ApplyToneCurve: UnlockBits failed: status %d", static_cast<int>(bitmap->GetLastStatus()));
  // Replaces the resolution carried over from the PNG with the one held by this object.
  bitmap->SetResolution(static_cast<Gdiplus::REAL>(_resolutionX), static_cast<Gdiplus::REAL>(_resolutionY));
}
