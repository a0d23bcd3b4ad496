// The renderer's job, document and page settings as read from the merged print tickets of the
// job (RendererSettings.h reads them): the job's copies, hopper, modules, colour adjustment and
// colour mode, and the three resolutions of the job (the short edge across the print head, the
// long edge for the colour and for the monochrome images), which the panel renderers read; the
// document's encode-only, black-panel and eject options; the page's orientation and flips.
#pragma once

#include "common/coloradjustment/ColorAdjustmentSettings.h"
#include "filters/common/JobEscapeRecords.h"
#include "filters/common/LaminationPrintTicketHandler.h"
#include "filters/common/PrintModePrintTicketHandler.h"
#include "filters/common/PrintTicketFeatureHandlers.h"
#include "win32/WinTypes.h"

struct RendererJobSettings {
  SHORT inputHopper = 1;
  LONG copies = 1;
  LONG splitRibbonPanelsMode = 0;
  LONG laminatorImpresserAction = 0;
  ImpresserSettings impresser;
  LaminationSettings lamination;
  PrintModeSettings printMode;
  LONG embosserTopping = 0;
  ColorAdjustmentSettings colorAdjustment{};
  LONG colorMode = 0;
  LONG retransferPassesFront = 1;
  LONG retransferPassesBack = 1;
  LONG shortEdgeDpi = 300;
  LONG colorLongEdgeDpi = 300;
  LONG monochromeLongEdgeDpi = 300;
  SHORT imageOrigin = 0;
  BYTE imageOriginPageSizeDtc = 0;
};

struct RendererDocumentSettings {
  EncodeOnlyOption encodeOnly;
  LONG printBlackImagePixelsUsingMonochrome = 0;
  LONG printBlack1Bpp = 0;
  LONG applyTopcoatToTextAndGraphicsOnly = 0;
  ObscureBlackPanelOption obscureBlackPanel;
  LONG cardEjectSide = 0;
};

struct RendererPageSettings {
  LONG orientation = 0;
  LONG frontFlip = 0;
  LONG backFlip = 0;
};
