// The trap source cut into blocks of rows: bounds-checked pixel viewing for the trap search
// (outside the image every pixel is opaque white), the layers registered as listeners of the
// source walk, and one row block processed on request. Blocks are the items of the parallel
// pass: each reads any source row and, through the listeners, writes only its own rows.
#pragma once

#include <memory>

#include "filters/MSRenderer/colortrap/ImageLockFactory.h"

class IPixelViewer {
 public:
  virtual Gdiplus::Color GetPixel(int row, int column) const = 0;

 protected:
  ~IPixelViewer() = default;
};

class ISourceImageProcessor : public IPixelViewer {
 public:
  virtual void Lock() = 0;
  virtual int GetRowBlockSize() const = 0;
  virtual int GetRowBlockCount() const = 0;
  virtual void AddPixelListener(const PixelListener& listener) = 0;
  // Throws std::runtime_error("Source image is not locked.") before Lock.
  virtual void ProcessRowBlock(int index) = 0;

 protected:
  ~ISourceImageProcessor() = default;
};

class SourceImageProcessor final : public ISourceImageProcessor {
 public:
  // The block size must be at least 1 (the trap settings keep it at 100 to 2000).
  SourceImageProcessor(const std::shared_ptr<IImageLockFactory>& factory, int rowBlockSize);

  Gdiplus::Color GetPixel(int row, int column) const override {
    if (row < 0 || row >= height || column < 0 || column >= width) return Gdiplus::Color(0xFFFFFFFF);
    return source->GetPixel(row, column);
  }
  void Lock() override;
  int GetRowBlockSize() const override { return rowBlockSize; }
  int GetRowBlockCount() const override { return rowBlockCount; }
  void AddPixelListener(const PixelListener& listener) override { source->AddRowListener(listener); }
  void ProcessRowBlock(int index) override;

 private:
  int rowBlockCount = 0;
  int rowBlockSize = 1;
  std::shared_ptr<IImageLock> source;
  int width = 0;
  int height = 0;
  bool locked = false;
};
