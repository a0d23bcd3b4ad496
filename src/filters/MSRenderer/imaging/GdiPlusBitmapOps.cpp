/*
 * Runs panel PNG bytes through two pipelines: a brightness, channel and contrast adjustment, and a
 * gray, tone-mapped dither to 1 bpp. Both copy the PNG into a memory stream, rewind it and let a
 * ColorAdjustmentImage decode it. The adjustment writes its result into the caller's vector and
 * also returns it. The dither passes its toned image from GDI+ to WIC as an intermediate PNG, then
 * diffuses and encodes that. DitherPngTo1bpp creates a WIC factory without entering an apartment,
 * so COM must already be initialised on the calling thread.
 */
#include "filters/MSRenderer/imaging/GdiPlusBitmapOps.h"

#include <memory>

#include "common/coloradjustment/ColorAdjustmentImage.h"
#include "filters/MSRenderer/imaging/WicUtil.h"
#include "filters/common/imaging/ImagingCalls.h"
#include "trace/Trace.h"

namespace {

// A failed seek is only traced; the caller goes on, and the decode starts wherever the stream
// stands.
void SeekToStart(IStream* stream, const char* where) {
  LARGE_INTEGER zero{};
  const HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) TRACE_ERROR("%s: Seek failed: HRESULT = 0x%08x", where, static_cast<unsigned>(hr));
}

}  // namespace

CComPtr<IStream> CreateStreamFromBytes(std::vector<BYTE>& bytes) {
  CComPtr<IStream> stream =
      StreamOverCopy(bytes.data(), bytes.size(), GMEM_FIXED | GMEM_ZEROINIT, "CreateStreamFromBytes");
  // Swapping with a temporary frees the vector's memory, which clear() would not, so the PNG is
  // not held twice. It must follow the copy above.
  std::vector<BYTE>().swap(bytes);
  return stream;
}

void EncodeBitmapAsPng(Gdiplus::Bitmap* bitmap, std::vector<BYTE>& png) {
  CComPtr<IStream> stream;
  THROW_IF_FAILED_TRACED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  // A null bitmap becomes a GDI+ status, so it takes the same trace and throw as a failed Save.
  const Gdiplus::Status status =
      bitmap ? bitmap->Save(stream, &Gdiplus::CLSID_GdiplusPngEncoder, nullptr) : Gdiplus::InvalidParameter;
  if (status != Gdiplus::Ok) {
    TRACE_ERROR("EncodeBitmapAsPng: Save failed: status %d", static_cast<int>(status));
    throw static_cast<HRESULT>(E_FAIL);
  }
  // A move of 0 from the current position reports where Save stopped writing, and that is taken as
  // the PNG's length.
  ULARGE_INTEGER length{};
  LARGE_INTEGER zero{};
  THROW_IF_FAILED_TRACED(stream->Seek(zero, STREAM_SEEK_CUR, &length));
  png.resize(static_cast<size_t>(length.QuadPart));
  THROW_IF_FAILED_TRACED(stream->Seek(zero, STREAM_SEEK_SET, nullptr));
  ULONG read = 0;
  THROW_IF_FAILED_TRACED(stream->Read(png.data(), static_cast<ULONG>(png.size()), &read));
  png.resize(read);
}

CComPtr<IWICBitmap> ErrorDiffuseTo1bpp(CComPtr<IWICBitmap> bitmap, IWICImagingFactory* factory) {
  GUID format{};
  THROW_IF_FAILED_TRACED(bitmap->GetPixelFormat(&format));
  CComPtr<IWICFormatConverter> converter;
  THROW_IF_FAILED_TRACED(factory->CreateFormatConverter(&converter));
  BOOL can = FALSE;
  // Asking first gives an unsupported format its own trace and error code before any conversion
  // starts.
  THROW_IF_FAILED_TRACED(converter->CanConvert(format, GUID_WICPixelFormat1bppIndexed, &can));
  if (!can) {
    TRACE_ERROR("ErrorDiffuseTo1bpp: the pixel format %08x cannot become 1-bpp indexed",
                static_cast<unsigned>(format.Data1));
    throw static_cast<HRESULT>(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
  }
  CComPtr<IWICBitmap> input = std::move(bitmap);
  return ConvertBitmap(factory, input, GUID_WICPixelFormat1bppIndexed, WICBitmapDitherTypeErrorDiffusion,
                       WICBitmapPaletteTypeFixedBW);
}

CComPtr<IWICBitmap> DitherPngTo1bpp(const std::vector<BYTE>& png) {
  CComPtr<IWICImagingFactory> factory;
  THROW_IF_FAILED_TRACED(factory.CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_ALL));
  // CreateStreamFromBytes empties the vector it is given, so the const input is copied first.
  std::vector<BYTE> copy = png;
  CComPtr<IStream> stream = CreateStreamFromBytes(copy);
  CComPtr<IWICBitmapDecoder> decoder;
  THROW_IF_FAILED_TRACED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder));
  CComPtr<IWICBitmapFrameDecode> frame;
  THROW_IF_FAILED_TRACED(decoder->GetFrame(0, &frame));
  CComPtr<IWICBitmap> bitmap;
  // WICBitmapCacheOnLoad decodes the pixels now; the stream can therefore be released on the next
  // line.
  THROW_IF_FAILED_TRACED(factory->CreateBitmapFromSource(frame, WICBitmapCacheOnLoad, &bitmap));
  stream.Release();
  return ErrorDiffuseTo1bpp(std::move(bitmap), factory);
}

std::vector<BYTE> AdjustColorPng(std::vector<BYTE>& png, const ColorAdjustmentSettings& adjustment, LONG dpiX,
                                 LONG dpiY) {
  const LONG brightness = adjustment._brightness, contrast = adjustment._contrast;
  const LONG red = adjustment._R, green = adjustment._G, blue = adjustment._B;
  if (brightness == 0 && contrast == 0 && red == 0 && green == 0 && blue == 0) return png;
  ColorAdjustmentImage image;
  std::vector<BYTE> copy = png;
  CComPtr<IStream> stream = CreateStreamFromBytes(copy);
  SeekToStart(stream, "AdjustColorPng");
  // Bytes that do not load are not caught here. They show up below, when SaveDeviceBitmapAsPng
  // returns false and png stays as it was.
  image.LoadPngIntoDeviceBitmap(stream);
  // Brightness 2 with red 1 gives the offsets 3 * 3 = 9, 6 and 6. The shift comes before the
  // contrast, which therefore scales the shifted values.
  if (brightness != 0 || red != 0 || green != 0 || blue != 0)
    image.AdjustRgb(3 * (brightness + red), 3 * (brightness + green), 3 * (brightness + blue));
  // Contrast -10 gives 80 percent; 0 would give 100 percent, no change, and is skipped.
  if (contrast != 0) image.AdjustContrast(2 * contrast + 100);
  // No adjusted image (the copy or its encoding failed): the panel keeps its unadjusted image.
  if (!image.SaveDeviceBitmapAsPng(png, dpiX, dpiY))
    TRACE_ERROR("AdjustColorPng: no adjusted image; the colour panel keeps its %zu bytes unadjusted", png.size());
  return png;
}

std::vector<BYTE> DitherColorPng(const std::vector<BYTE>& png) {
  ColorAdjustmentImage image(ColorAdjustmentImage::DitherEnhanced{});
  std::vector<BYTE> copy = png;
  CComPtr<IStream> stream = CreateStreamFromBytes(copy);
  SeekToStart(stream, "DitherColorPng");
  image.LoadPngAs32bppArgb(stream);
  // ToGrayscale takes over the bitmap from TakeBitmap; its result is owned here, and null means
  // there was no usable image.
  std::unique_ptr<Gdiplus::Bitmap> gray(image.ToGrayscale(image.TakeBitmap()));
  if (!gray) {
    TRACE_ERROR("DitherColorPng: the PNG does not load");
    throw static_cast<HRESULT>(WINCODEC_ERR_BADIMAGE);
  }
  image.ApplyToneCurve(gray.get());
  std::vector<BYTE> toned;
  // PNG is lossless, so the toned gray levels reach the WIC decoder unchanged.
  EncodeBitmapAsPng(gray.get(), toned);
  CComPtr<IWICBitmap> bits = DitherPngTo1bpp(toned);
  gray.reset();
  WicUtil util;
  return util.WicBitmapToPngBytes(bits);
}
