// The shared base of the layer's image sources: an object that answers IWICBitmapSource from a
// PixelImage, once it has one.
#pragma once

#include <memory>

#include "com/ComObject.h"
#include "imaging/PixelImage.h"

namespace imaging {

// Palette colours of an image into a palette object (WINCODEC_ERR_PALETTEUNAVAILABLE without).
HRESULT CopyPaletteTo(const PixelImage& image, IWICPalette* palette);
// The colours of a palette object (none for null).
HRESULT PaletteColors(IWICPalette* palette, std::vector<WICColor>& colors);

// What every image source of this layer is besides its interface: the holder of its image, which
// the layer's own converters, scalers, rotators, encoders and bitmaps read in place instead of
// copying it out through CopyPixels.
class ImageHolder {
 public:
  // The image as it is now (null before initialisation); it stays valid and unchanged while the
  // holder lives, whatever the holder's owner does next (a bitmap changes a copy of its own).
  virtual std::shared_ptr<PixelImage> ShareImage() { return image_; }

 protected:
  virtual ~ImageHolder() = default;
  std::shared_ptr<PixelImage> image_;  // null until initialised
};

// A bitmap over the image of another source, sharing it until the bitmap is first changed.
HRESULT CreateBitmapSharing(std::shared_ptr<PixelImage> image, IWICBitmap** bitmap);

// The image of a source of this layer, shared (null for a source of another implementation or
// one not initialised).
std::shared_ptr<PixelImage> SharedImageOf(IWICBitmapSource* source);

template <class Interface>
class ImageSource : public com::ComObject<Interface, IWICBitmapSource>, public ImageHolder {
 public:
  STDMETHODIMP GetSize(UINT* width, UINT* height) override {
    if (!width || !height) return E_INVALIDARG;
    if (!image_) return WINCODEC_ERR_NOTINITIALIZED;
    *width = image_->width;
    *height = image_->height;
    return S_OK;
  }
  STDMETHODIMP GetPixelFormat(WICPixelFormatGUID* format) override {
    if (!format) return E_INVALIDARG;
    if (!image_) return WINCODEC_ERR_NOTINITIALIZED;
    *format = image_->format;
    return S_OK;
  }
  STDMETHODIMP GetResolution(double* dpiX, double* dpiY) override {
    if (!dpiX || !dpiY) return E_INVALIDARG;
    if (!image_) return WINCODEC_ERR_NOTINITIALIZED;
    *dpiX = image_->dpiX;
    *dpiY = image_->dpiY;
    return S_OK;
  }
  STDMETHODIMP CopyPalette(IWICPalette* palette) override {
    if (!image_) return WINCODEC_ERR_NOTINITIALIZED;
    return CopyPaletteTo(*image_, palette);
  }
  STDMETHODIMP CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
    if (!image_) return WINCODEC_ERR_NOTINITIALIZED;
    return CopyImagePixels(*image_, rect, stride, bufferSize, buffer);
  }
};

}  // namespace imaging
