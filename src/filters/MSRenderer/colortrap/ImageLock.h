// Pixel access of the colour-trap engine: a GDI+ bitmap's bits locked once, pixels read and
// written by row and column through precomputed row and column offsets, a row walked pixel by
// pixel for up to three listeners, and the bitmap encoded as PNG.
//
// Colours travel by value as 32-bit ARGB (Gdiplus::Color). A 24-bit bitmap reads with alpha 255
// and drops the alpha it is given; a 32-bit one keeps it. Every pixel format that is not 4 bytes
// per pixel is taken as 3 bytes per pixel (the engine's sources are 24- or 32-bit; the trap
// application converts any other source first).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/gdiplus.h"

// A listener of the source walk: the colour of a pixel, its row and its column.
using PixelListener = std::function<void(Gdiplus::Color, int, int)>;

class IImageLock {
 public:
  virtual UINT GetWidth() const = 0;
  virtual UINT GetHeight() const = 0;
  // Bytes per scan line of the locked bits; 0 before LockBits.
  virtual INT GetStride() const = 0;
  virtual void LockBits() = 0;
  // Encodes the bitmap as PNG into the stream, then releases the reference it was given.
  virtual void SavePngToStream(IStream* stream) = 0;
  virtual void SavePngToFile(const std::u16string& path) = 0;
  // Rotates or flips the bitmap in place and returns its PNG bytes; the lock ends.
  virtual std::vector<BYTE> RotateFlipToPng(Gdiplus::RotateFlipType type) = 0;
  // No bounds check (the source processor checks).
  virtual Gdiplus::Color GetPixel(int row, int column) const = 0;
  // Throws std::runtime_error("Listener count over capacity.") for a fourth listener.
  virtual void AddRowListener(const PixelListener& listener) = 0;
  // Calls every listener, in the order of registration, for every pixel of the row.
  virtual void ProcessRow(int row) = 0;
  virtual void SetPixel(Gdiplus::Color color, int row, int column) = 0;
  // The byte at the pixel's offset (8-bit pixels).
  virtual void SetByte(BYTE value, int row, int column) = 0;

 protected:
  ~IImageLock() = default;
};

class ImageLock final : public IImageLock {
 public:
  // Mode 1 read, 2 write (Gdiplus::ImageLockMode); locks at once when `lockNow` is set.
  ImageLock(std::shared_ptr<Gdiplus::Bitmap> bitmap, Gdiplus::ImageLockMode mode, bool lockNow);
  ~ImageLock();
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;

  UINT GetWidth() const override { return width; }
  UINT GetHeight() const override { return height; }
  INT GetStride() const override { return locked ? data.Stride : 0; }
  // Nothing when already locked. A bitmap with pixels that cannot be locked throws
  // std::runtime_error; one without pixels (not decoded) stays unlocked, as it has nothing to read.
  void LockBits() override;
  void SavePngToStream(IStream* stream) override;
  void SavePngToFile(const std::u16string& path) override;
  std::vector<BYTE> RotateFlipToPng(Gdiplus::RotateFlipType type) override;
  Gdiplus::Color GetPixel(int row, int column) const override {
    return reader(scan0 + rowOffsets[row] + columnOffsets[column]);
  }
  void AddRowListener(const PixelListener& listener) override;
  void ProcessRow(int row) override;
  void SetPixel(Gdiplus::Color color, int row, int column) override {
    writer(scan0 + rowOffsets[row] + columnOffsets[column], color);
  }
  void SetByte(BYTE value, int row, int column) override { scan0[rowOffsets[row] + columnOffsets[column]] = value; }

  // The first call ends the lock (the bits are given back); later calls do nothing.
  void Unlock();
  bool IsLocked() const { return locked; }

 private:
  using Reader = Gdiplus::Color (*)(const BYTE*);
  using Writer = void (*)(BYTE*, Gdiplus::Color);

  std::shared_ptr<Gdiplus::Bitmap> bitmap;
  UINT width = 0;
  UINT height = 0;
  Gdiplus::ImageLockMode mode;
  Gdiplus::PixelFormat format = 0;
  Gdiplus::BitmapData data{};
  BYTE* scan0 = nullptr;
  UINT bytesPerPixel = 3;
  UINT rowBytes = 0;
  bool locked = false;
  bool ended = false;
  Reader reader;
  Writer writer;
  std::vector<INT> rowOffsets;
  std::vector<INT> columnOffsets;
  std::vector<PixelListener> listeners;
};

// The PNG bytes of a bitmap: `save` encodes it into a growable memory stream (keeping the
// reference it is given: one that releases it, such as SavePngToStream, takes a reference of its
// own first), and the bytes are read back. Empty when the stream cannot be made or nothing was
// encoded.
std::vector<BYTE> BitmapPngBytes(const std::function<void(IStream*)>& save);
