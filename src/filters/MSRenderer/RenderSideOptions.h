// The topcoat options of a job's card sides, by the job's split-ribbon-panels mode when the mode
// is made for the installed ribbon, else by the ribbon. A side's value and flag are non-zero only
// when its panels include a topcoat; the card-side assembly acts on them.
#pragma once

#include <cstdint>
#include <map>

#include "filters/common/RibbonPanelInfo.h"

// The topcoat option of one side in the option tables.
struct SideTopcoatOption {
  std::uint8_t value = 0;  // 0 to 2
  bool flag = false;
};

struct RenderSideOptions {
  std::uint8_t FrontTopcoatValue = 0;
  bool FrontTopcoatFlag = false;
  std::uint8_t BackTopcoatValue = 0;
  bool BackTopcoatFlag = false;
  RibbonPanelInfo panels;
};

// The options of a job on that ribbon in that split mode; a side without a table entry gets 0
// and false, traced.
RenderSideOptions MakeRenderSideOptions(std::int32_t ribbonCode, SplitRibbonPanelsMode splitMode);

// The option tables, by split mode (1 to 18) and by ribbon code; built while the module loads.
extern const std::map<std::int32_t, SideTopcoatOption> SplitModeFrontOptions;
extern const std::map<std::int32_t, SideTopcoatOption> SplitModeBackOptions;
extern const std::map<std::int32_t, SideTopcoatOption> RibbonFrontOptions;
extern const std::map<std::int32_t, SideTopcoatOption> RibbonBackOptions;
