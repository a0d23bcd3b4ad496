#include "filters/MSRenderer/ColorPngSteps.h"

#include "trace/Trace.h"
#include "win32/WinError.h"

// The adjustment and dither pipelines themselves come with the GDI+ bitmap operations; until
// then an adjustment other than none, and every dither, fail the page with E_NOTIMPL rather than
// printing an unadjusted or undithered image.
std::vector<BYTE> AdjustColorPng(std::vector<BYTE>& png, const ColorAdjustmentSettings& adjustment, INT, INT) {
  if (adjustment._brightness == 0 && adjustment._contrast == 0 && adjustment._R == 0 && adjustment._G == 0 && adjustment._B == 0)
    return png;
  TRACE_ERROR("the colour adjustment is not available");
  throw static_cast<HRESULT>(E_NOTIMPL);
}

std::vector<BYTE> DitherColorPng(std::vector<BYTE>&) {
  TRACE_ERROR("the colour dither is not available");
  throw static_cast<HRESULT>(E_NOTIMPL);
}
