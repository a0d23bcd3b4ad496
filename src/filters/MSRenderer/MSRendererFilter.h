// The renderer filter: the last filter of the pipeline. This header holds the working state that
// the panel renderers read (the job settings, the K-prevention rectangle, the colour-extract gray
// threshold, the rasterizer generation and the gray-black flag) and the panel renderers
// themselves (MSRendererFilter_Panels.cpp): each turns one panel page into the PNG file of its
// ribbon panel, upright for the printer (x along the card's short edge at the short-edge DPI, y
// along the long edge at the panel's long-edge DPI).
//
// Failures: a failing WIC, GDI+ or rasterizer call is thrown as its HRESULT (some WicUtil steps
// throw std::runtime_error); a DPI that is not positive is E_INVALIDARG with both values in the
// error trace, as is a first-generation resize whose long-edge DPI is below the short-edge one.
// No partial PNG is returned.
#pragma once

#include <vector>

#include "filters/MSRenderer/RendererJobSettings.h"
#include "filters/MSRenderer/XpsRasterizationService.h"
#include "filters/MSRenderer/imaging/WicUtil.h"
#include "xps/XpsObjectModel.h"

class MSRendererFilter {
 public:
  std::vector<BYTE> RenderYmcPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page, const RendererJobSettings& settings,
                                   SHORT rotation);
  std::vector<BYTE> RenderColorExtractPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                            const RendererJobSettings& settings, SHORT rotation);
  std::vector<BYTE> RenderKPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page, const RendererJobSettings& settings,
                                 SHORT rotation, INT colorMode);
  std::vector<BYTE> RenderDitherPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page, const RendererJobSettings& settings,
                                      SHORT rotation);
  std::vector<BYTE> RenderRetransferDitherPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                                const RendererJobSettings& settings, SHORT rotation);
  // Scales the width down by the whole ratio long / short (nearest neighbour) and stamps
  // (short, long); releases the given bitmap.
  CComPtr<IWICBitmap> ResizeToPanelResolution(CComPtr<IWICBitmap> bitmap, INT shortEdgeDpi, INT longEdgeDpi);

  // The DPI pair of a monochrome panel for a rotation.
  void GetMonochromeDpiPair(const RendererJobSettings& settings, SHORT rotation, float& dpiX, float& dpiY) const;
  // The page's pixel size at (dpiX, dpiY): truncated, in single precision; the first generation
  // takes dpiX for the height as well. A size that is not positive and finite, or that gives more
  // pixels than the imaging layer's cap, is E_INVALIDARG.
  void GetPagePixelSize(IXpsOMPage* page, float dpiX, float dpiY, UINT& width, UINT& height) const;

  RendererJobSettings jobSettings;
  // Millimetres from the image origin; all zero when not configured.
  KPreventionRectangle kPreventionRectangle;
  // "colorExtractGrayThreshold": gray levels up to it are black in the colour extract.
  INT colorExtractGrayThreshold = 6;
  // The rasterizer takes separate horizontal and vertical DPI values.
  bool secondGenerationRasterizer = true;
  // The direct-to-card K image is sent as 8-bpp gray.
  bool directToCardGrayBlack = false;

 private:
  // Steps 1 to 4 shared by the rotation-aware renderers: the upright bitmap of the page.
  CComPtr<IWICBitmap> RasterizeOriented(WicUtil& wic, XpsRasterizationService& rasterizer, IXpsOMPage* page, INT shortEdgeDpi,
                                        INT longEdgeDpi, SHORT rotation, XPSRAS_RENDERING_MODE nonTextMode,
                                        XPSRAS_RENDERING_MODE textMode);
};

std::vector<BYTE> RenderTopcoatPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page, SHORT rotation, INT dpiX, INT dpiY);
// "Inhibitor" and "Primer" pages, both alike: the topcoat rendering at the short-edge DPI.
std::vector<BYTE> RenderSpecialPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page, const RendererJobSettings& settings,
                                     SHORT rotation, const WCHAR* panelName);
std::vector<BYTE> RenderUvPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page, SHORT rotation, INT dpiX, INT dpiY);
