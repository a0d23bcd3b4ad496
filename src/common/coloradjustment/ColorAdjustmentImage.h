// The colour-adjustment image. In the user interface: the preview picture of the
// colour-adjustment page, the sample card of bitmap resource 180 of the module this code is linked
// into, drawn into a screen-compatible bitmap, shifted and scaled channel by channel, and handed
// out as a new bitmap. In the renderer: a panel PNG loaded into the device bitmap for the colour
// adjustment, or as a 32-bit ARGB GDI+ bitmap for the dither pipeline (sharpening by unsharp masks
// over an integer Gaussian blur, a gray colour matrix and a tone curve).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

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

// The dither pipeline's tone table: 0, 1, 2 -> 0; 253..255 -> 255; i in 3..252 ->
// 129 + (4 (i - 3) + 3) / 10.
const std::array<DWORD, 256>& DitherToneCurve();

class ColorAdjustmentImage {
 public:
  // Starts GDI+; there is no bitmap yet. Blur kernels up to 51 weights, tone table zeros,
  // resolution 300 x 300, the dither enhancement off.
  ColorAdjustmentImage();
  // The dither constructor: as above, then EnableDitherEnhancement(DitherToneCurve()).
  struct DitherEnhanced {};
  explicit ColorAdjustmentImage(DitherEnhanced);
  // Deletes the bitmap and the context, disposes of a GDI+ bitmap still held, frees the kernel
  // and shuts GDI+ down.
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

  // --- The renderer's operations ---

  // A new 24-bit RGB copy of the area of the source, owned by the caller; null on failure (the
  // source's status tells why).
  static Gdiplus::Bitmap* CloneBitmapArea(Gdiplus::Bitmap* source, INT x, INT y, INT width, INT height);
  // Decodes the PNG in the stream (from its position) and draws it into a new device bitmap of
  // its size (replacing an earlier one); failures are traced and leave no bitmap.
  void LoadPngIntoDeviceBitmap(IStream* stream);
  // Replaces the bytes with the device bitmap as a 24-bit PNG stamped with the resolution; false,
  // with the bytes unchanged, when no PNG could be made.
  bool SaveDeviceBitmapAsPng(std::vector<BYTE>& bytes, LONG dpiX, LONG dpiY);
  // Decodes the PNG in the stream (from its position) as the object's 32-bit ARGB GDI+ bitmap.
  void LoadPngAs32bppArgb(IStream* stream);
  // The GDI+ bitmap loaded last (null when none); TakeBitmap hands it over to the caller.
  Gdiplus::Bitmap* GdiplusBitmap() const { return _gdiplusBitmap; }
  Gdiplus::Bitmap* TakeBitmap();
  // Turns the dither enhancement on: first blur sigma 5 with amount 0.5, second blur sigma 8 with
  // amount 0.3, and the tone table.
  void EnableDitherEnhancement(const std::array<DWORD, 256>& toneTable);
  // Gray by the colour matrix 0.3 R + 0.59 G + 0.11 B (alpha kept), sharpened first when the
  // enhancement is on. Takes over the bitmap and returns the same one or a new one.
  Gdiplus::Bitmap* ToGrayscale(Gdiplus::Bitmap* bitmap);
  // Two unsharp masks; a new 32-bit ARGB bitmap (the input disposed of), or the input itself when
  // a sharpening step failed.
  Gdiplus::Bitmap* SharpenForDither(Gdiplus::Bitmap* bitmap, float firstSigma, float firstAmount, float secondSigma,
                                    float secondAmount);
  // New 24-bit RGB bitmaps, owned by the caller; null on failure. The source stays the caller's.
  Gdiplus::Bitmap* UnsharpMask(Gdiplus::Bitmap* source, float sigma, float amount);
  Gdiplus::Bitmap* GaussianBlur(Gdiplus::Bitmap* source, float sigma);
  Gdiplus::Bitmap* BlurPass(Gdiplus::Bitmap* source, bool horizontal);
  // In place: blue, green and red become the tone-table entry of the blue value; then the
  // resolution (300 x 300) is stamped.
  void ApplyToneCurve(Gdiplus::Bitmap* bitmap);

  // The blur kernel built last.
  const std::vector<INT>& Kernel() const { return _kernel; }
  INT KernelSum() const { return _kernelSum; }
  bool DitherEnhancementOn() const { return _ditherEnhancement; }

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

  UINT _maxKernelLength = 51;
  std::vector<INT> _kernel;  // _kernelLength weights
  INT _kernelSum = 0;
  UINT _kernelLength = 0;
  Gdiplus::Bitmap* _gdiplusBitmap = nullptr;
  std::array<DWORD, 256> _toneTable{};
  INT _resolutionX = 300;
  INT _resolutionY = 300;
  bool _ditherEnhancement = false;
  float _firstSigma = 0;
  float _firstAmount = 0;
  float _secondSigma = 0;
  float _secondAmount = 0;
};
