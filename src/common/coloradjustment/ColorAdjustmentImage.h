// The preview picture of the colour-adjustment page: the sample card of bitmap resource 180 of
// the module this code is linked into, drawn into a screen-compatible bitmap, shifted and scaled
// channel by channel, and handed out as a new bitmap.
#pragma once

#include <cstddef>

#include "imaging/gdiplus.h"
#include "imaging/wingdi.h"

// The bitmap resource of the preview picture.
inline constexpr int kColorAdjustmentPreviewBitmap = 180;

// The two pixel operations over 32-bit pixels (blue, green, red, fourth byte). A pixel whose
// three colour channels are all above 250 stays as it is; every other pixel has its channels
// changed, clamped to 0..255, and its fourth byte set to 0.
// AdjustRgbPixels adds the offsets to red, green and blue.
void AdjustRgbPixels(BYTE* pixels, std::size_t count, LONG red, LONG green, LONG blue);
// AdjustContrastPixels makes each channel c (c - 128) * percent / 100 + 128 (truncating).
void AdjustContrastPixels(BYTE* pixels, std::size_t count, LONG percent);

class ColorAdjustmentImage {
 public:
  // Starts GDI+; there is no bitmap yet.
  ColorAdjustmentImage();
  // Deletes the bitmap and the context and shuts GDI+ down.
  virtual ~ColorAdjustmentImage();
  ColorAdjustmentImage(const ColorAdjustmentImage&) = delete;
  ColorAdjustmentImage& operator=(const ColorAdjustmentImage&) = delete;

  // Loads the preview picture into a new bitmap (replacing an earlier one); false, with nothing
  // loaded, when the resource or GDI fails.
  bool LoadPreviewBitmap();
  // Shift the bitmap's channels; a bitmap that cannot be read stays unchanged.
  void AdjustRgb(LONG red, LONG green, LONG blue);
  void AdjustContrast(LONG percent);
  // A new 24-bit copy of the adjusted picture as a bitmap owned by the caller; null on failure.
  HBITMAP CopyPreviewBitmap();

  LONG Width() const { return _width; }
  LONG Height() const { return _height; }

 protected:
  // Deletes the bitmap, the context and the GDI+ image.
  void ReleaseBitmap();
  // Reads the bitmap as bottom-up 32-bit pixels, applies the operation, writes it back.
  template <class Operation>
  void TransformPixels(Operation operation);

  Gdiplus::GdiplusStartupInput _startupInput;
  ULONG_PTR _startupToken = 0;
  HBITMAP _bitmap = nullptr;
  HDC _memoryDC = nullptr;
  HGDIOBJ _previousBitmap = nullptr;
  LONG _width = 0;
  LONG _height = 0;
  Gdiplus::Image* _image = nullptr;
};
