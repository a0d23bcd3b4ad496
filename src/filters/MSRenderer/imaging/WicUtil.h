// The renderer's imaging operations on WIC bitmaps: rotate, scale, change pixel format,
// threshold, paint the K-prevention rectangle, merge two gray images, and PNG bytes to and from
// bitmaps. `WicUtil` holds a COM apartment scope and an imaging factory for one rendering step;
// the free functions make their own factory where they need one.
//
// Failures: the members and ColorExtractBlackWhite, ExtractUvGray and MergeGrayMinimum trace a
// failed call at error level and throw its HRESULT (a plain 32-bit value); pixel-format, size
// and resolution mismatches throw E_INVALIDARG, missing images E_POINTER.
// Convert32bppPArgbTo1bpp and Threshold8bppGray throw std::runtime_error through
// ThrowIfFailedWithMessage with the failing step's message.
//
// Gray levels of colour pixels: ConvertTo8bppGray uses the imaging layer's ITU-R BT.601 integer
// weights; Convert32bppPArgbTo1bpp uses its own (19 R + 37 G + 8 B + 32) / 64.
// A bitmap rotated by 90 or 270 degrees has its resolution swapped along with its axes, so a page
// rasterised at (dpiX, dpiY) and turned matches a panel rendered upright at (dpiY, dpiX).
#pragma once

#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "common/system/CoInitializeGuard.h"
#include "imaging/wincodec.h"

// The K-prevention rectangle: millimetres from the image's top-left corner.
struct KPreventionRectangle {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// The rectangle in pixels at a bitmap's resolution: each edge round(dpi * mm / 25.4), with 25.4
// taken in single precision and halves rounded away from zero; off when right or bottom is 0.
struct KPreventionPixels {
  long left = 0, top = 0, right = 0, bottom = 0;
  bool On() const { return right != 0 && bottom != 0; }
  // Strictly between the edges (the caller chooses whether it counts from 0 or 1).
  bool Inside(long column, long row) const { return column > left && column < right && row > top && row < bottom; }
};
KPreventionPixels KPreventionToPixels(const KPreventionRectangle& rectangle, double dpiX, double dpiY);

class WicUtil {
 public:
  // Enters the apartment and creates the factory (a failure is traced and thrown).
  WicUtil();
  WicUtil(const WicUtil&) = delete;
  WicUtil& operator=(const WicUtil&) = delete;

  IWICImagingFactory* Factory() const { return factory; }

  // Clockwise by 0, 90, 180 or 270 degrees; any other value is traced and taken as 0.
  CComPtr<IWICBitmap> Rotate(IWICBitmap* bitmap, USHORT rotation);
  // Nearest-neighbour scaling to the size.
  CComPtr<IWICBitmap> Resize(IWICBitmap* bitmap, UINT width, UINT height);
  // The bitmap as a PNG file (its size, resolution and pixel format).
  std::vector<BYTE> WicBitmapToPngBytes(IWICBitmap* bitmap);
  // Decodes PNG bytes (the vector is emptied) into a new bitmap.
  CComPtr<IWICBitmap> PngBytesToWicBitmap(std::vector<BYTE>& bytes);
  // These take over the caller's reference to the input and release it.
  CComPtr<IWICBitmap> ConvertTo1bpp(CComPtr<IWICBitmap> bitmap);
  CComPtr<IWICBitmap> ConvertTo8bppGray(CComPtr<IWICBitmap> bitmap);
  // 32-bpp premultiplied BGRA composed over white into 24-bpp RGB rows of width * 3 bytes, white
  // inside the rectangle (rows and columns counted from 1).
  CComPtr<IWICBitmap> Convert32bppTo24bppRGB(CComPtr<IWICBitmap> bitmap, const KPreventionRectangle& rectangle);
  // Per pixel the darker of two 8-bpp gray images of the same size and resolution.
  CComPtr<IWICBitmap> MergeGrayMinimum(IWICBitmap* a, IWICBitmap* b);

 private:
  CoInitializeGuard apartment;
  CComPtr<IWICImagingFactory> factory;
};

// In place on an 8-bpp gray bitmap: 0 for a value at or below the threshold, else 255.
CComPtr<IWICBitmap> ColorExtractBlackWhite(IWICBitmap* bitmap, INT threshold);
// In place on an 8-bpp gray bitmap: 0 for the value 217, else 255.
CComPtr<IWICBitmap> ExtractUvGray(IWICBitmap* bitmap);

GUID QueryPixelFormat(IUnknown* source);
bool Is8bppGray(IUnknown* bitmap);
bool Is8bppIndexed(IUnknown* bitmap);

// 32-bpp in, 1-bpp indexed out (rows padded to four bytes, fixed black-and-white palette): black
// where the gray is at or below the threshold outside the rectangle (counted from 0).
CComPtr<IWICBitmap> Convert32bppPArgbTo1bpp(IWICBitmap* bitmap, BYTE threshold, const KPreventionRectangle& rectangle);
// 8-bpp gray in and out (rows padded to four bytes): inside the rectangle the value is kept,
// elsewhere 255 above the threshold and 0 at or below it.
CComPtr<IWICBitmap> Threshold8bppGray(IWICBitmap* bitmap, BYTE threshold, const KPreventionRectangle& rectangle);

// Throws std::runtime_error("<message>: HRESULT = 0x<8 lower-case hex digits>") for a failure
// code; a success code (S_OK, S_FALSE, ...) returns.
void ThrowIfFailedWithMessage(HRESULT status, const std::string& message);
