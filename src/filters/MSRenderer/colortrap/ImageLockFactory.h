// The locks of one trap run: the source image's read lock, and for each output layer a new
// bitmap of the source's size with a write lock (the colour layer in the source's pixel format,
// the monochrome layer 8-bit indexed with a gray ramp), both with the source's resolution and
// ICC profile.
#pragma once

#include <memory>

#include "filters/MSRenderer/colortrap/ImageLock.h"

enum TrapLayerKind { kColorLayer = 0, kMonochromeLayer = 1 };

class IImageLockFactory {
 public:
  virtual std::shared_ptr<IImageLock> CreateSourceLock() = 0;
  virtual std::shared_ptr<IImageLock> CreateLayerLock(int kind) = 0;
  virtual ~IImageLockFactory() = default;
};

class ImageLockFactory final : public IImageLockFactory {
 public:
  explicit ImageLockFactory(std::shared_ptr<Gdiplus::Bitmap> source) : source(std::move(source)) {}

  // Read lock, not yet locked.
  std::shared_ptr<IImageLock> CreateSourceLock() override;
  // Write lock on a new bitmap, locked at once.
  std::shared_ptr<IImageLock> CreateLayerLock(int kind) override;

 private:
  std::shared_ptr<Gdiplus::Bitmap> source;
};
