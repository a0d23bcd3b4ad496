// Which ribbon panels each side of a card uses: chosen by the installed ribbon and by the job's
// split-ribbon-panels mode (the position of its "JobSplitRibbonPanels" option, 0 "No" to 18
// "CMYK_front_CMYKi_back"). A mode made for the installed ribbon puts its own panels on the
// front and the back; otherwise the ribbon's panels apply. Also the panel of a panel page, told
// from its part name.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

using SplitRibbonPanelsMode = std::int32_t;

// The panels of one card side.
struct PanelTraits {
  bool HasColor = false;    // Y, M, C
  bool HasBlack = false;    // K
  bool HasSpecial = false;  // F or L
  bool HasTopcoat = false;  // T
  bool HasP = false;        // P
  bool HasPi = false;       // the i panel after P
  bool HasKi = false;       // the i panel after K
  bool operator==(const PanelTraits&) const = default;
};

// The panels of a job's card sides.
struct RibbonPanelInfo {
  RibbonPanelInfo() = default;
  RibbonPanelInfo(std::int32_t ribbonCode, SplitRibbonPanelsMode splitMode);

  std::int32_t ribbonCode = 0;          // the installed ribbon's code
  SplitRibbonPanelsMode splitMode = 0;  // the job's split mode
  std::int32_t tableCode = 0;           // the ribbon code after the alias table
  bool modeSuitsRibbon = false;         // the split mode is made for this ribbon
  PanelTraits front;
  PanelTraits back;
};

// Fills the record as the constructor does.
void BuildRibbonPanelInfo(RibbonPanelInfo* info, std::int32_t ribbonCode, SplitRibbonPanelsMode splitMode);

// The panel tables, by split mode (0 to 18) and by ribbon code; built while the module loads.
extern const std::map<std::int32_t, PanelTraits> SplitModeFrontPanels;
extern const std::map<std::int32_t, PanelTraits> SplitModeBackPanels;
extern const std::map<std::int32_t, PanelTraits> RibbonFrontPanels;
extern const std::map<std::int32_t, PanelTraits> RibbonBackPanels;

// The panels of a panel page.
enum PanelNumber : int {
  PanelNone = 0,
  PanelColor = 1,
  PanelColorForKExtract = 2,
  PanelInhibitor = 3,
  PanelK = 4,
  PanelPrimer = 5,
  PanelTopcoat = 6,
  PanelUV = 7,
};

// The panel of a page of that name. A name of the separator's form ("<page>.<panel>.<counter>
// .fpage") is told by its panel word alone ("Color", "Color_for_k_extract", "Inhibitor", "K",
// "Primer", "Topcoat", "UV"; case counts). Any other name by the first of the seven words, tested
// in the order Color_for_k_extract, Color, Topcoat, K, Primer, Inhibitor, UV, whose first
// occurrence lies after the name's first character. PanelNone, traced, when nothing matches.
int PanelNameFromText(std::u16string_view name);
