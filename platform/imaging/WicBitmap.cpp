// Palettes, colour contexts, bitmaps with their locks, and the read-only image sources.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "imaging/WicObjects.h"

namespace imaging {

namespace {

// Palettes, colour profiles and bitmaps are kept here as COM objects, with helper functions at the
// end that let other code create them and reach their data. A Bitmap holds its pixels through a
// shared pointer and copies them only when it is about to change them while someone else still
// holds the image. Pixel access goes through Bitmap::Lock, which counts readers and one writer
// under a mutex and returns a BitmapLock; destroying that object gives the count back.
// SharedImageOf is the way by which a source's image is taken without copying.
class Palette final : public com::ComObject<IWICPalette> {
 public:
  STDMETHODIMP InitializePredefined(WICBitmapPaletteType type, BOOL addTransparent) override {
    switch (type) {
      case WICBitmapPaletteTypeFixedBW: colors_ = FixedBlackWhitePalette(); break;
      case WICBitmapPaletteTypeFixedGray256: colors_ = FixedGray256Palette(); break;
      case WICBitmapPaletteTypeFixedGray4:
      case WICBitmapPaletteTypeFixedGray16: {
        const UINT n = type == WICBitmapPaletteTypeFixedGray4 ? 4 : 16;
        colors_.clear();
        for (UINT i = 0; i < n; ++i) {
          // Spreads the greys evenly from 0 to 255: four levels give 0, 85, 170 and 255, and
          // sixteen go up in steps of 17.
          const UINT v = i * 255 / (n - 1);
          colors_.push_back(0xFF000000u | (v << 16) | (v << 8) | v);
        }
        break;
      }
      // An unsupported type leaves the previous colours and type as they were.
      default: return E_INVALIDARG;
    }
    // The added entry has alpha 0, so sixteen greys become 17 entries. A palette that already has
    // 256 entries gets none, as a byte index could not reach it.
    if (addTransparent && colors_.size() < 256) colors_.push_back(0);
    type_ = type;
    return S_OK;
  }
  STDMETHODIMP InitializeCustom(const WICColor* colors, UINT count) override {
    // A null pointer is accepted together with a count of 0 and gives an empty palette.
    if ((!colors && count) || count > 256) return E_INVALIDARG;
    colors_.assign(colors, colors + count);
    type_ = WICBitmapPaletteTypeCustom;
    return S_OK;
  }
  // Reads the other palette through its interface alone, so it need not be a Palette of this
  // layer. Nothing is stored until both colour calls have succeeded.
  STDMETHODIMP InitializeFromPalette(IWICPalette* other) override {
    if (!other) return E_INVALIDARG;
    UINT count = 0;
    HRESULT hr = other->GetColorCount(&count);
    if (FAILED(hr)) return hr;
    std::vector<WICColor> colors(count);
    hr = other->GetColors(count, colors.data(), &count);
    if (FAILED(hr)) return hr;
    // Stays in force if GetType fails, since its result is not checked.
    WICBitmapPaletteType type = WICBitmapPaletteTypeCustom;
    other->GetType(&type);
    // GetColors wrote the number it delivered back into count, so only those entries are taken.
    colors_.assign(colors.begin(), colors.begin() + count);
    type_ = type;
    return S_OK;
  }
  STDMETHODIMP GetType(WICBitmapPaletteType* type) override {
    if (!type) return E_INVALIDARG;
    *type = type_;
    return S_OK;
  }
  STDMETHODIMP GetColorCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = static_cast<UINT>(colors_.size());
    return S_OK;
  }
  // The value returned in actual is the number copied, not the palette's size: asking for 0
  // colours yields 0. Callers learn the size from GetColorCount.
  STDMETHODIMP GetColors(UINT count, WICColor* colors, UINT* actual) override {
    if (!actual || (!colors && count)) return E_INVALIDARG;
    *actual = std::min<UINT>(count, static_cast<UINT>(colors_.size()));
    std::copy(colors_.begin(), colors_.begin() + *actual, colors);
    return S_OK;
  }
  STDMETHODIMP IsBlackWhite(BOOL* result) override {
    if (!result) return E_INVALIDARG;
    *result = colors_.size() == 2 && ((colors_[0] | colors_[1]) & 0x00FFFFFF) == 0x00FFFFFF &&
              ((colors_[0] & colors_[1]) & 0x00FFFFFF) == 0;
    return S_OK;
  }
  // Compares the three colour bytes of each entry and ignores alpha, so the transparent entry 0
  // counts as grey. An empty palette gives true.
  STDMETHODIMP IsGrayscale(BOOL* result) override {
    if (!result) return E_INVALIDARG;
    *result = std::all_of(colors_.begin(), colors_.end(),
                          [](WICColor c) { return BYTE(c) == BYTE(c >> 8) && BYTE(c) == BYTE(c >> 16); });
    return S_OK;
  }
  STDMETHODIMP HasAlpha(BOOL* result) override {
    if (!result) return E_INVALIDARG;
    *result = std::any_of(colors_.begin(), colors_.end(), [](WICColor c) { return (c >> 24) != 0xFF; });
    return S_OK;
  }

 private:
  // Each entry is 0xAARRGGBB.
  std::vector<WICColor> colors_;
  WICBitmapPaletteType type_ = WICBitmapPaletteTypeCustom;
};

// Can be filled once; a second InitializeFromMemory is refused, so the profile stays fixed from
// then on.
class ColorContext final : public com::ComObject<IWICColorContext> {
 public:
  STDMETHODIMP InitializeFromMemory(const BYTE* buffer, UINT size) override {
    if (!buffer || !size) return E_INVALIDARG;
    if (type_ != WICColorContextUninitialized) return WINCODEC_ERR_WRONGSTATE;
    bytes_.assign(buffer, buffer + size);
    type_ = WICColorContextProfile;
    return S_OK;
  }
  STDMETHODIMP GetType(WICColorContextType* type) override {
    if (!type) return E_INVALIDARG;
    *type = type_;
    return S_OK;
  }
  // Made for two calls: a null buffer with size 0 asks for the length, a second call fetches the
  // bytes. The length is set before the buffer is checked, so a caller whose buffer was too small
  // still learns what is needed.
  STDMETHODIMP GetProfileBytes(UINT size, BYTE* buffer, UINT* actual) override {
    if (!actual || (!buffer && size)) return E_INVALIDARG;
    if (type_ != WICColorContextProfile) return WINCODEC_ERR_NOTINITIALIZED;
    *actual = static_cast<UINT>(bytes_.size());
    if (buffer) {
      if (size < bytes_.size()) return WINCODEC_ERR_INSUFFICIENTBUFFER;
      std::copy(bytes_.begin(), bytes_.end(), buffer);
    }
    return S_OK;
  }

 private:
  std::vector<BYTE> bytes_;
  WICColorContextType type_ = WICColorContextUninitialized;
};

class Bitmap;

// Stands for a count that Bitmap::Lock has already taken, and gives it back when destroyed. The
// reference it holds keeps the bitmap alive, even if the caller releases the bitmap first.
class BitmapLock final : public com::ComObject<IWICBitmapLock> {
 public:
  BitmapLock(Bitmap* bitmap, const WICRect& rect, bool write);
  ~BitmapLock() override;
  STDMETHODIMP GetSize(UINT* width, UINT* height) override {
    if (!width || !height) return E_INVALIDARG;
    *width = static_cast<UINT>(rect_.Width);
    *height = static_cast<UINT>(rect_.Height);
    return S_OK;
  }
  STDMETHODIMP GetStride(UINT* stride) override;
  STDMETHODIMP GetDataPointer(UINT* size, WICInProcPointer* data) override;
  STDMETHODIMP GetPixelFormat(WICPixelFormatGUID* format) override;

 private:
  Bitmap* bitmap_;
  // Already checked by Bitmap::Lock to be non-empty and inside the image, which the address
  // arithmetic below relies on.
  WICRect rect_;
  bool write_;
};

class Bitmap final : public ImageSource<IWICBitmap> {
 public:
  explicit Bitmap(PixelImage image) { image_ = std::make_shared<PixelImage>(std::move(image)); }
  // Shares the image of another source until the bitmap is first changed.
  explicit Bitmap(std::shared_ptr<PixelImage> image) { image_ = std::move(image); }

  std::shared_ptr<PixelImage> ShareImage() override {
    std::lock_guard<std::mutex> guard(lockState_);
    // Pixels being written through a lock are no state to share.
    if (writeLocked_) return std::make_shared<PixelImage>(*image_);
    return image_;
  }

  // Allows several readers or one writer. Asking for read and write together counts as a write
  // lock.
  STDMETHODIMP Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) override {
    if (!lock) return E_INVALIDARG;
    *lock = nullptr;
    const bool write = flags & WICBitmapLockWrite;
    if (!(flags & (WICBitmapLockRead | WICBitmapLockWrite)) || (flags & ~DWORD(3))) return E_INVALIDARG;
    const WICRect all{0, 0, static_cast<INT>(image_->width), static_cast<INT>(image_->height)};
    const WICRect r = rect ? *rect : all;
    // With the signs checked first, the sums are unsigned and cannot wrap. In an image 10 wide, X
    // 8 with Width 2 is accepted, while Width 3 reaches 11 and is refused.
    if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || static_cast<UINT>(r.X) + r.Width > image_->width ||
        static_cast<UINT>(r.Y) + r.Height > image_->height)
      return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> guard(lockState_);
      if (writeLocked_ || (write && readLocks_)) return WINCODEC_ERR_ALREADYLOCKED;
      if (write) {
        // Must come before any pointer is handed out, or writes would show up in the other sources
        // that share the image. It also comes before writeLocked_ is set, so running out of memory
        // leaves no lock behind.
        const HRESULT hr = OwnImage();
        if (FAILED(hr)) return hr;
        writeLocked_ = true;
      } else {
        ++readLocks_;
      }
    }
    *lock = new BitmapLock(this, r, write);
    return S_OK;
  }
  STDMETHODIMP SetPalette(IWICPalette* palette) override {
    if (!palette) return E_INVALIDARG;
    UINT count = 0;
    HRESULT hr = palette->GetColorCount(&count);
    if (FAILED(hr)) return hr;
    // The colours are fetched before the mutex is taken, so no call into the caller's palette runs
    // while it is held.
    std::vector<WICColor> colors(count);
    hr = palette->GetColors(count, colors.data(), &count);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(lockState_);
    if (FAILED(hr = OwnImage())) return hr;
    image_->palette.assign(colors.begin(), colors.begin() + count);
    image_->hasPalette = true;
    return S_OK;
  }
  STDMETHODIMP SetResolution(double dpiX, double dpiY) override {
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(dpiX > 0) || !(dpiY > 0)) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lockState_);
    if (const HRESULT hr = OwnImage(); FAILED(hr)) return hr;
    image_->dpiX = dpiX;
    image_->dpiY = dpiY;
    return S_OK;
  }

 private:
  friend class BitmapLock;
  // Before a change: an image still shared with another source becomes the bitmap's own copy.
  HRESULT OwnImage() {
    // Callers hold lockState_. If the copy fails, image_ still points to the shared image,
    // unchanged.
    if (image_.use_count() <= 1) return S_OK;
    try {
      image_ = std::make_shared<PixelImage>(*image_);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  void Unlock(bool write) {
    std::lock_guard<std::mutex> guard(lockState_);
    if (write)
      writeLocked_ = false;
    else
      --readLocks_;
  }
  std::mutex lockState_;
  // Never above zero while writeLocked_ is set, as Lock refuses either kind when the other is
  // held.
  int readLocks_ = 0;
  bool writeLocked_ = false;
};

BitmapLock::BitmapLock(Bitmap* bitmap, const WICRect& rect, bool write) : bitmap_(bitmap), rect_(rect), write_(write) {
  bitmap_->AddRef();
}

BitmapLock::~BitmapLock() {
  // Unlock has to come first, because Release may destroy the bitmap.
  bitmap_->Unlock(write_);
  bitmap_->Release();
}

// This is the stride of the whole image, not of the locked rectangle; it is the step from one row
// to the next from the data pointer.
STDMETHODIMP BitmapLock::GetStride(UINT* stride) {
  if (!stride) return E_INVALIDARG;
  *stride = bitmap_->image_->stride;
  return S_OK;
}

STDMETHODIMP BitmapLock::GetDataPointer(UINT* size, WICInProcPointer* data) {
  if (!size || !data) return E_INVALIDARG;
  PixelImage& image = *bitmap_->image_;
  // For pixels smaller than a byte this rounds down to the byte that holds the first one: at 1 bit
  // per pixel, X 10 starts in byte 1.
  const size_t first =
      static_cast<size_t>(rect_.Y) * image.stride + static_cast<size_t>(rect_.X) * BitsPerPixel(image.format) / 8;
  // The size ends with the last pixel of the last row, not a full stride. With 32-bit pixels,
  // stride 40 and a rectangle at X 2, Y 1 of 3 by 2, first is 48, end is 80 + 20 = 100 and the
  // size is 52.
  const size_t end = static_cast<size_t>(rect_.Y + rect_.Height - 1) * image.stride +
                     TightStride(static_cast<UINT>(rect_.X + rect_.Width), BitsPerPixel(image.format));
  *data = image.pixels.data() + first;
  *size = static_cast<UINT>(end - first);
  return S_OK;
}

STDMETHODIMP BitmapLock::GetPixelFormat(WICPixelFormatGUID* format) {
  if (!format) return E_INVALIDARG;
  *format = bitmap_->image_->format;
  return S_OK;
}

}  // namespace

HRESULT CopyPaletteTo(const PixelImage& image, IWICPalette* palette) {
  if (!palette) return E_INVALIDARG;
  // A palette set on an image whose format is not indexed is kept in the image but not reported
  // here.
  if (!IsIndexedFormat(image.format) || !image.hasPalette) return WINCODEC_ERR_PALETTEUNAVAILABLE;
  return palette->InitializeCustom(image.palette.data(), static_cast<UINT>(image.palette.size()));
}

// A null palette is no error and gives no colours, so callers can pass an optional palette
// straight on. After a failure the list is empty as well.
HRESULT PaletteColors(IWICPalette* palette, std::vector<WICColor>& colors) {
  colors.clear();
  if (!palette) return S_OK;
  UINT count = 0;
  HRESULT hr = palette->GetColorCount(&count);
  if (FAILED(hr)) return hr;
  colors.resize(count);
  hr = palette->GetColors(count, colors.data(), &count);
  colors.resize(SUCCEEDED(hr) ? count : 0);
  return hr;
}

HRESULT CreatePaletteObject(IWICPalette** palette) {
  if (!palette) return E_INVALIDARG;
  *palette = new Palette();
  return S_OK;
}

HRESULT CreateColorContextObject(IWICColorContext** context) {
  if (!context) return E_INVALIDARG;
  *context = new ColorContext();
  return S_OK;
}

HRESULT CreateBitmapObject(PixelImage image, IWICBitmap** bitmap) {
  if (!bitmap) return E_INVALIDARG;
  *bitmap = new Bitmap(std::move(image));
  return S_OK;
}

// Takes a share of the image rather than a copy; the bitmap makes its own before its first change.
HRESULT CreateBitmapSharing(std::shared_ptr<PixelImage> image, IWICBitmap** bitmap) {
  if (!bitmap || !image) return E_INVALIDARG;
  *bitmap = new Bitmap(std::move(image));
  return S_OK;
}

std::shared_ptr<PixelImage> SharedImageOf(IWICBitmapSource* source) {
  // Casts sideways from the COM interface to the layer's own base. A source without that base
  // gives null, which tells the caller to read the pixels out instead.
  auto* holder = dynamic_cast<ImageHolder*>(source);
  return holder ? holder->ShareImage() : nullptr;
}

}  // namespace imaging
