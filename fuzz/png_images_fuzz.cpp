// PNG files as the renderer reads them, over any bytes; the first byte picks the reader (its low
// four bits):
// - the imaging component's PNG decoder: a frame that decodes gives its pixels in its own format
//   and, converted, as 32-bit BGRA;
// - a GDI+ bitmap from a stream: a bitmap that loads answers for every pixel, locks as 24-bit
//   rows, turns and saves as PNG;
// - a black-panel mask over a black panel (1-bit or 8-bit gray, chosen by the first byte): the
//   masked panel is empty or a PNG of the panel's size.
// Files whose header claims more than kFuzzPixels are left out: the decoders' own cap lies far
// above what many runs a second can allocate.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "filters/MSRenderer/imaging/WicUtil.h"
#include "filters/MSRenderer/kmask/MaskImages.h"
#include "filters/MSRenderer/kmask/MaskPanels_testhelper.h"
#include "imaging/PixelImage.h"
#include "imaging/gdiplus.h"
#include "imaging/wincodec.h"

namespace {

constexpr unsigned long long kFuzzPixels = 4ull << 20;

std::string oneBitPanel, grayPanel;

CComPtr<IStream> StreamOf(const std::string& bytes) {
  CComPtr<IStream> stream;
  FUZZ_CHECK(CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK);
  if (!bytes.empty()) FUZZ_CHECK(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr) == S_OK);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

std::uint32_t Be32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
}

// The size the header chunk claims; 0 without one.
unsigned long long ClaimedPixels(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) return 0;
  return static_cast<unsigned long long>(Be32(bytes, 16)) * Be32(bytes, 20);
}

void WicDecoder(const std::string& bytes) {
  CComPtr<IWICImagingFactory> factory;
  FUZZ_CHECK(factory.CoCreateInstance(CLSID_WICImagingFactory2) == S_OK);
  CComPtr<IWICBitmapDecoder> decoder;
  FUZZ_CHECK(CoCreateInstance(CLSID_WICPngDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&decoder)) == S_OK);
  if (FAILED(decoder->Initialize(StreamOf(bytes), WICDecodeMetadataCacheOnLoad))) return;
  UINT frames = 0;
  FUZZ_CHECK(SUCCEEDED(decoder->GetFrameCount(&frames)));
  FUZZ_CHECK(frames == 1);
  CComPtr<IWICBitmapFrameDecode> frame;
  FUZZ_CHECK(SUCCEEDED(decoder->GetFrame(0, &frame)));
  CComPtr<IWICBitmapFrameDecode> none;
  FUZZ_CHECK(FAILED(decoder->GetFrame(1, &none)));
  UINT width = 0, height = 0;
  FUZZ_CHECK(SUCCEEDED(frame->GetSize(&width, &height)));
  FUZZ_CHECK(width > 0 && height > 0);
  WICPixelFormatGUID format{};
  FUZZ_CHECK(SUCCEEDED(frame->GetPixelFormat(&format)));
  double dpiX = 0, dpiY = 0;
  frame->GetResolution(&dpiX, &dpiY);
  UINT contexts = 0;
  frame->GetColorContexts(0, nullptr, &contexts);
  const UINT bits = imaging::BitsPerPixel(format);
  FUZZ_CHECK(bits != 0);
  const UINT stride = (width * bits + 7) / 8;
  std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * height);
  FUZZ_CHECK(SUCCEEDED(frame->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data())));
  // A stride too small is refused, not overrun.
  if (stride > 1)
    FUZZ_CHECK(FAILED(frame->CopyPixels(nullptr, stride - 1, static_cast<UINT>(pixels.size()), pixels.data())));
  CComPtr<IWICFormatConverter> converter;
  FUZZ_CHECK(SUCCEEDED(factory->CreateFormatConverter(&converter)));
  if (SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                      WICBitmapPaletteTypeCustom))) {
    std::vector<BYTE> bgra(static_cast<std::size_t>(width) * height * 4);
    FUZZ_CHECK(SUCCEEDED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(bgra.size()), bgra.data())));
  }
}

void GdiplusBitmap(const std::string& bytes) {
  std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromStream(StreamOf(bytes)));
  FUZZ_CHECK(bitmap != nullptr);
  if (bitmap->GetLastStatus() != Gdiplus::Ok) return;
  const UINT width = bitmap->GetWidth(), height = bitmap->GetHeight();
  FUZZ_CHECK(width > 0 && height > 0);
  Gdiplus::Color color;
  FUZZ_CHECK(bitmap->GetPixel(static_cast<INT>(width) - 1, static_cast<INT>(height) - 1, &color) == Gdiplus::Ok);
  FUZZ_CHECK(bitmap->GetPixel(static_cast<INT>(width), 0, &color) != Gdiplus::Ok);
  const Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  Gdiplus::BitmapData data{};
  if (bitmap->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat24bppRGB, &data) == Gdiplus::Ok) {
    FUZZ_CHECK(data.Width == width && data.Height == height && data.Scan0 != nullptr);
    bitmap->UnlockBits(&data);
  }
  bitmap->RotateFlip(Gdiplus::Rotate90FlipNone);
  FUZZ_CHECK(bitmap->GetWidth() == height && bitmap->GetHeight() == width);
  const UINT properties = bitmap->GetPropertyCount();
  if (properties > 0) {
    std::vector<Gdiplus::PROPID> ids(properties);
    if (bitmap->GetPropertyIdList(properties, ids.data()) == Gdiplus::Ok)
      for (Gdiplus::PROPID id : ids) {
        const UINT size = bitmap->GetPropertyItemSize(id);
        if (size == 0) continue;
        std::vector<std::uint64_t> buffer((size + 7) / 8);
        bitmap->GetPropertyItem(id, size, reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data()));
      }
  }
  CComPtr<IStream> out;
  FUZZ_CHECK(CreateStreamOnHGlobal(nullptr, TRUE, &out) == S_OK);
  bitmap->Save(out, &Gdiplus::CLSID_GdiplusPngEncoder);
}

void Mask(const std::string& bytes, bool oneBit) {
  const std::string& panel = oneBit ? oneBitPanel : grayPanel;
  std::string masked;
  try {
    masked = ApplyMaskToPanel(panel, bytes);
  } catch (HRESULT hr) {
    FUZZ_CHECK(FAILED(hr));
    return;
  }
  if (masked.empty()) return;
  const masktest::BlackRows rows = masktest::Black(masked);
  FUZZ_CHECK(rows.size() == 24 && rows[0].size() == 40);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  Gdiplus::GdiplusStartupInput startup;
  ULONG_PTR token = 0;
  FUZZ_CHECK(Gdiplus::GdiplusStartup(&token, &startup, nullptr) == Gdiplus::Ok);
  // A 40 x 24 black panel with a white frame, in both depths.
  masktest::BlackRows black(24, std::vector<bool>(40, true));
  std::vector<std::vector<BYTE>> gray(24, std::vector<BYTE>(40, 0));
  for (std::size_t y = 0; y < 24; ++y)
    for (std::size_t x = 0; x < 40; ++x)
      if (x < 2 || y < 2 || x >= 38 || y >= 22) black[y][x] = false, gray[y][x] = 255;
  oneBitPanel = masktest::OneBitPng(black);
  grayPanel = masktest::GrayPng(gray);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t pick = input.Byte();
  const std::string bytes(input.Rest());
  if (ClaimedPixels(bytes) > kFuzzPixels) return 0;
  switch ((pick & 0x0F) % 3) {
    case 0: WicDecoder(bytes); break;
    case 1: GdiplusBitmap(bytes); break;
    default: Mask(bytes, pick & 0x10); break;
  }
  return 0;
}
