// The job's print mode ("JobPrintMode": "Standard", "BestPossible", "Custom") and, for the custom
// mode, its colour and monochrome resolutions ("JobPrintModeCustomColorDpi",
// "JobPrintModeCustomMonochromeDpi": "_300x300", "_300x600", "_300x1200"), as positions in one
// resolution list: 0 "_300x300", 1 "_300x600", 2 "_300x1200", 3 "_600x300", 4 "_600x600". On a
// 600-DPI direct-to-card printer the custom colour position moves up by 3 and the monochrome one
// by 4, so 5 and 6 also occur; with a UV-curable ribbon the custom monochrome position is 2.
#pragma once

#include <string>

#include "common/printschema/PrintTicketHandler.h"

struct PrintModeSettings {
  LONG _printMode = 0;
  LONG _colorDpi = 0;
  LONG _monochromeDpi = 0;
};

class PrintModePrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  // Fills the record (all 0 first). A missing or unreadable mode gives the lookup's failure; an
  // unknown text leaves its value 0. For the custom mode the result is the monochrome lookup's,
  // or the colour lookup's when the monochrome one is not made (UV-curable ribbon).
  virtual HRESULT Read(PrintModeSettings* settings, bool uvCurableRibbon, bool dtcPrinter600Dpi);
};

// "Standard", "BestPossible", "Custom"; "Standard", traced, for any other value.
const WCHAR* PrintModeName(LONG mode);
// The resolution list's text; "_300x300", traced, for any other value.
const WCHAR* DpiOptionName(LONG resolution);
// "_PrintModeSetting: %s; _ColorDpi: %s; _MonochromeDpi: %s", for traces.
std::u16string PrintModeSettingsText(const PrintModeSettings& settings);

// The long-edge resolution, in dots per inch, of a custom resolution position: 0 and 3 give 300,
// 1 and 4 give 600, 2 gives 1200. Positions 5 and 6 (1200 or 600 asked of a 600-DPI
// direct-to-card printer) give the printer's best long-edge resolution of the panel kind, with a
// warning trace; any other position gives the default, with an error trace.
LONG CustomResolutionLongEdgeDpi(LONG resolution, LONG bestLongEdgeDpi, LONG defaultDpi);
