/*
 * Carries out the pixel work on WIC bitmaps: format conversion, thresholding, rotation, scaling,
 * merging and PNG coding. Some operations hand a WIC source object to CreateBitmapFromSource; the
 * hand-written ones lock the pixels, check the buffer and walk its bytes. Millimetre rectangles
 * are first turned into pixels at the bitmap's own resolution, so a wrong DPI on the input moves
 * the rectangle. Members of WicUtil share its factory and apartment, while the free functions that
 * need a factory create one and rely on COM being initialised on the thread already.
 */
#include "filters/MSRenderer/imaging/WicUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "filters/common/imaging/ImagingCalls.h"
#include "trace/Trace.h"

namespace {

// Matches exact values only and does not reduce modulo 360, so 360 itself is traced as unknown and
// the image stays unrotated.
WICBitmapTransformOptions RotationToTransform(USHORT rotation) {
  switch (rotation) {
    case 0: return WICBitmapTransformRotate0;
    case 90: return WICBitmapTransformRotate90;
    case 180: return WICBitmapTransformRotate180;
    case 270: return WICBitmapTransformRotate270;
    default:
      TRACE_ERROR("RotationToTransform: rotation %u is none of 0, 90, 180, 270; no rotation", unsigned(rotation));
      return WICBitmapTransformRotate0;
  }
}

// An edge of the configuration may be any number ("1e300", "inf", "nan"): one that is not finite
// is no edge (0), and one beyond any bitmap stops at the 32-bit range, which lies outside every
// bitmap as the edge itself does.
long PixelsFromMillimetres(double dpi, double millimetres) {
  const double pixels = std::round(dpi * millimetres / static_cast<double>(25.4f));
  // This test must precede the clamp: NaN passes through std::clamp unchanged, and converting it
  // to long is undefined.
  if (!std::isfinite(pixels)) return 0;
  constexpr double kLimit = 2147483647.0;
  // Converting a double outside the range of long is undefined too, hence the clamp before the
  // cast. An ordinary edge is untouched: 10 mm at 300 DPI is 118.11, so 118.
  return static_cast<long>(std::clamp(pixels, -kLimit, kLimit));
}

[[noreturn]] void ThrowInvalid(const char* what) {
  TRACE_ERROR("%s: HRESULT = 0x%08x", what, static_cast<unsigned>(E_INVALIDARG));
  throw static_cast<HRESULT>(E_INVALIDARG);
}

// Checks that a lock holds rows of at least `rowBytes` for `height` rows.
bool Covers(const LockView& view, UINT rowBytes, UINT height) {
  // The last row needs only its pixels, not a full stride, because a buffer may end without the
  // final padding. Two rows of 9 bytes at stride 12 need 12 + 9 = 21 bytes. The product is taken
  // in 64 bits so that it cannot wrap.
  return view.stride >= rowBytes && static_cast<unsigned long long>(view.stride) * (height - 1) + rowBytes <= view.size;
}

// Replaces each value through the map in the caller's own bitmap and returns that same bitmap, not
// a copy. A caller that still needs the original gray levels must copy them first.
CComPtr<IWICBitmap> InPlaceGray(IWICBitmap* bitmap, const char* what, BYTE (*map)(BYTE, INT), INT threshold) {
  if (!bitmap) {
    TRACE_ERROR("%s: no bitmap", what);
    throw static_cast<HRESULT>(E_POINTER);
  }
  // The loop below treats every byte as one pixel, so any other format is refused before a byte
  // changes.
  if (!Is8bppGray(bitmap)) ThrowInvalid(what);
  UINT width = 0, height = 0;
  double dpiX = 0, dpiY = 0;
  THROW_IF_FAILED_TRACED(bitmap->GetSize(&width, &height));
  THROW_IF_FAILED_TRACED(bitmap->GetResolution(&dpiX, &dpiY));
  {
    const LockView view = LockWhole(bitmap, WICBitmapLockRead | WICBitmapLockWrite);
    // Runs over the whole buffer, row padding included. That works because the map depends on the
    // value alone, not on its position.
    for (UINT i = 0; i < view.size; ++i) view.data[i] = map(view.data[i], threshold);
  }
  TRACE_INFO("%s: %ux%u done", what, width, height);
  return CComPtr<IWICBitmap>(bitmap);
}

// Reports failure as std::runtime_error, like the other steps of the two threshold conversions
// that call it, not as the HRESULT that WicUtil's members throw.
CComPtr<IWICImagingFactory> OwnFactory() {
  CComPtr<IWICImagingFactory> factory;
  ThrowIfFailedWithMessage(factory.CoCreateInstance(CLSID_WICImagingFactory2),
                           "ERROR in wicImagingFactory.CoCreateInstance()");
  return factory;
}

}  // namespace

// Columns scale with dpiX and rows with dpiY: at 300 x 600 DPI an edge at 10 mm is column 118 or
// row 236.
KPreventionPixels KPreventionToPixels(const KPreventionRectangle& r, double dpiX, double dpiY) {
  return {PixelsFromMillimetres(dpiX, r.left), PixelsFromMillimetres(dpiY, r.top), PixelsFromMillimetres(dpiX, r.right),
          PixelsFromMillimetres(dpiY, r.bottom)};
}

// The apartment member is declared before the factory, so it is entered before this body creates
// the factory and left only after the factory has been released. Keep that order of the members.
WicUtil::WicUtil() {
  const HRESULT hr = factory.CoCreateInstance(CLSID_WICImagingFactory2);
  if (FAILED(hr)) {
    TRACE_ERROR("WicUtil: the imaging factory cannot be created: HRESULT = 0x%08x", static_cast<unsigned>(hr));
    throw hr;
  }
}

CComPtr<IWICBitmap> WicUtil::Rotate(IWICBitmap* bitmap, USHORT rotation) {
  CComPtr<IWICBitmapFlipRotator> rotator;
  THROW_IF_FAILED_TRACED(factory->CreateBitmapFlipRotator(&rotator));
  // The rotator only describes the turn; the new bitmap is made from it below. A quarter turn
  // swaps width and height.
  THROW_IF_FAILED_TRACED(rotator->Initialize(bitmap, RotationToTransform(rotation)));
  CComPtr<IWICBitmap> result;
  THROW_IF_FAILED_TRACED(factory->CreateBitmapFromSource(rotator, WICBitmapNoCache, &result));
  return result;
}

CComPtr<IWICBitmap> WicUtil::Resize(IWICBitmap* bitmap, UINT width, UINT height) {
  CComPtr<IWICBitmapScaler> scaler;
  THROW_IF_FAILED_TRACED(factory->CreateBitmapScaler(&scaler));
  // Nearest neighbour copies existing pixels and mixes none, so a black-and-white image gains no
  // gray levels. The aspect ratio is not kept: width and height apply as given.
  THROW_IF_FAILED_TRACED(scaler->Initialize(bitmap, width, height, WICBitmapInterpolationModeNearestNeighbor));
  CComPtr<IWICBitmap> result;
  THROW_IF_FAILED_TRACED(factory->CreateBitmapFromSource(scaler, WICBitmapCacheOnLoad, &result));
  return result;
}

// Encodes into a growing memory stream and then reads it back. The frame's size, resolution and
// format are set before its pixels are written.
std::vector<BYTE> WicUtil::WicBitmapToPngBytes(IWICBitmap* bitmap) {
  CComPtr<IStream> stream;
  THROW_IF_FAILED_TRACED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  CComPtr<IWICBitmapEncoder> encoder;
  THROW_IF_FAILED_TRACED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder));
  THROW_IF_FAILED_TRACED(encoder->Initialize(stream, WICBitmapEncoderNoCache));
  CComPtr<IWICBitmapFrameEncode> frame;
  IPropertyBag2* options = nullptr;
  THROW_IF_FAILED_TRACED(encoder->CreateNewFrame(&frame, &options));
  THROW_IF_FAILED_TRACED(frame->Initialize(options));
  UINT width = 0, height = 0;
  double dpiX = 0, dpiY = 0;
  THROW_IF_FAILED_TRACED(bitmap->GetSize(&width, &height));
  THROW_IF_FAILED_TRACED(frame->SetSize(width, height));
  THROW_IF_FAILED_TRACED(bitmap->GetResolution(&dpiX, &dpiY));
  THROW_IF_FAILED_TRACED(frame->SetResolution(dpiX, dpiY));
  // SetPixelFormat takes the format by pointer and may replace it with the nearest one the encoder
  // supports, hence the local variable.
  GUID format = QueryPixelFormat(bitmap);
  THROW_IF_FAILED_TRACED(frame->SetPixelFormat(&format));
  WICRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  THROW_IF_FAILED_TRACED(frame->WriteSource(bitmap, &all));
  // The frame has to be committed before the encoder. Only after both commits is the PNG complete,
  // so the length is read below them.
  THROW_IF_FAILED_TRACED(frame->Commit());
  THROW_IF_FAILED_TRACED(encoder->Commit());
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  THROW_IF_FAILED_TRACED(stream->Seek(zero, STREAM_SEEK_CUR, &position));
  // IStream::Read takes a 32-bit count; a larger stream is refused here because the cast below
  // would cut its length short.
  if (position.QuadPart > 0xFFFFFFFFull) {
    const HRESULT hr = HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    TRACE_ERROR("WicBitmapToPngBytes: %llu bytes: HRESULT = 0x%08x", static_cast<unsigned long long>(position.QuadPart),
                static_cast<unsigned>(hr));
    throw hr;
  }
  THROW_IF_FAILED_TRACED(stream->Seek(zero, STREAM_SEEK_SET, nullptr));
  std::vector<BYTE> bytes(static_cast<size_t>(position.QuadPart));
  ULONG read = 0;
  THROW_IF_FAILED_TRACED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read));
  // Keeps only the bytes actually delivered, should the read return fewer than asked for.
  bytes.resize(read);
  TRACE_INFO("WicBitmapToPngBytes: %u bytes", static_cast<unsigned>(read));
  return bytes;
}

CComPtr<IWICBitmap> WicUtil::PngBytesToWicBitmap(std::vector<BYTE>& bytes) {
  std::vector<BYTE> taken;
  // The bytes are taken before anything can fail, so the caller's vector is empty even when
  // decoding throws.
  taken.swap(bytes);
  CComPtr<IStream> stream;
  THROW_IF_FAILED_TRACED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  THROW_IF_FAILED_TRACED(stream->Write(taken.data(), static_cast<ULONG>(taken.size()), nullptr));
  CComPtr<IWICBitmapDecoder> decoder;
  THROW_IF_FAILED_TRACED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder));
  CComPtr<IWICBitmapFrameDecode> frame;
  THROW_IF_FAILED_TRACED(decoder->GetFrame(0, &frame));
  CComPtr<IWICBitmap> result;
  // Decodes the pixels now, so the result does not depend on the stream and decoder, which go when
  // this method returns.
  THROW_IF_FAILED_TRACED(factory->CreateBitmapFromSource(frame, WICBitmapCacheOnLoad, &result));
  return result;
}

// No dithering: each pixel turns black or white by itself. ErrorDiffuseTo1bpp asks for the same
// format and palette but spreads the error to neighbouring pixels.
CComPtr<IWICBitmap> WicUtil::ConvertTo1bpp(CComPtr<IWICBitmap> bitmap) {
  CComPtr<IWICBitmap> input = std::move(bitmap);
  return ConvertBitmap(factory, input, GUID_WICPixelFormat1bppIndexed, WICBitmapDitherTypeNone,
                       WICBitmapPaletteTypeFixedBW);
}

// Asks for the format that ColorExtractBlackWhite, ExtractUvGray and MergeGrayMinimum insist on.
CComPtr<IWICBitmap> WicUtil::ConvertTo8bppGray(CComPtr<IWICBitmap> bitmap) {
  CComPtr<IWICBitmap> input = std::move(bitmap);
  return ConvertBitmap(factory, input, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeErrorDiffusion,
                       WICBitmapPaletteTypeFixedGray256);
}

// Walks both bitmaps row by row, each by its own stride, since the padding of 32-bit and 24-bit
// rows differs. The input is only read.
CComPtr<IWICBitmap> WicUtil::Convert32bppTo24bppRGB(CComPtr<IWICBitmap> bitmap, const KPreventionRectangle& rectangle) {
  if (!bitmap) {
    TRACE_ERROR("Convert32bppTo24bppRGB: no bitmap");
    throw static_cast<HRESULT>(E_POINTER);
  }
  UINT width = 0, height = 0;
  double dpiX = 0, dpiY = 0;
  THROW_IF_FAILED_TRACED(bitmap->GetSize(&width, &height));
  THROW_IF_FAILED_TRACED(bitmap->GetResolution(&dpiX, &dpiY));
  const KPreventionPixels k = KPreventionToPixels(rectangle, dpiX, dpiY);
  const bool rectangleOn = k.On();
  CComPtr<IWICBitmap> output;
  THROW_IF_FAILED_TRACED(
      factory->CreateBitmap(width, height, GUID_WICPixelFormat24bppRGB, WICBitmapCacheOnLoad, &output));
  {
    const LockView out = LockWhole(output, WICBitmapLockWrite);
    const LockView in = LockWhole(bitmap, WICBitmapLockRead);
    // Checks only the row size, not the pixel format: any bitmap with 32-bit rows passes and is
    // read as premultiplied B, G, R, A.
    if (!Covers(in, width * 4, height)) ThrowInvalid("Convert32bppTo24bppRGB: the input has no 32-bit rows");
    if (!Covers(out, width * 3, height)) ThrowInvalid("Convert32bppTo24bppRGB: the output has no 24-bit rows");
    for (UINT y = 0; y < height; ++y) {
      const BYTE* src = in.data + static_cast<size_t>(y) * in.stride;
      BYTE* dst = out.data + static_cast<size_t>(y) * out.stride;
      for (UINT x = 0; x < width; ++x, src += 4, dst += 3) {
        // Counting from 1 shifts the white area by one pixel against the functions that count from
        // 0. With edges 118 and 236 it covers x = 118 to 234 here, but 119 to 235 there.
        if (rectangleOn && k.Inside(static_cast<long>(x) + 1, static_cast<long>(y) + 1)) {
          dst[0] = dst[1] = dst[2] = 255;
          continue;
        }
        const BYTE a = src[3];
        // For a premultiplied value, white shows through as v + 255 - a: v = 50 at a = 200 gives
        // 105. Where v is not below a the result is 255, so a value above its alpha cannot wrap
        // the byte.
        auto over = [a](BYTE v) { return v < a ? static_cast<BYTE>(255 - (a - v)) : BYTE(255); };
        // The input stores blue first and the output red first, so the channels change places.
        dst[0] = over(src[2]);
        dst[1] = over(src[1]);
        dst[2] = over(src[0]);
      }
    }
  }
  // CreateBitmap received only size and format, so the resolution has to be carried over
  // separately. The block above ends the lifetime of both lock views first.
  THROW_IF_FAILED_TRACED(output->SetResolution(dpiX, dpiY));
  bitmap.Release();
  return output;
}

// Requires equal format, size and resolution, and never scales one image to fit the other. Each
// mismatch has its own trace, so the log tells which check failed.
CComPtr<IWICBitmap> WicUtil::MergeGrayMinimum(IWICBitmap* a, IWICBitmap* b) {
  if (!a || !b) {
    TRACE_ERROR("MergeGrayMinimum: image %s is missing", a ? "b" : "a");
    throw static_cast<HRESULT>(E_POINTER);
  }
  if (!Is8bppGray(a)) ThrowInvalid("MergeGrayMinimum: image a is not 8-bpp gray");
  if (!Is8bppGray(b)) ThrowInvalid("MergeGrayMinimum: image b is not 8-bpp gray");
  UINT wa = 0, ha = 0, wb = 0, hb = 0;
  double xa = 0, ya = 0, xb = 0, yb = 0;
  THROW_IF_FAILED_TRACED(a->GetSize(&wa, &ha));
  THROW_IF_FAILED_TRACED(b->GetSize(&wb, &hb));
  THROW_IF_FAILED_TRACED(a->GetResolution(&xa, &ya));
  THROW_IF_FAILED_TRACED(b->GetResolution(&xb, &yb));
  if (wa != wb) {
    TRACE_ERROR("MergeGrayMinimum: widths %u and %u differ", wa, wb);
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
  if (ha != hb) {
    TRACE_ERROR("MergeGrayMinimum: heights %u and %u differ", ha, hb);
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
  // The comparison is exact, so even a rounding difference between two resolutions is refused.
  if (xa != xb || ya != yb) {
    TRACE_ERROR("MergeGrayMinimum: resolutions %gx%g and %gx%g differ", xa, ya, xb, yb);
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
  CComPtr<IWICBitmap> result;
  // The result starts as a copy of a, and b is then merged into it; neither input changes.
  THROW_IF_FAILED_TRACED(factory->CreateBitmapFromSource(a, WICBitmapCacheOnLoad, &result));
  {
    const LockView in = LockWhole(b, WICBitmapLockRead);
    const LockView out = LockWhole(result, WICBitmapLockWrite);
    // Bytes are paired by buffer offset, not by row, so this counts on both locks having the same
    // stride. The smaller size bounds the loop.
    const UINT n = std::min(in.size, out.size);
    for (UINT i = 0; i < n; ++i)
      if (in.data[i] < out.data[i]) out.data[i] = in.data[i];
  }
  return result;
}

// The comparison is made in INT, so a negative threshold turns every pixel white and one of 255 or
// more turns every pixel black.
CComPtr<IWICBitmap> ColorExtractBlackWhite(IWICBitmap* bitmap, INT threshold) {
  return InPlaceGray(
      bitmap, "ColorExtractBlackWhite", [](BYTE v, INT t) { return static_cast<INT>(v) <= t ? BYTE(0) : BYTE(255); },
      threshold);
}

// The match is exact: 216 and 218 both become 255, so the gray levels must arrive unscaled and
// undithered. The 0 passed as threshold is ignored by the map.
CComPtr<IWICBitmap> ExtractUvGray(IWICBitmap* bitmap) {
  return InPlaceGray(
      bitmap, "ExtractUvGray", [](BYTE v, INT) { return v == 217 ? BYTE(0) : BYTE(255); }, 0);
}

// Accepts any COM object that offers IWICBitmapSource. A null pointer throws, so Is8bppGray and
// Is8bppIndexed throw for it too instead of returning false.
GUID QueryPixelFormat(IUnknown* source) {
  if (!source) {
    TRACE_ERROR("QueryPixelFormat: no object");
    throw static_cast<HRESULT>(E_POINTER);
  }
  CComPtr<IWICBitmapSource> bitmapSource;
  THROW_IF_FAILED_TRACED(source->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(&bitmapSource)));
  GUID format{};
  THROW_IF_FAILED_TRACED(bitmapSource->GetPixelFormat(&format));
  return format;
}

bool Is8bppGray(IUnknown* bitmap) { return QueryPixelFormat(bitmap) == GUID_WICPixelFormat8bppGray; }
bool Is8bppIndexed(IUnknown* bitmap) { return QueryPixelFormat(bitmap) == GUID_WICPixelFormat8bppIndexed; }

// Reads the pixels under a lock, builds the packed rows in a vector, and makes the output bitmap
// from that.
CComPtr<IWICBitmap> Convert32bppPArgbTo1bpp(IWICBitmap* bitmap, BYTE threshold, const KPreventionRectangle& rectangle) {
  CComPtr<IWICImagingFactory> factory = OwnFactory();
  UINT width = 0, height = 0;
  double dpiX = 0, dpiY = 0;
  // A null bitmap is turned into E_POINTER and thrown here, so the calls below can use the
  // pointer.
  ThrowIfFailedWithMessage(bitmap ? bitmap->GetSize(&width, &height) : E_POINTER, "ERROR in image32PARGB->GetSize()");
  ThrowIfFailedWithMessage(bitmap->GetResolution(&dpiX, &dpiY), "ERROR in image32PARGB->GetResolution()");
  const KPreventionPixels k = KPreventionToPixels(rectangle, dpiX, dpiY);
  // Rounds the row up to whole 32-bit words: 32 pixels take 4 bytes, 33 take 8.
  const UINT stride = ((width + 31) / 32) * 4;
  std::vector<BYTE> out(static_cast<size_t>(stride) * height, 0);
  CComPtr<IWICBitmapLock> lock;
  ThrowIfFailedWithMessage(bitmap->Lock(nullptr, WICBitmapLockRead, &lock), "ERROR in image32PARGB->Lock()");
  UINT inStride = 0, inSize = 0;
  BYTE* in = nullptr;
  ThrowIfFailedWithMessage(lock->GetStride(&inStride), "ERROR in lock->GetStride()");
  ThrowIfFailedWithMessage(lock->GetDataPointer(&inSize, &in), "ERROR in lock->GetDataPointer()");
  // Rows of fewer than four bytes a pixel would be read past their end.
  ThrowIfFailedWithMessage(
      in && inStride >= width * 4 && static_cast<unsigned long long>(inStride) * (height - 1) + width * 4 <= inSize
          ? S_OK
          : E_INVALIDARG,
      "ERROR in lock->GetDataPointer()");
  const bool rectangleOn = k.On();
  for (UINT y = 0; y < height; ++y) {
    const BYTE* row = in + static_cast<size_t>(y) * inStride;
    BYTE* target = out.data() + static_cast<size_t>(y) * stride;
    // Rules out rows beside the rectangle once instead of for each pixel. The casts keep the
    // comparison signed, since an edge may be negative.
    const bool rowCrossesRectangle = rectangleOn && static_cast<long>(y) > k.top && static_cast<long>(y) < k.bottom;
    // Eight pixels a byte, white bits cleared where the gray is dark enough.
    for (UINT x0 = 0; x0 < width; x0 += 8) {
      // Starts with eight white pixels, the leftmost in the highest bit, so pixel x0 + 2 clears
      // 0x20. When the width is no multiple of 8, the unused low bits of the last byte stay 1.
      BYTE bits = 0xFF;
      const UINT end = std::min(width, x0 + 8);
      for (UINT x = x0; x < end; ++x) {
        const BYTE* p = row + static_cast<size_t>(x) * 4;
        const BYTE b = p[0], g = p[1], r = p[2];
        // The weights add up to 64 and the 32 rounds: pure red gives (4845 + 32) / 64 = 76. Equal
        // channels would give their own value anyway, so the shortcut changes nothing. Alpha is
        // not read, so a fully transparent premultiplied pixel counts as black.
        const unsigned gray = (r == g && g == b) ? r : (19u * r + 37u * g + 8u * b + 32u) / 64u;
        if (gray <= threshold && !(rowCrossesRectangle && k.Inside(static_cast<long>(x), static_cast<long>(y))))
          bits &= static_cast<BYTE>(~(0x80u >> (x - x0)));
      }
      target[x0 / 8] = bits;
    }
  }
  // The pointer into the input is invalid from here on; everything still needed is in the vector.
  lock.Release();
  CComPtr<IWICBitmap> output;
  ThrowIfFailedWithMessage(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat1bppIndexed, stride,
                                                           static_cast<UINT>(out.size()), out.data(), &output),
                           "ERROR in wicImagingFactory->CreateBitmapFromMemory()");
  // An indexed bitmap needs a palette to give its bits colours. In the fixed black-and-white one,
  // index 0 is black and 1 is white, which matches the bits cleared above.
  CComPtr<IWICPalette> palette;
  ThrowIfFailedWithMessage(factory->CreatePalette(&palette), "failed to create palette");
  ThrowIfFailedWithMessage(palette->InitializePredefined(WICBitmapPaletteTypeFixedBW, FALSE),
                           "failed to initialize palette");
  ThrowIfFailedWithMessage(output->SetPalette(palette), "failed to set palette");
  ThrowIfFailedWithMessage(output->SetResolution(dpiX, dpiY), "ERROR in outImage->SetResolution()");
  return output;
}

// Works on a copy and leaves the input unchanged, unlike ColorExtractBlackWhite. The pixel format
// is not checked, only that each row has at least width bytes, so the caller must pass 8-bpp gray.
CComPtr<IWICBitmap> Threshold8bppGray(IWICBitmap* bitmap, BYTE threshold, const KPreventionRectangle& rectangle) {
  TRACE_INFO("Threshold8bppGray: threshold %u", unsigned(threshold));
  UINT width = 0, height = 0;
  double dpiX = 0, dpiY = 0;
  ThrowIfFailedWithMessage(bitmap ? bitmap->GetSize(&width, &height) : E_POINTER, "ERROR in image8bppGray->GetSize()");
  ThrowIfFailedWithMessage(bitmap->GetResolution(&dpiX, &dpiY), "ERROR in image8bppGray->GetResolution()");
  const KPreventionPixels k = KPreventionToPixels(rectangle, dpiX, dpiY);
  // Rounds up to a multiple of four: a width of 5 gives 8. The padding bytes keep the 0 they start
  // with.
  const UINT stride = (width + 3) & ~3u;
  std::vector<BYTE> out(static_cast<size_t>(stride) * height, 0);
  CComPtr<IWICBitmapLock> lock;
  ThrowIfFailedWithMessage(bitmap->Lock(nullptr, WICBitmapLockRead, &lock), "ERROR in image8bppGray->Lock()");
  UINT inStride = 0, inSize = 0;
  BYTE* in = nullptr;
  ThrowIfFailedWithMessage(lock->GetStride(&inStride), "ERROR in lock->GetStride()");
  ThrowIfFailedWithMessage(lock->GetDataPointer(&inSize, &in), "ERROR in lock->GetDataPointer()");
  ThrowIfFailedWithMessage(
      in && inStride >= width && static_cast<unsigned long long>(inStride) * (height - 1) + width <= inSize
          ? S_OK
          : E_INVALIDARG,
      "ERROR in lock->GetDataPointer()");
  for (UINT y = 0; y < height; ++y) {
    const BYTE* row = in + static_cast<size_t>(y) * inStride;
    BYTE* target = out.data() + static_cast<size_t>(y) * stride;
    for (UINT x = 0; x < width; ++x) {
      const bool inside = k.On() && k.Inside(static_cast<long>(x), static_cast<long>(y));
      // With threshold 128, a value of 128 becomes 0 and 129 becomes 255. Gray levels inside the
      // rectangle survive, so the output need not be pure black and white.
      target[x] = inside ? row[x] : row[x] > threshold ? 255 : 0;
    }
  }
  CComPtr<IWICImagingFactory> factory = OwnFactory();
  CComPtr<IWICBitmap> output;
  ThrowIfFailedWithMessage(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat8bppGray, stride,
                                                           static_cast<UINT>(out.size()), out.data(), &output),
                           "ERROR in wicImagingFactory->CreateBitmapFromMemory()");
  ThrowIfFailedWithMessage(output->SetResolution(dpiX, dpiY), "ERROR in outImage->SetResolution()");
  TRACE_INFO("Threshold8bppGray: %ux%u done", width, height);
  return output;
}

// The code goes into the text because std::runtime_error carries no HRESULT: E_POINTER ends the
// message with 0x80004003. The buffer holds the eight digits and the terminator.
void ThrowIfFailedWithMessage(HRESULT status, const std::string& message) {
  if (SUCCEEDED(status)) return;
  char code[16];
  std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(status));
  throw std::runtime_error(message + ": HRESULT = 0x" + code);
}
