// The panel renderers: from one panel page to the PNG of its ribbon panel.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "filters/MSRenderer/MSRendererFilter.h"
#include "filters/MSRenderer/imaging/GdiPlusBitmapOps.h"
#include "imaging/ImageLimits.h"
#include "trace/Trace.h"
#include "xps/ErrorInfo.h"

namespace {

// RasterizePage takes two of these modes, first the one for everything but text, then the one for
// text.
constexpr XPSRAS_RENDERING_MODE kAliased = XPSRAS_RENDERING_MODE_ALIASED;
constexpr XPSRAS_RENDERING_MODE kAntialiased = XPSRAS_RENDERING_MODE_ANTIALIASED;

// A DPI pair that is not positive refuses the page before anything is drawn or allocated.
void CheckDpiPair(const char* panel, double dpiX, double dpiY) {
  // The negated comparisons also catch a value that is not a number, for which every comparison is
  // false; infinity would pass them and needs the finite test.
  if (!(dpiX > 0) || !(dpiY > 0) || !std::isfinite(dpiX) || !std::isfinite(dpiY)) {
    TRACE_ERROR("%s: the DPI pair %g x %g is not positive", panel, dpiX, dpiY);
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
}

// The size is in XPS units of 1/96 inch, which is why the pixel calculations divide by 96.
XPS_SIZE PageSize(IXpsOMPage* page) {
  if (!page) throw static_cast<HRESULT>(E_POINTER);
  XPS_SIZE size{};
  const HRESULT hr = page->GetPageDimensions(&size);
  if (FAILED(hr)) {
    TRACE_ERROR("GetPageDimensions failed (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
  return size;
}

// Six significant digits at most, without trailing zeros, so 204.0 reads "204" and the text fits
// the buffer.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// What is wrong with a page size that gives no pixels to draw, for the user.
std::string PageSizeWords(XPS_SIZE size, float dpiX, float dpiY) {
  // The reasons are tried in order: width, height, less than one pixel, and what remains is the
  // pixel cap. The last sentence holds only for a size PixelSize has already refused.
  const auto positive = [](float v) { return std::isfinite(v) && v > 0; };
  if (!positive(size.width)) return "the page width " + Number(size.width) + " is not a positive number";
  if (!positive(size.height)) return "the page height " + Number(size.height) + " is not a positive number";
  const std::string page = "the page of " + Number(size.width) + " x " + Number(size.height) + " units";
  if (size.width * dpiX / 96.0f < 1 || size.height * dpiY / 96.0f < 1)
    return page + " is smaller than one pixel at " + Number(dpiX) + " x " + Number(dpiY) + " DPI";
  return page + " gives more than " + std::to_string(imaging::kMaxImagePixels) + " pixels at " + Number(dpiX) + " x " +
         Number(dpiY) + " DPI";
}

// ⌊width·dpiX/96⌋ by ⌊height·dpiY/96⌋ in single precision, refused when the page size is not
// positive and finite or the pixels exceed the imaging cap.
void PixelSize(XPS_SIZE size, float dpiX, float dpiY, UINT& width, UINT& height) {
  const float w = size.width * dpiX / 96.0f;
  const float h = size.height * dpiY / 96.0f;
  // These tests come before the casts because converting a float outside the range of UINT is
  // undefined. The product is formed in double, where two large sides cannot wrap round to a small
  // number.
  if (!std::isfinite(w) || !std::isfinite(h) || !(size.width > 0) || !(size.height > 0) || w < 1 || h < 1 ||
      static_cast<double>(std::floor(w)) * std::floor(h) > static_cast<double>(imaging::kMaxImagePixels)) {
    TRACE_ERROR("the page of %g x %g units at %g x %g DPI has no drawable pixel size (at most %lld pixels)", size.width,
                size.height, dpiX, dpiY, imaging::kMaxImagePixels);
    // The words stay on the thread while the exception travels; RenderFixedPage puts the page
    // number in front of them.
    xps::SetThreadErrorText(PageSizeWords(size, dpiX, dpiY));
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
  // Both values are at least 1 here, so the cast cuts off the fraction just as floor does.
  width = static_cast<UINT>(w);
  height = static_cast<UINT>(h);
}

// Sets the resolution noted in the bitmap; the pixels stay as they are.
void Stamp(IWICBitmap* bitmap, double dpiX, double dpiY) {
  const HRESULT hr = bitmap->SetResolution(dpiX, dpiY);
  if (FAILED(hr)) {
    TRACE_ERROR("SetResolution failed (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
}

// Topcoat, special and UV panels: drawn aliased at the pair, turned (also by 0).
CComPtr<IWICBitmap> RasterizeAtPair(WicUtil& wic, XpsRasterizationService& rasterizer, IXpsOMPage* page, SHORT rotation,
                                    INT dpiX, INT dpiY, const char* panel) {
  // Refused here with the panel's name in the trace; a pair of 0 would otherwise surface in
  // PixelSize as a page that is too small.
  CheckDpiPair(panel, dpiX, dpiY);
  UINT width = 0, height = 0;
  // The pixel size is that of the page before turning, so the DPI pair belongs to the page's own
  // axes. A turn by 90 or 270 then swaps width and height.
  PixelSize(PageSize(page), static_cast<float>(dpiX), static_cast<float>(dpiY), width, height);
  CComPtr<IWICBitmap> drawn = rasterizer.RasterizePage(page, static_cast<float>(dpiX), static_cast<float>(dpiY), width,
                                                       height, kAliased, kAliased);
  return wic.Rotate(drawn, static_cast<USHORT>(rotation));
}

}  // namespace

// Gives the pair in the axes of the page as drawn, before the turn. For a panel of 300 x 600, the
// second-generation rasterizer at rotation 0 or 180 draws at 300 x 600; in the other cases the
// long-edge value lies along x, so 600 x 300.
void MSRendererFilter::GetMonochromeDpiPair(const RendererJobSettings& settings, SHORT rotation, float& dpiX,
                                            float& dpiY) const {
  if (secondGenerationRasterizer && (rotation == 0 || rotation == 180)) {
    dpiX = static_cast<float>(settings.shortEdgeDpi);
    dpiY = static_cast<float>(settings.monochromeLongEdgeDpi);
  } else {
    dpiX = static_cast<float>(settings.monochromeLongEdgeDpi);
    dpiY = static_cast<float>(settings.shortEdgeDpi);
  }
  TRACE_INFO("monochrome DPI %g x %g", dpiX, dpiY);
}

// The first-generation path takes dpiX for both axes and so draws square pixels. A page of 204 x
// 324 units at the pair 600 x 300 gives 1275 x 2025 there, and 1275 x 1012 with the second
// generation.
void MSRendererFilter::GetPagePixelSize(IXpsOMPage* page, float dpiX, float dpiY, UINT& width, UINT& height) const {
  PixelSize(PageSize(page), dpiX, secondGenerationRasterizer ? dpiY : dpiX, width, height);
  TRACE_INFO("page pixel size %u x %u", width, height);
}

// Expects a bitmap already turned to the panel's orientation and drawn at the long-edge DPI on
// both axes. Only the width shrinks: for 300 x 600 the ratio is 2, and 1275 x 2025 becomes 637 x
// 2025.
CComPtr<IWICBitmap> MSRendererFilter::ResizeToPanelResolution(CComPtr<IWICBitmap> bitmap, INT shortEdgeDpi,
                                                              INT longEdgeDpi) {
  if (!bitmap) throw static_cast<HRESULT>(E_POINTER);
  UINT width = 0, height = 0;
  HRESULT hr = bitmap->GetSize(&width, &height);
  if (FAILED(hr)) {
    TRACE_ERROR("GetSize failed (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
  // The ratio is whole: a long edge below the short edge (ratio 0) has no panel resolution.
  const INT ratio = shortEdgeDpi > 0 ? longEdgeDpi / shortEdgeDpi : 0;
  // A width below the ratio would shrink to no pixels, so it is refused as well. The ratio is
  // tested first, because the division needs it to be above 0.
  if (ratio <= 0 || width / static_cast<UINT>(ratio) == 0) {
    TRACE_ERROR("ResizeToPanelResolution: the DPI pair %d x %d gives no whole ratio for a width of %u", shortEdgeDpi,
                longEdgeDpi, width);
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
  WicUtil wic;
  CComPtr<IWICBitmap> resized = wic.Resize(bitmap, width / static_cast<UINT>(ratio), height);
  // After the resize the two axes differ in resolution, and the stamp records that pair on the new
  // bitmap.
  Stamp(resized, shortEdgeDpi, longEdgeDpi);
  return resized;
}

// Draws the page and returns it in the panel's orientation with the short-edge DPI across and the
// long-edge DPI down. The second generation draws at that pair directly, while the first draws
// square at the higher density, turns the result and narrows it.
CComPtr<IWICBitmap> MSRendererFilter::RasterizeOriented(WicUtil& wic, XpsRasterizationService& rasterizer,
                                                        IXpsOMPage* page, INT shortEdgeDpi, INT longEdgeDpi,
                                                        SHORT rotation, XPSRAS_RENDERING_MODE nonTextMode,
                                                        XPSRAS_RENDERING_MODE textMode) {
  CheckDpiPair("panel", shortEdgeDpi, longEdgeDpi);
  float dpiX, dpiY;
  // Must make the same choice as GetMonochromeDpiPair: at 0 or 180 the page's x axis is also the
  // panel's.
  if (secondGenerationRasterizer && (rotation == 0 || rotation == 180)) {
    dpiX = static_cast<float>(shortEdgeDpi);
    dpiY = static_cast<float>(longEdgeDpi);
  } else {
    dpiX = static_cast<float>(longEdgeDpi);
    dpiY = static_cast<float>(shortEdgeDpi);
  }
  UINT width = 0, height = 0;
  GetPagePixelSize(page, dpiX, dpiY, width, height);
  CComPtr<IWICBitmap> drawn = rasterizer.RasterizePage(page, dpiX, dpiY, width, height, nonTextMode, textMode);
  // Already in the panel's orientation at the right pair, so there is nothing to turn or shrink.
  if (secondGenerationRasterizer && rotation == 0) return drawn;
  CComPtr<IWICBitmap> rotated = wic.Rotate(drawn, static_cast<USHORT>(rotation));
  // Lets go of the unturned drawing before the resize allocates another bitmap.
  drawn.Release();
  // A 90-degree turn moves a drawing made at 600 x 300 to 300 x 600, so the stamp has to name the
  // pair in panel order.
  if (secondGenerationRasterizer) {
    Stamp(rotated, shortEdgeDpi, longEdgeDpi);
    return rotated;
  }
  return ResizeToPanelResolution(std::move(rotated), shortEdgeDpi, longEdgeDpi);
}

// Text and graphics are both antialiased here, and the colour adjustment works on the encoded PNG,
// so it has to come after the encoding.
std::vector<BYTE> MSRendererFilter::RenderYmcPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                                   const RendererJobSettings& settings, SHORT rotation) {
  TRACE_INFO("YMC panel, rotation %d", rotation);
  WicUtil wic;
  CComPtr<IWICBitmap> oriented = RasterizeOriented(wic, rasterizer, page, settings.shortEdgeDpi,
                                                   settings.colorLongEdgeDpi, rotation, kAntialiased, kAntialiased);
  // An empty rectangle is passed on purpose: the K-prevention area applies to the black renderers
  // and must not touch the colour image.
  CComPtr<IWICBitmap> rgb = wic.Convert32bppTo24bppRGB(std::move(oriented), KPreventionRectangle{});
  if (!secondGenerationRasterizer) Stamp(rgb, settings.shortEdgeDpi, settings.colorLongEdgeDpi);
  std::vector<BYTE> png = wic.WicBitmapToPngBytes(rgb);
  return AdjustColorPng(png, settings.colorAdjustment, settings.shortEdgeDpi, settings.colorLongEdgeDpi);
}

// Draws the colour page a second time, now at the monochrome resolution, to get the black that
// belongs in it. Needs LoadKBlockSettings to have run for this side, since both the rectangle and
// the grey threshold come from there.
std::vector<BYTE> MSRendererFilter::RenderColorExtractPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                                            const RendererJobSettings& settings, SHORT rotation) {
  TRACE_INFO("colour extract panel, rotation %d", rotation);
  WicUtil wic;
  CComPtr<IWICBitmap> oriented =
      RasterizeOriented(wic, rasterizer, page, settings.shortEdgeDpi, settings.monochromeLongEdgeDpi, rotation,
                        kAliased, directToCardGrayBlack ? kAliased : kAntialiased);
  CComPtr<IWICBitmap> gray =
      wic.ConvertTo8bppGray(wic.Convert32bppTo24bppRGB(std::move(oriented), kPreventionRectangle));
  gray = ColorExtractBlackWhite(gray, colorExtractGrayThreshold);
  // With directToCardGrayBlack the image stays at 8 bits per pixel; otherwise it is reduced to one
  // bit.
  if (!directToCardGrayBlack) gray = wic.ConvertTo1bpp(std::move(gray));
  return wic.WicBitmapToPngBytes(gray);
}

// Three ways lead to the result: 8-bit grey for colour mode 2 or directToCardGrayBlack, a direct
// step from 32 bits to one bit for the second generation, and the way over 24-bit RGB for the
// first.
std::vector<BYTE> MSRendererFilter::RenderKPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                                 const RendererJobSettings& settings, SHORT rotation, INT colorMode) {
  TRACE_INFO("K panel, rotation %d, colour mode %d", rotation, colorMode);
  WicUtil wic;
  CComPtr<IWICBitmap> oriented =
      RasterizeOriented(wic, rasterizer, page, settings.shortEdgeDpi, settings.monochromeLongEdgeDpi, rotation,
                        kAliased, secondGenerationRasterizer ? kAntialiased : kAliased);
  const BYTE threshold = static_cast<BYTE>(rasterizer.OneBppThreshold());
  const bool gray = colorMode == 2 || directToCardGrayBlack;
  CComPtr<IWICBitmap> rgb;
  // The direct step to one bit reads the 32-bit drawing itself, so only the other two ways pay for
  // an RGB copy.
  if (!secondGenerationRasterizer || gray) {
    rgb = wic.Convert32bppTo24bppRGB(oriented, kPreventionRectangle);
    Stamp(rgb, settings.shortEdgeDpi, settings.monochromeLongEdgeDpi);
  }
  CComPtr<IWICBitmap> result;
  // Both branches that move rgb are reached only when the block above has filled it: the first
  // because gray is set, the last because the rasterizer is not second generation.
  if (gray)
    result = Threshold8bppGray(wic.ConvertTo8bppGray(std::move(rgb)), threshold, kPreventionRectangle);
  else if (secondGenerationRasterizer)
    result = Convert32bppPArgbTo1bpp(oriented, threshold, kPreventionRectangle);
  else
    result = wic.ConvertTo1bpp(std::move(rgb));
  // Frees the 32-bit drawing before the PNG is encoded.
  oriented.Release();
  return wic.WicBitmapToPngBytes(result);
}

// Draws at 300 x 300, turns, dithers, and then enlarges each dithered pixel to a block. At 300 x
// 600 the factors are 1 and 2, so a page of 1012 x 637 pixels ends as 637 x 2024.
std::vector<BYTE> MSRendererFilter::RenderDitherPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                                      const RendererJobSettings& settings, SHORT rotation) {
  TRACE_INFO("dither panel, rotation %d", rotation);
  // The dither works on whole 300-DPI pixels: each becomes a block of short/300 by long/300.
  const INT factorX = settings.shortEdgeDpi / 300;
  const INT factorY = settings.monochromeLongEdgeDpi / 300;
  if (factorX <= 0 || factorY <= 0) {
    TRACE_ERROR("dither panel: the DPI pair %d x %d is below 300", settings.shortEdgeDpi,
                settings.monochromeLongEdgeDpi);
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
  WicUtil wic;
  UINT c = 0, d = 0;
  PixelSize(PageSize(page), 300, 300, c, d);
  CComPtr<IWICBitmap> drawn = rasterizer.RasterizePage(page, 300, 300, c, d, kAntialiased, kAntialiased);
  CComPtr<IWICBitmap> rotated = wic.Rotate(drawn, static_cast<USHORT>(rotation));
  drawn.Release();
  // The K-prevention rectangle is applied before the dither, so that the dither already works on
  // the masked picture.
  std::vector<BYTE> png = wic.WicBitmapToPngBytes(wic.Convert32bppTo24bppRGB(std::move(rotated), kPreventionRectangle));
  std::vector<BYTE> dithered = DitherColorPng(png);
  CComPtr<IWICBitmap> bitmap = wic.PngBytesToWicBitmap(dithered);
  // The smaller side becomes the width whatever the rotation was, because the panel lies with its
  // short edge across. The products are formed in 64 bits so that they cannot wrap before the test
  // below.
  const unsigned long long width = static_cast<unsigned long long>(std::min(c, d)) * static_cast<unsigned>(factorX);
  const unsigned long long height = static_cast<unsigned long long>(std::max(c, d)) * static_cast<unsigned>(factorY);
  // PixelSize checked the 300-DPI drawing only; the enlarged picture can still exceed the cap, at
  // 600 x 1200 by up to eight times as many pixels.
  if (width * height > static_cast<unsigned long long>(imaging::kMaxImagePixels)) {
    TRACE_ERROR("dither panel: %llu x %llu pixels at %d x %d DPI are too many", width, height, settings.shortEdgeDpi,
                settings.monochromeLongEdgeDpi);
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
  CComPtr<IWICBitmap> resized = wic.Resize(bitmap, static_cast<UINT>(width), static_cast<UINT>(height));
  bitmap.Release();
  Stamp(resized, settings.shortEdgeDpi, settings.monochromeLongEdgeDpi);
  return wic.WicBitmapToPngBytes(wic.ConvertTo1bpp(std::move(resized)));
}

// Calls no dither step itself: the result is an 8-bit grey PNG, not reduced to one bit here.
// RenderFixedPage chooses it in colour mode 2.
std::vector<BYTE> MSRendererFilter::RenderRetransferDitherPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                                                const RendererJobSettings& settings, SHORT rotation) {
  TRACE_INFO("retransfer dither panel, rotation %d", rotation);
  CheckDpiPair("retransfer dither panel", settings.shortEdgeDpi, settings.monochromeLongEdgeDpi);
  WicUtil wic;
  float dpiX, dpiY;
  GetMonochromeDpiPair(settings, rotation, dpiX, dpiY);
  UINT width = 0, height = 0;
  GetPagePixelSize(page, dpiX, dpiY, width, height);
  CComPtr<IWICBitmap> bitmap = rasterizer.RasterizePage(page, dpiX, dpiY, width, height, kAntialiased,
                                                        directToCardGrayBlack ? kAliased : kAntialiased);
  // The turn is left out only where the drawing already has the panel's orientation, as in
  // RasterizeOriented.
  if (!secondGenerationRasterizer || rotation != 0) bitmap = wic.Rotate(bitmap, static_cast<USHORT>(rotation));
  CComPtr<IWICBitmap> gray = wic.ConvertTo8bppGray(wic.Convert32bppTo24bppRGB(std::move(bitmap), kPreventionRectangle));
  return wic.WicBitmapToPngBytes(gray);
}

// The pair counts along the page's axes before the turn. The K-prevention rectangle plays no part
// here, and the result has one bit per pixel.
std::vector<BYTE> RenderTopcoatPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page, SHORT rotation, INT dpiX,
                                     INT dpiY) {
  TRACE_INFO("topcoat panel, rotation %d, %d x %d DPI", rotation, dpiX, dpiY);
  WicUtil wic;
  CComPtr<IWICBitmap> rotated = RasterizeAtPair(wic, rasterizer, page, rotation, dpiX, dpiY, "topcoat panel");
  return wic.WicBitmapToPngBytes(wic.ConvertTo1bpp(std::move(rotated)));
}

// Uses the short-edge DPI on both axes, so a turn by 90 or 270 leaves the resolution the same
// across and down.
std::vector<BYTE> RenderSpecialPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                     const RendererJobSettings& settings, SHORT rotation, const WCHAR*) {
  return RenderTopcoatPanel(rasterizer, page, rotation, settings.shortEdgeDpi, settings.shortEdgeDpi);
}

// RenderFixedPage picks the DPI pair by the ribbon code; the steps from there on are the same for
// both pairs.
std::vector<BYTE> RenderUvPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page, SHORT rotation, INT dpiX,
                                INT dpiY) {
  TRACE_INFO("UV panel, rotation %d, %d x %d DPI", rotation, dpiX, dpiY);
  WicUtil wic;
  CComPtr<IWICBitmap> rotated = RasterizeAtPair(wic, rasterizer, page, rotation, dpiX, dpiY, "UV panel");
  CComPtr<IWICBitmap> gray = wic.ConvertTo8bppGray(std::move(rotated));
  // Has to come before the step to one bit, since it works on the grey levels that step removes.
  gray = ExtractUvGray(gray);
  return wic.WicBitmapToPngBytes(wic.ConvertTo1bpp(std::move(gray)));
}
