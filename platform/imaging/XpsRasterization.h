// The XPS rasterization service: draws an object-model page (xps/XpsObjectModel.h) into a
// 32-bpp premultiplied BGRA bitmap of the imaging component, through MuPDF.
//
// IXpsRasterizationFactory takes one DPI for both axes, IXpsRasterizationFactory2 a DPI pair, a
// pixel format (only 32BPP_PBGRA_UINT_SRGB) and a background (opaque or transparent white). Both
// factories are built-in classes (CLSID_XpsRasterizationFactory, CLSID_XpsRasterizationFactory2);
// the pipeline host offers them to the filters under "MS_IXpsRasterizationFactory" and
// "MS_IXpsRasterizationFactory2".
//
// RasterizeRect(x, y, w, h) gives a w x h bitmap of the page area starting at pixel (x, y), drawn
// at scale (dpiX / 72, dpiY / 72) with the rendering modes the rasterizer was made with
// (antialiasing level 8 for ANTIALIASED, 0 for ALIASED), the bitmap stamped with (dpiX, dpiY).
// SetMinimalLineWidth makes thinner strokes that width in pixels.
//
// Before drawing, the page is checked: a DPI that is not positive and finite, a page size that is
// not positive and finite, a rectangle that is empty or holds more than imaging::kMaxImagePixels,
// a Data, Clip or Figures geometry that breaks the abbreviated syntax (MuPDF reads some such texts
// without end: numbers after a close, a last command short of its numbers), an arc turned by no
// finite angle or by more than a million degrees (which MuPDF brings into 0..360 a turn at a
// time), an ImageSource, FontUri or dictionary Source that the page's resources lack, an image that does
// not decode or that cannot be drawn here (JPEG XR), and MuPDF's own warnings about resources all
// fail with an error trace that names the page, the part, the size and the DPI: E_INVALIDARG for
// sizes, DPI values and unsupported formats, HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for a missing
// resource, the decoder's error for an image that does not decode, WINCODEC_ERR_COMPONENTNOTFOUND
// for JPEG XR, E_FAIL for what MuPDF refuses or warns about.
//
// Fonts: MuPDF restores only font parts named ".odttf" (or ".ODTTF"), and with a key of its own
// that is not the GUID's. So every obfuscated font is restored here with its GUID's key, and a
// part named ".odttf" (obfuscated or plain) is then handed over in the form that MuPDF's own
// restoring turns into the plain font; a plain font is never damaged by MuPDF's XOR.
//
// Colour: this MuPDF is built without colour management. A raster image with a profile of its
// own (RGB or gray) is converted to sRGB with lcms2 before MuPDF draws it, and an image drawn
// through a ColorConvertedBitmap is drawn from a copy converted with the named profile (under a
// name of its own, that one reference pointed at it; the image's direct uses are unchanged).
// What stays unconverted: vector ContextColor (drawn from its channel values), images whose
// profile is neither RGB nor gray (CMYK), and profiles the decoders do not report.
//
// Text and graphics antialiasing are separate, but glyphs larger than MuPDF's glyph cache are
// drawn as paths, so they take the graphics level (large text in a mixed-mode page is aliased
// when the non-text mode is).
#pragma once

#include "com/ComBase.h"
#include "com/Unknwn.h"
#include "imaging/XpsRasterizationClasses.h"
#include "imaging/wincodec.h"
#include "xps/XpsObjectModel.h"

enum XPSRAS_RENDERING_MODE {
  XPSRAS_RENDERING_MODE_ANTIALIASED = 0,
  XPSRAS_RENDERING_MODE_ALIASED = 1,
};

enum XPSRAS_PIXEL_FORMAT {
  XPSRAS_PIXEL_FORMAT_32BPP_PBGRA_UINT_SRGB = 1,
  XPSRAS_PIXEL_FORMAT_64BPP_PRGBA_HALF_SCRGB = 2,
  XPSRAS_PIXEL_FORMAT_128BPP_PRGBA_FLOAT_SCRGB = 3,
};

enum XPSRAS_BACKGROUND_COLOR {
  XPSRAS_BACKGROUND_COLOR_TRANSPARENT = 0,
  XPSRAS_BACKGROUND_COLOR_OPAQUE = 1,
};

VLQ07_DECLARE_IID(IXpsRasterizerNotificationCallback, 0x9AB8FD0D, 0xCB94, 0x49C2, 0x9C, 0xB0, 0x97, 0xEC, 0x1D, 0x54,
                  0x69, 0xD2);
VLQ07_DECLARE_IID(IXpsRasterizer, 0x7567CFC8, 0xC156, 0x47A8, 0x9D, 0xAC, 0x11, 0xA2, 0xAE, 0x5B, 0xDD, 0x6B);
VLQ07_DECLARE_IID(IXpsRasterizationFactory, 0xE094808A, 0x24C6, 0x482B, 0xA3, 0xA7, 0xC2, 0x1A, 0xC9, 0xB5, 0x5F, 0x17);
VLQ07_DECLARE_IID(IXpsRasterizationFactory2, 0x9C16CE3E, 0x10F5, 0x41FD, 0x9D, 0xDC, 0x68, 0x26, 0x66, 0x9C, 0x2F,
                  0xF6);

struct IXpsRasterizerNotificationCallback : IUnknown {
  // A failure result stops the rasterisation with that result.
  STDMETHOD(Continue)() PURE;

 protected:
  ~IXpsRasterizerNotificationCallback() = default;
};

struct IXpsRasterizer : IUnknown {
  STDMETHOD(RasterizeRect)
  (INT x, INT y, INT width, INT height, IXpsRasterizerNotificationCallback* notificationCallback,
   IWICBitmap** bitmap) PURE;
  STDMETHOD(SetMinimalLineWidth)(INT width) PURE;

 protected:
  ~IXpsRasterizer() = default;
};

struct IXpsRasterizationFactory : IUnknown {
  STDMETHOD(CreateRasterizer)
  (IXpsOMPage* xpsPage, FLOAT DPI, XPSRAS_RENDERING_MODE nonTextRenderingMode, XPSRAS_RENDERING_MODE textRenderingMode,
   IXpsRasterizer** ppIXPSRasterizer) PURE;

 protected:
  ~IXpsRasterizationFactory() = default;
};

struct IXpsRasterizationFactory2 : IUnknown {
  STDMETHOD(CreateRasterizer)
  (IXpsOMPage* xpsPage, FLOAT DPIX, FLOAT DPIY, XPSRAS_RENDERING_MODE nonTextRenderingMode,
   XPSRAS_RENDERING_MODE textRenderingMode, XPSRAS_PIXEL_FORMAT pixelFormat, XPSRAS_BACKGROUND_COLOR backgroundColor,
   IXpsRasterizer** ppIXpsRasterizer) PURE;

 protected:
  ~IXpsRasterizationFactory2() = default;
};

namespace imaging {

// Registers the two factory classes with the COM class registry (idempotent); a program that
// hosts filters calls it once before the first job.
void RegisterXpsRasterizationClasses();

}  // namespace imaging
