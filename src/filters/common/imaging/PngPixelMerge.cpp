/*
 * Merges two equally sized PNG images pixel by pixel and returns the result as PNG bytes. Each
 * merge creates a factory, decodes both inputs into bitmaps, refuses unsuitable formats or sizes,
 * combines the pixels and hands one bitmap to the encoder. The helpers report failure by throwing
 * an HRESULT; the merges catch everything and turn it into a trace and an empty string. No state
 * is kept between calls, but COM must be initialised on the calling thread first.
 */
#include "filters/common/imaging/PngPixelMerge.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/system/HrError.h"
#include "filters/common/imaging/ImagingCalls.h"
#include "trace/Trace.h"
#include "win32/ErrorText.h"

namespace {

// Both formats pack eight pixels into a byte, the leftmost in the top bit. Which bit value is
// white is a separate question, answered by SetBitIsWhite.
bool IsOneBit(const GUID& format) {
  return format == GUID_WICPixelFormatBlackWhite || format == GUID_WICPixelFormat1bppIndexed;
}

// Weighted brightness of an ARGB color, alpha ignored. The weights add up to 1000 and the 500
// rounds to nearest: pure red gives (299 * 255 + 500) / 1000 = 76, and white gives 255, so the
// result always fits a byte.
BYTE GrayOfColor(WICColor c) {
  return static_cast<BYTE>((299u * BYTE(c >> 16) + 587u * BYTE(c >> 8) + 114u * BYTE(c) + 500u) / 1000u);
}

std::vector<WICColor> PaletteOf(IWICImagingFactory* factory, IWICBitmap* bitmap) {
  CComPtr<IWICPalette> palette;
  THROW_IF_FAILED_TRACED(factory->CreatePalette(&palette));
  // A bitmap whose palette cannot be copied yields an empty list instead of an exception; both
  // callers have a default for that.
  if (FAILED(bitmap->CopyPalette(palette))) return {};
  UINT count = 0;
  THROW_IF_FAILED_TRACED(palette->GetColorCount(&count));
  std::vector<WICColor> colors(count);
  THROW_IF_FAILED_TRACED(palette->GetColors(count, colors.data(), &count));
  colors.resize(count);
  return colors;
}

// Whether a set bit of a 1-bit image is white: always for the black-and-white format; for an
// indexed image when palette entry 1 is the lighter one.
bool SetBitIsWhite(IWICImagingFactory* factory, IWICBitmap* bitmap, const GUID& format) {
  if (format == GUID_WICPixelFormatBlackWhite) return true;
  const std::vector<WICColor> colors = PaletteOf(factory, bitmap);
  // With fewer than two entries there is nothing to compare, so a set bit counts as white. Two
  // equally light entries give the same answer below, while [white, black] compares 0 >= 255 and
  // gives false.
  if (colors.size() < 2) return true;
  return GrayOfColor(colors[1]) >= GrayOfColor(colors[0]);
}

// The palette index of white in an 8-bit image: 255 for gray, else the lightest palette entry.
BYTE WhiteValue(IWICImagingFactory* factory, IWICBitmap* bitmap, const GUID& format) {
  if (format == GUID_WICPixelFormat8bppGray) return 255;
  const std::vector<WICColor> colors = PaletteOf(factory, bitmap);
  // Stays 255 if the palette is empty.
  BYTE best = 255;
  int bestGray = -1;
  // The limit of 256 keeps the index within the BYTE that is returned.
  for (size_t i = 0; i < colors.size() && i < 256; ++i) {
    const int gray = GrayOfColor(colors[i]);
    // Starting from -1 lets even a black first entry win, and the strict comparison keeps the
    // first of equally light entries: grays 0, 255, 255 give index 1.
    if (gray > bestGray) best = static_cast<BYTE>(i), bestGray = gray;
  }
  return best;
}

// Called inside each merge's try block, so a thread without COM ends in a traced empty result like
// any other failure.
CComPtr<IWICImagingFactory> CreateFactory() {
  CComPtr<IWICImagingFactory> factory;
  THROW_IF_FAILED_TRACED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_ALL, IID_IWICImagingFactory,
                                          reinterpret_cast<void**>(&factory)));
  return factory;
}

// What a merge returns for an exception of its body: the empty result, with the HRESULT traced.
std::string FailedMerge(const char* merge) {
  HRESULT hr = E_UNEXPECTED;
  try {
    // Rethrows the exception being handled in order to sort it by type. This works only while a
    // catch block is active; called from elsewhere, it would end the program.
    throw;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (const QZV::hr_error& e) {
    hr = e.hr;
  } catch (const std::exception&) {
    hr = E_FAIL;
  } catch (HRESULT thrown) {
    hr = thrown;
  } catch (...) {}
  TRACE_ERROR("%s: no merged image, HRESULT = 0x%08x", merge, static_cast<unsigned>(hr));
  return {};
}

// ANDs `other` into `black` in place. The unit affects only speed: whatever the word loop leaves
// over is done byte by byte, so 84 bytes with unit 8 take ten words and four single bytes. The
// memcpy calls let words be read at any address without alignment or aliasing trouble.
void AndRow(BYTE* black, const BYTE* other, UINT bytes, UINT unit) {
  UINT i = 0;
  if (unit == 8) {
    for (; i + 8 <= bytes; i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, black + i, 8);
      std::memcpy(&b, other + i, 8);
      a &= b;
      std::memcpy(black + i, &a, 8);
    }
  } else if (unit == 4) {
    for (; i + 4 <= bytes; i += 4) {
      std::uint32_t a, b;
      std::memcpy(&a, black + i, 4);
      std::memcpy(&b, other + i, 4);
      a &= b;
      std::memcpy(black + i, &a, 4);
    }
  }
  for (; i < bytes; ++i) black[i] &= other[i];
}

}  // namespace

CComPtr<IStream> CreatePngStream(const std::string& bytes) {
  return StreamOverCopy(bytes.data(), bytes.size(), GMEM_MOVEABLE | GMEM_ZEROINIT, "CreatePngStream");
}

GUID DecodePngBitmap(IWICImagingFactory* factory, const std::string& png, CComPtr<IWICBitmap>& bitmap) {
  CComPtr<IStream> stream = CreatePngStream(png);
  CComPtr<IWICBitmapDecoder> decoder;
  // The PNG decoder is created by its class instead of being chosen from the content, so bytes of
  // another image format fail rather than being decoded.
  THROW_IF_FAILED_TRACED(decoder.CoCreateInstance(CLSID_WICPngDecoder2));
  THROW_IF_FAILED_TRACED(decoder->Initialize(stream, WICDecodeMetadataCacheOnLoad));
  CComPtr<IWICBitmapFrameDecode> frame;
  THROW_IF_FAILED_TRACED(decoder->GetFrame(0, &frame));
  CComPtr<IWICBitmap> made;
  // Caching on load copies the pixels, so stream, decoder and frame can be released on return.
  THROW_IF_FAILED_TRACED(factory->CreateBitmapFromSource(frame, WICBitmapCacheOnLoad, &made));
  GUID format{};
  THROW_IF_FAILED_TRACED(made->GetPixelFormat(&format));
  // Assigned last, so a failure above leaves the caller's bitmap as it was.
  bitmap = made;
  return format;
}

// The order of calls is fixed by the encoder: initialise it, create and initialise the frame, set
// the frame's properties, write the pixels, then commit the frame before the encoder.
size_t EncodePngBytes(IWICImagingFactory* factory, IWICBitmapSource* source, std::string& out, int bitsPerPixel) {
  CComPtr<IWICBitmapEncoder> encoder;
  THROW_IF_FAILED_TRACED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder));
  CComPtr<IStream> stream;
  THROW_IF_FAILED_TRACED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  THROW_IF_FAILED_TRACED(encoder->Initialize(stream, WICBitmapEncoderNoCache));
  CComPtr<IWICBitmapFrameEncode> frame;
  THROW_IF_FAILED_TRACED(encoder->CreateNewFrame(&frame, nullptr));
  THROW_IF_FAILED_TRACED(frame->Initialize(nullptr));
  UINT width = 0, height = 0;
  THROW_IF_FAILED_TRACED(source->GetSize(&width, &height));
  THROW_IF_FAILED_TRACED(frame->SetSize(width, height));
  GUID format{};
  THROW_IF_FAILED_TRACED(source->GetPixelFormat(&format));
  // SetPixelFormat may overwrite its argument with the nearest format the encoder supports. The
  // copy keeps `format` as the source's own for the palette decision below.
  GUID frameFormat = format;
  THROW_IF_FAILED_TRACED(frame->SetPixelFormat(&frameFormat));
  CComPtr<IWICPalette> palette;
  THROW_IF_FAILED_TRACED(factory->CreatePalette(&palette));
  // The bit count chooses only the palette; the pixel format comes from the source, so the caller
  // has to pass a matching count.
  if (bitsPerPixel == 8) {
    const HRESULT hr = source->CopyPalette(palette);
    if (FAILED(hr)) {
      // A gray bitmap normally has no palette, so exactly that error is expected and answered with
      // the fixed gray one. An indexed source without a palette, or any other error, is a real
      // failure.
      if (format != GUID_WICPixelFormat8bppGray || hr != WINCODEC_ERR_PALETTEUNAVAILABLE) {
        TRACE_ERROR("EncodePngBytes: CopyPalette failed: HRESULT = 0x%08x", static_cast<unsigned>(hr));
        throw hr;
      }
      THROW_IF_FAILED_TRACED(palette->InitializePredefined(WICBitmapPaletteTypeFixedGray256, FALSE));
    }
  } else {
    THROW_IF_FAILED_TRACED(palette->InitializePredefined(WICBitmapPaletteTypeFixedBW, FALSE));
  }
  THROW_IF_FAILED_TRACED(frame->SetPalette(palette));
  double dpiX = 0, dpiY = 0;
  THROW_IF_FAILED_TRACED(source->GetResolution(&dpiX, &dpiY));
  THROW_IF_FAILED_TRACED(frame->SetResolution(dpiX, dpiY));
  THROW_IF_FAILED_TRACED(frame->WriteSource(source, nullptr));
  THROW_IF_FAILED_TRACED(frame->Commit());
  THROW_IF_FAILED_TRACED(encoder->Commit());
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  // A seek by zero from the current position reports where the encoder stopped, which is taken as
  // the length of the PNG.
  THROW_IF_FAILED_TRACED(stream->Seek(zero, STREAM_SEEK_CUR, &position));
  // Without this rewind the read would start behind the last byte written.
  THROW_IF_FAILED_TRACED(stream->Seek(zero, STREAM_SEEK_SET, nullptr));
  const size_t count = static_cast<size_t>(position.QuadPart);
  out.resize(count);
  ULONG read = 0;
  THROW_IF_FAILED_TRACED(stream->Read(out.data(), static_cast<ULONG>(count), &read));
  out.resize(read);
  return read;
}

// ORs the mask into the panel once both are in the same bit order. Mask bits 00111110 and panel
// bits 01010101 give 01111111: white where either is white.
std::string PngPixelMerge::MergeMaskInto1BitPanel(std::string mask, std::string panel) {
  try {
    CComPtr<IWICImagingFactory> factory = CreateFactory();
    CComPtr<IWICBitmap> maskBitmap, panelBitmap;
    const GUID maskFormat = DecodePngBitmap(factory, mask, maskBitmap);
    const GUID panelFormat = DecodePngBitmap(factory, panel, panelBitmap);
    if (!IsOneBit(maskFormat) || !IsOneBit(panelFormat)) {
      TRACE_ERROR("MergeMaskInto1BitPanel: mask and panel must have 1 bit per pixel (%08x, %08x)",
                  static_cast<unsigned>(maskFormat.Data1), static_cast<unsigned>(panelFormat.Data1));
      return {};
    }
    UINT width = 0, height = 0, panelWidth = 0, panelHeight = 0;
    THROW_IF_FAILED_TRACED(maskBitmap->GetSize(&width, &height));
    THROW_IF_FAILED_TRACED(panelBitmap->GetSize(&panelWidth, &panelHeight));
    if (width != panelWidth || height != panelHeight) {
      TRACE_ERROR("MergeMaskInto1BitPanel: mask %ux%u and panel %ux%u differ in size", width, height, panelWidth,
                  panelHeight);
      return {};
    }
    double dpiX = 0, dpiY = 0;
    THROW_IF_FAILED_TRACED(panelBitmap->GetResolution(&dpiX, &dpiY));
    THROW_IF_FAILED_TRACED(maskBitmap->SetResolution(dpiX, dpiY));
    // Rows packed to whole bytes, 2 for a width of 10. Copying both images with the same pitch
    // lets one index address the same pixels in both, whatever strides the bitmaps use.
    const UINT pitch = (width + 7) / 8;
    std::vector<BYTE> maskBits(static_cast<size_t>(pitch) * height), panelBits(maskBits.size());
    THROW_IF_FAILED_TRACED(maskBitmap->CopyPixels(nullptr, pitch, static_cast<UINT>(maskBits.size()), maskBits.data()));
    THROW_IF_FAILED_TRACED(
        panelBitmap->CopyPixels(nullptr, pitch, static_cast<UINT>(panelBits.size()), panelBits.data()));
    // Both buffers as "set bit = white", whatever order their palettes have.
    if (!SetBitIsWhite(factory, maskBitmap, maskFormat))
      for (BYTE& b : maskBits) b = static_cast<BYTE>(~b);
    if (!SetBitIsWhite(factory, panelBitmap, panelFormat))
      for (BYTE& b : panelBits) b = static_cast<BYTE>(~b);
    // Ones for the pixels in a row's last byte, zeros for its padding. Width 10 shifts by 6 and
    // gives 0xC0; width 16 shifts by 0 and keeps all eight bits, which is what the outer % 8 is
    // for.
    const BYTE lastByteMask = static_cast<BYTE>(0xFF << ((8 - width % 8) % 8));
    for (size_t i = 0; i < panelBits.size(); ++i) {
      panelBits[i] |= maskBits[i];
      // Padding can arrive set, from the input or from the inversion above; clearing it keeps it
      // out of the result.
      if (i % pitch == pitch - 1) panelBits[i] &= lastByteMask;
    }
    CComPtr<IWICBitmap> result;
    THROW_IF_FAILED_TRACED(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat1bppIndexed, pitch,
                                                           static_cast<UINT>(panelBits.size()), panelBits.data(),
                                                           &result));
    CComPtr<IWICPalette> palette;
    THROW_IF_FAILED_TRACED(factory->CreatePalette(&palette));
    // Index 0 is black and 1 is white here, which matches the bit order both buffers were brought
    // into.
    THROW_IF_FAILED_TRACED(palette->InitializePredefined(WICBitmapPaletteTypeFixedBW, FALSE));
    THROW_IF_FAILED_TRACED(result->SetPalette(palette));
    // A bitmap made from memory knows nothing of the panel's resolution, so it is carried over by
    // hand.
    THROW_IF_FAILED_TRACED(result->SetResolution(dpiX, dpiY));
    std::string png;
    EncodePngBytes(factory, result, png, 1);
    return png;
  } catch (...) {
    return FailedMerge("MergeMaskInto1BitPanel");
  }
}

// Paints into the decoded panel itself, which is how its format, palette and resolution survive
// into the result.
std::string PngPixelMerge::MergeMaskInto8BitPanel(std::string mask, std::string panel) {
  try {
    CComPtr<IWICImagingFactory> factory = CreateFactory();
    CComPtr<IWICBitmap> maskBitmap, panelBitmap;
    const GUID maskFormat = DecodePngBitmap(factory, mask, maskBitmap);
    if (!IsOneBit(maskFormat)) {
      TRACE_ERROR("MergeMaskInto8BitPanel: the mask has no 1-bit format (%08x)",
                  static_cast<unsigned>(maskFormat.Data1));
      return {};
    }
    const GUID panelFormat = DecodePngBitmap(factory, panel, panelBitmap);
    if (panelFormat != GUID_WICPixelFormat8bppIndexed && panelFormat != GUID_WICPixelFormat8bppGray) {
      TRACE_ERROR("MergeMaskInto8BitPanel: the panel has no 8-bit format (%08x)",
                  static_cast<unsigned>(panelFormat.Data1));
      return {};
    }
    UINT width = 0, height = 0, panelWidth = 0, panelHeight = 0;
    THROW_IF_FAILED_TRACED(maskBitmap->GetSize(&width, &height));
    THROW_IF_FAILED_TRACED(panelBitmap->GetSize(&panelWidth, &panelHeight));
    if (width != panelWidth || height != panelHeight) {
      TRACE_ERROR("MergeMaskInto8BitPanel: mask %ux%u and panel %ux%u differ in size", width, height, panelWidth,
                  panelHeight);
      return {};
    }
    const bool setBitWhite = SetBitIsWhite(factory, maskBitmap, maskFormat);
    const BYTE white = WhiteValue(factory, panelBitmap, panelFormat);
    {
      // The locks end with this block. The encoder reads the panel's pixels afterwards, which
      // fails while the bitmap is still locked for writing.
      const LockView m = LockWhole(maskBitmap, WICBitmapLockRead);
      const LockView p = LockWhole(panelBitmap, WICBitmapLockRead | WICBitmapLockWrite);
      for (UINT y = 0; y < height; ++y) {
        const size_t maskRow = static_cast<size_t>(y) * m.stride;
        const size_t panelRow = static_cast<size_t>(y) * p.stride;
        // Checks the bytes a row really uses, not the whole stride, because the last row need not
        // be padded to full length.
        if (maskRow + (width + 7) / 8 > m.size || panelRow + width > p.size) {
          TRACE_ERROR("MergeMaskInto8BitPanel: row %u lies outside the locked buffers", y);
          break;
        }
        // Columns stop at the width: the padding bits of a mask row never reach the panel.
        for (UINT x = 0; x < width; ++x) {
          // Column 10 is in byte 1 of the row, shifted down by 5.
          const bool bit = (m.data[maskRow + x / 8] >> (7 - x % 8)) & 1;
          // Comparing with setBitWhite serves both palette orders. Where the mask is black the
          // panel pixel stays untouched.
          if (bit == setBitWhite) p.data[panelRow + x] = white;
        }
      }
    }
    std::string png;
    EncodePngBytes(factory, panelBitmap, png, 8);
    return png;
  } catch (...) {
    return FailedMerge("MergeMaskInto8BitPanel");
  }
}

// ANDs the other panel's rows into the black panel's bitmap, so a bit stays set only where it is
// set in both, and encodes that bitmap.
std::string PngPixelMerge::MergeKAndColor(std::string other, std::string black) {
  try {
    CComPtr<IWICImagingFactory> factory = CreateFactory();
    CComPtr<IWICBitmap> otherBitmap, blackBitmap;
    const GUID otherFormat = DecodePngBitmap(factory, other, otherBitmap);
    // Stricter than the mask merges: the black-and-white format, which IsOneBit accepts, is
    // refused here.
    if (otherFormat != GUID_WICPixelFormat1bppIndexed) {
      TRACE_ERROR("MergeKAndColor: the other panel is not 1-bit indexed (%08x)",
                  static_cast<unsigned>(otherFormat.Data1));
      return {};
    }
    const GUID blackFormat = DecodePngBitmap(factory, black, blackBitmap);
    if (blackFormat != GUID_WICPixelFormat1bppIndexed) {
      TRACE_ERROR("MergeKAndColor: the black panel is not 1-bit indexed (%08x)",
                  static_cast<unsigned>(blackFormat.Data1));
      return {};
    }
    UINT ow = 0, oh = 0, bw = 0, bh = 0;
    THROW_IF_FAILED_TRACED(otherBitmap->GetSize(&ow, &oh));
    THROW_IF_FAILED_TRACED(blackBitmap->GetSize(&bw, &bh));
    if (ow != bw || oh != bh) {
      TRACE_ERROR("MergeKAndColor: other %ux%u and black %ux%u differ in size", ow, oh, bw, bh);
      return {};
    }
    {
      // As in the 8-bit merge, both locks must be gone before the encoder reads the bitmap.
      const LockView o = LockWhole(otherBitmap, WICBitmapLockRead);
      const LockView k = LockWhole(blackBitmap, WICBitmapLockWrite);
      // The widest word that divides the common stride: 80 gives 8, 84 gives 4, 81 gives 1. Rows
      // of different stride are done bytewise.
      const UINT unit = o.stride == k.stride ? (k.stride % 8 == 0 ? 8 : k.stride % 4 == 0 ? 4 : 1) : 1;
      // The shorter stride keeps AndRow inside both rows.
      const UINT bytes = std::min(o.stride, k.stride);
      for (UINT y = 0; y < bh; ++y)
        AndRow(k.data + static_cast<size_t>(y) * k.stride, o.data + static_cast<size_t>(y) * o.stride, bytes, unit);
    }
    std::string png;
    EncodePngBytes(factory, blackBitmap, png, 1);
    return png;
  } catch (...) {
    return FailedMerge("MergeKAndColor");
  }
}
