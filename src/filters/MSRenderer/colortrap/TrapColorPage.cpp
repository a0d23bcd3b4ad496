/*
 * Traps one side's colour page and, if asked, reduces the resulting K layer to black and white.
 * The colour image is replaced only after the trap reports success, and a K layer that fails a
 * format check is kept as the trap made it.
 */
#include "filters/MSRenderer/colortrap/TrapColorPage.h"

#include "filters/MSRenderer/colortrap/ApplyColorTrap.h"
#include "filters/MSRenderer/colortrap/GDIPlus.h"
#include "filters/MSRenderer/imaging/WicUtil.h"
#include "trace/Trace.h"

void TrapColorPage(const ColorTrapSide& side, std::vector<BYTE>& colorImage, std::vector<BYTE>& kImage, bool thresholdK,
                   BYTE threshold) {
  GDIPlus gdiplus;
  std::vector<BYTE> trapped;
  if (!ApplyColorTrap(side, colorImage, trapped, kImage)) return;
  colorImage = trapped;
  WicUtil imaging;
  // Decoding gets a copy, so kImage still holds its bytes at the early returns below.
  std::vector<BYTE> copy = kImage;
  CComPtr<IWICBitmap> k = imaging.PngBytesToWicBitmap(copy);
  if (!Is8bppIndexed(k)) {
    TRACE_INFO("TrapColorPage: the K layer is not 8-bit indexed; it stays as it is");
    return;
  }
  if (!thresholdK) return;
  CComPtr<IWICBitmap> blackWhite = Threshold8bppGray(k, threshold, KPreventionRectangle{});
  if (!Is8bppGray(blackWhite)) {
    TRACE_INFO("TrapColorPage: the thresholded K layer is not 8-bit gray; the K layer stays as it is");
    return;
  }
  kImage = imaging.WicBitmapToPngBytes(blackWhite);
  TRACE_INFO("TrapColorPage: K layer thresholded at %u", static_cast<unsigned>(threshold));
}
