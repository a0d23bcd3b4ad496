// The renderer's two GDI+ steps on panel PNG bytes: the job's colour adjustment of the colour
// (YMC) image, and the dithered panel's sharpened, tone-mapped, error-diffused black-and-white
// image; with the stream, encoding and error-diffusion helpers they use.
//
// Stream and WIC failures are traced at error level and thrown as their HRESULT; GDI+ failures
// inside the pixel operations are traced and leave the image as it is.
#pragma once

#include <vector>

#include "com/ComPtr.h"
#include "common/coloradjustment/ColorAdjustmentSettings.h"
#include "imaging/gdiplus.h"
#include "imaging/wincodec.h"

// The adjusted PNG (24-bit, stamped with the resolution): brightness and the channels shift red,
// green and blue by 3 (brightness + channel); contrast scales by 2 contrast + 100 percent. All
// five 0: a copy of the bytes, not decoded. When no adjusted image can be made, a copy of the
// bytes, with an error trace. The caller's bytes are replaced by the result.
std::vector<BYTE> AdjustColorPng(std::vector<BYTE>& png, const ColorAdjustmentSettings& adjustment, LONG dpiX,
                                 LONG dpiY);

// A 1-bpp black-and-white PNG at 300 x 300 DPI: sharpened, gray, tone-mapped, error-diffused.
std::vector<BYTE> DitherColorPng(const std::vector<BYTE>& png);

// A stream over a copy of the bytes (the vector is emptied), positioned at its end.
CComPtr<IStream> CreateStreamFromBytes(std::vector<BYTE>& bytes);

// The bitmap as a PNG file (GDI+ PNG encoder) into the vector; a failure to encode throws E_FAIL.
void EncodeBitmapAsPng(Gdiplus::Bitmap* bitmap, std::vector<BYTE>& png);

// Decodes the PNG bytes with an imaging factory of its own and error-diffuses them to 1 bpp.
CComPtr<IWICBitmap> DitherPngTo1bpp(const std::vector<BYTE>& png);

// Floyd-Steinberg error diffusion to 1-bpp indexed with the fixed black-and-white palette; takes
// over the caller's reference to the bitmap. A format the converter cannot take throws
// WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT.
CComPtr<IWICBitmap> ErrorDiffuseTo1bpp(CComPtr<IWICBitmap> bitmap, IWICImagingFactory* factory);
