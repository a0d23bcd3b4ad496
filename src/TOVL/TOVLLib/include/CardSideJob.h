// One card side as the print job object prints it: the side's finishing values and its panel
// array. The monitor builds it from the card package; a caller may also build one by hand.
#pragma once

#include <cstdint>

// What a panel of the card side holds; the monitor assigns the kind from the panel's name.
enum PanelKind : std::int32_t {
  PanelColor = 0,
  PanelMonochromeGraphics = 1,
  PanelMonochromeText = 2,  // the panel named "K"
  PanelTopcoat = 3,
  PanelFluorescent = 4,
  PanelMagStripe = 5,
  PanelTopcoat2 = 6,
  PanelEmboss = 7,
  PanelSecondaryMagStripe = 8,
  PanelRewritableErase = 9,
  PanelRewritableData = 10,
  PanelPrimer = 11,
  PanelInhibitor = 12,
  PanelPeelOff = 13,
  PanelCloak = 14,
  PanelIndent = 15,
  PanelHeatSeal = 16,
};

// One entry of the panel array.
struct CardPanel {
  std::int32_t kind = 0;           // PanelKind
  std::int32_t side = 1;           // 1 front, any other value back
  const char* data = nullptr;      // the panel image or data bytes
  const char* filePath = nullptr;  // fluorescent panel only: a file whose content replaces data
  std::int32_t size = 0;           // byte count of data
  std::int32_t resolutionX = 0;
  std::int32_t resolutionY = 0;
  std::int32_t embossValue = 0;     // emboss panel: above 0 = top card
  std::int32_t indentValue = 0;     // indent panel: the horizontal offset
  std::int32_t duplexSequence = 0;  // the package's duplex print and encode sequence (monitor only)
};

// One card side, passed by value to IPrintJob::PrintCardSide. The panels stay the caller's for
// the duration of the call.
struct CardSideJob {
  std::int32_t debowAfterRetransfer = 0;  // carried for the monitor
  std::int32_t retransferPassesFront = 0;
  std::int32_t retransferPassesBack = 0;
  std::int32_t laminatorImpressSide = 0;  // 0 none, 1 or 2
  std::int32_t impressSide = 0;           // 1 or 2; other values: no impress
  std::int32_t impressExtra1 = 0;         // carried, not read
  std::int32_t impressExtra2 = 0;
  std::int32_t impressPosition1 = 0;  // 0 none, 1 to 3
  std::int32_t impressPosition2 = 0;
  std::int32_t impressPosition3 = 0;
  std::int32_t laminationL1 = 0;  // 0 none, 1 to 4
  std::int32_t laminationL2 = 0;
  std::int32_t laminatorDebowSide = 0;  // 0 none, 1 or 2
  bool customMonochromePanel = false;
  std::int32_t securePrinting = 0;
  std::int32_t ejectPageValue = 0;  // the monitor passes these two to StartJob
  std::int32_t colorModeValue = 0;
  bool textOnlyMonochrome = false;
  bool sendImageOrigin = false;
  bool defaultImageOrigin = false;
  std::int32_t panelCount = 0;
  CardPanel* panels = nullptr;
};
