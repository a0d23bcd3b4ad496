/*
 * Turns the print mode and custom resolution texts of a ticket into list positions, and positions
 * back into texts or dots per inch. Read looks up the mode first and goes on to the two resolution
 * features only for the custom mode, shifting what it finds on a 600-DPI printer. The shifted
 * positions can run past the resolution list, so the functions that take a position check its
 * range before using it.
 */
#include "filters/common/PrintModePrintTicketHandler.h"

#include <array>

#include "filters/common/FeatureOptionTable.h"
#include "trace/Trace.h"
#include "win32/Format.h"

namespace {

// The order is the meaning: the position found here is the stored mode, and kCustomMode must stay
// the position of "Custom".
constexpr std::array<const WCHAR*, 3> kPrintModes = {u"Standard", u"BestPossible", u"Custom"};
constexpr std::array<const WCHAR*, 5> kResolutions = {u"_300x300", u"_300x600", u"_300x1200", u"_600x300", u"_600x600"};
// The custom resolution options: three texts and two empty slots.
constexpr std::array<const WCHAR*, 5> kCustomDpiOptions = {u"_300x300", u"_300x600", u"_300x1200", nullptr, nullptr};

constexpr LONG kCustomMode = 2;
constexpr LONG k600x600 = 4;
constexpr LONG k300x1200 = 2;

}  // namespace

HRESULT PrintModePrintTicketHandler::Read(PrintModeSettings* settings, bool uvCurableRibbon, bool dtcPrinter600Dpi) {
  if (!settings) return E_POINTER;
  *settings = PrintModeSettings{};
  // The shift moves a position to its 600-DPI counterpart: colour 0 "_300x300" becomes 3
  // "_600x300", monochrome 0 becomes 4 "_600x600".
  const LONG colorOffset = dtcPrinter600Dpi ? 3 : 0;
  const LONG monochromeOffset = dtcPrinter600Dpi ? 4 : 0;

  CComBSTR modeFeature(u"JobPrintMode");
  LONG mode = 0;
  HRESULT hr = ReadFeatureOptionIndex(*this, modeFeature, kPrintModes, &mode);
  if (hr == S_OK) {
    settings->_printMode = mode;
    if (mode != kCustomMode) {
      if (dtcPrinter600Dpi) settings->_colorDpi = settings->_monochromeDpi = k600x600;
    } else {
      CComBSTR colorFeature(u"JobPrintModeCustomColorDpi");
      LONG color = 0;
      hr = ReadFeatureOptionIndex(*this, colorFeature, FeatureOptionTable(kCustomDpiOptions).first(4), &color);
      // The shift is added only to a matched text. An unlisted one leaves plain 0, even on a
      // 600-DPI printer where the first option would give 3.
      if (hr == S_OK) settings->_colorDpi = color + colorOffset;
      if (SUCCEEDED(hr)) hr = S_OK;
      if (uvCurableRibbon) {
        settings->_monochromeDpi = k300x1200;
      } else {
        CComBSTR monochromeFeature(u"JobPrintModeCustomMonochromeDpi");
        LONG monochrome = 0;
        hr = ReadFeatureOptionIndex(*this, monochromeFeature, kCustomDpiOptions, &monochrome);
        if (hr == S_OK) settings->_monochromeDpi = monochrome + monochromeOffset;
        if (SUCCEEDED(hr)) hr = S_OK;
      }
    }
  } else if (hr == S_FALSE) {
    // An unlisted mode counts as success with all three values 0; the 600-DPI setting for the
    // standard modes is not applied.
    hr = S_OK;
  }
  TRACE_VERBOSE(u"PrintMode: %s", PrintModeSettingsText(*settings).c_str());
  return hr;
}

const WCHAR* PrintModeName(LONG mode) {
  if (mode >= 0 && mode < static_cast<LONG>(kPrintModes.size())) return kPrintModes[mode];
  TRACE_ERROR(u"PrintModeName: no print mode %d", static_cast<int>(mode));
  return kPrintModes[0];
}

const WCHAR* DpiOptionName(LONG resolution) {
  if (resolution >= 0 && resolution < static_cast<LONG>(kResolutions.size())) return kResolutions[resolution];
  TRACE_ERROR(u"DpiOptionName: no resolution %d", static_cast<int>(resolution));
  return kResolutions[0];
}

std::u16string PrintModeSettingsText(const PrintModeSettings& settings) {
  return win32::FormatWide(u"_PrintModeSetting: %s; _ColorDpi: %s; _MonochromeDpi: %s",
                           PrintModeName(settings._printMode), DpiOptionName(settings._colorDpi),
                           DpiOptionName(settings._monochromeDpi));
}

// The long edge is the second number of the option text: position 3, "_600x300", gives 300 and
// position 1, "_300x600", gives 600.
LONG CustomResolutionLongEdgeDpi(LONG resolution, LONG bestLongEdgeDpi, LONG defaultDpi) {
  switch (resolution) {
    case 0:
    case 3: return 300;
    case 1:
    case 4: return 600;
    case 2: return 1200;
    // Position 5 comes from colour 2 + 3 or monochrome 1 + 4, position 6 from monochrome 2 + 4.
    case 5:
    case 6:
      TRACE_WARNING(
          u"CustomResolutionLongEdgeDpi: resolution %d is beyond a 600-DPI printer's list; using its best "
          u"long edge, %d DPI",
          static_cast<int>(resolution), static_cast<int>(bestLongEdgeDpi));
      return bestLongEdgeDpi;
    default:
      TRACE_ERROR(u"CustomResolutionLongEdgeDpi: no resolution %d; using %d DPI", static_cast<int>(resolution),
                  static_cast<int>(defaultDpi));
      return defaultDpi;
  }
}
