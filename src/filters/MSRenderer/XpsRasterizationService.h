// The XPS rasterization service of one fixed page: the factory that the pipeline offers in the
// property bag (the second generation, with a DPI pair, from Windows 10 on; else the first, with
// one DPI), the 1-bpp threshold of RasterizationConverter.INI, and the page drawn into a 32-bpp
// premultiplied BGRA bitmap. Failures are traced and thrown as the HRESULT.
#pragma once

#include <string>

#include "com/ComPtr.h"
#include "imaging/XpsRasterization.h"
#include "imaging/wincodec.h"
#include "xps/XpsObjectModel.h"
#include "xps/filterpipeline.h"

class XpsRasterizationService {
 public:
  XpsRasterizationService();
  ~XpsRasterizationService();
  XpsRasterizationService(const XpsRasterizationService&) = delete;
  XpsRasterizationService& operator=(const XpsRasterizationService&) = delete;

  // "MS_IXpsRasterizationFactory2" or "MS_IXpsRasterizationFactory" from the bag.
  void LoadRasterizationFactory(IPrintPipelinePropertyBag* bag);
  // The page at (dpiX, dpiY) into a width x height bitmap (the first generation draws at dpiX in
  // both directions); the caller owns the result.
  CComPtr<IWICBitmap> RasterizePage(IXpsOMPage* page, float dpiX, float dpiY, UINT width, UINT height,
                                    XPSRAS_RENDERING_MODE nonTextMode, XPSRAS_RENDERING_MODE textMode);

  bool SecondGeneration() const { return secondGeneration; }
  INT OneBppThreshold() const { return oneBppThreshold; }
  // RasterizationConverter.INI exists.
  bool SettingsPresent() const { return settingsPresent; }

 private:
  IXpsRasterizationFactory* factory = nullptr;
  IXpsRasterizationFactory2* factory2 = nullptr;
  bool secondGeneration = false;
  INT oneBppThreshold = 200;
  std::u16string settingsPath;
  bool settingsPresent = false;
};
