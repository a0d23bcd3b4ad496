/*
 * Works out a topcoat value and flag for the front and the back of a card from a ribbon code and a
 * split mode. Four constant maps hold the answers: one front and back pair keyed by split mode,
 * another keyed by ribbon code. MakeRenderSideOptions builds the panel info first, lets it pick
 * the pair, and reads both sides through Lookup, which traces a warning when a key has no row. The
 * maps are built during static initialisation, so a call from another source file's static
 * initialiser could come before they exist.
 */
#include "filters/MSRenderer/RenderSideOptions.h"

#include "trace/Trace.h"

// Each row is {split mode, {value, flag}}, and the trailing string names the mode. The flag is
// true only in rows whose name ends in "K_back", though not every front without a topcoat value
// lacks it: mode 7 gives {0, true}, mode 6 gives {1, true}. Keep keys unique, since a map drops a
// repeated key silently.
const std::map<std::int32_t, SideTopcoatOption> SplitModeFrontOptions = {
    {1, {0, true}},    // "YMCT_front_K_back"
    {2, {0, false}},   // "YMC_front_KT_back"
    {3, {0, false}},   // "K_front_YMCT_back"
    {4, {0, false}},   // "K_front_YMCKT_back"
    {5, {1, false}},   // "KT_front_YMCKT_back"
    {6, {1, true}},    // "YMCKTT_front_K_back"
    {7, {0, true}},    // "YMCKFT_front_K_back"
    {8, {0, false}},   // "YMCKF_front_YMCKF_back"
    {9, {1, true}},    // "MTT_front_K_back"
    {10, {2, false}},  // "STT_front_STT_back"
    {11, {1, true}},   // "STT_front_K_back"
    {12, {1, true}},   // "GTT_front_K_back"
    {13, {0, true}},   // "YMCKLT_front_K_back"
    {14, {0, false}},  // "YMCKL_front_YMCKL_back"
    {15, {0, false}},  // "CMYKP_front_CMYKPi_back"
    {16, {0, false}},  // "FCMYKP_front_FCMYKP_back"
    {17, {0, false}},  // "CMYKKi_front_CMYKKi_back"
    {18, {0, false}},  // "CMYK_front_CMYKi_back"
};
// Holds the same 18 keys as the front table, so a mode added to one needs a row in the other, or
// that side falls to Lookup's default. Only mode 3 sets the flag here, the one with K in front and
// YMCT on the back.
const std::map<std::int32_t, SideTopcoatOption> SplitModeBackOptions = {
    {1, {0, false}},   // "YMCT_front_K_back"
    {2, {1, false}},   // "YMC_front_KT_back"
    {3, {0, true}},    // "K_front_YMCT_back"
    {4, {1, false}},   // "K_front_YMCKT_back"
    {5, {1, false}},   // "KT_front_YMCKT_back"
    {6, {0, false}},   // "YMCKTT_front_K_back"
    {7, {0, false}},   // "YMCKFT_front_K_back"
    {8, {0, false}},   // "YMCKF_front_YMCKF_back"
    {9, {0, false}},   // "MTT_front_K_back"
    {10, {2, false}},  // "STT_front_STT_back"
    {11, {0, false}},  // "STT_front_K_back"
    {12, {0, false}},  // "GTT_front_K_back"
    {13, {0, false}},  // "YMCKLT_front_K_back"
    {14, {0, false}},  // "YMCKL_front_YMCKL_back"
    {15, {0, false}},  // "CMYKP_front_CMYKPi_back"
    {16, {0, false}},  // "FCMYKP_front_FCMYKP_back"
    {17, {0, false}},  // "CMYKKi_front_CMYKKi_back"
    {18, {0, false}},  // "CMYK_front_CMYKi_back"
};
// Keyed by the full 32-bit code, because names repeat: 0x01450001 and 0x11450001 are both
// "YMCKLKT98ni", yet the first gives 1 for the front and the second 0. The flag is false in every
// row of both ribbon tables.
const std::map<std::int32_t, SideTopcoatOption> RibbonFrontOptions = {
    {0x00000000, {0, false}},  // "No_Supply"
    {0x000F423F, {0, false}},  // "Supply_Not_Supported"
    {0x01010001, {1, false}},  // "YMCKT"
    {0x01030001, {1, false}},  // "KT"
    {0x01030C01, {1, false}},  // "KTcloak"
    {0x01040001, {0, false}},  // "Monochrome"
    {0x01040002, {0, false}},  // "Monochrome"
    {0x01040003, {0, false}},  // "Monochrome"
    {0x01050001, {0, false}},  // "Monochrome"
    {0x01050002, {0, false}},  // "Monochrome"
    {0x01050003, {0, false}},  // "Monochrome"
    {0x01050004, {0, false}},  // "Monochrome"
    {0x01050005, {0, false}},  // "Monochrome"
    {0x01060001, {0, false}},  // "Monochrome"
    {0x01060002, {0, false}},  // "Monochrome"
    {0x01070001, {0, false}},  // "Monochrome"
    {0x01080001, {0, false}},  // "Monochrome"
    {0x01090001, {1, false}},  // "YMCKTKT"
    {0x010A0001, {1, false}},  // "YMCKTK"
    {0x010C0001, {0, false}},  // "YMCKK"
    {0x010D0001, {2, false}},  // "KTT"
    {0x010E0001, {0, false}},  // "YMCKFKT"
    {0x010F0001, {1, false}},  // "STKT"
    {0x010F0003, {1, false}},  // "GTKT"
    {0x010F0C01, {1, false}},  // "STKTcloak"
    {0x010F0C03, {1, false}},  // "GTKTcloak"
    {0x010F8001, {1, false}},  // "STKT"
    {0x01120001, {1, false}},  // "MT"
    {0x01120C01, {1, false}},  // "STcloak"
    {0x01130001, {2, false}},  // "WTT"
    {0x01130C01, {0, false}},  // "WKcloak"
    {0x01430001, {1, false}},  // "YMCKFT"
    {0x01440001, {0, false}},  // "YMCXK"
    {0x01450001, {1, false}},  // "YMCKLKT98ni"
    {0x01460001, {0, false}},  // "YMCK98ni"
    {0x01470001, {0, false}},  // "YMCKK98ni"
    {0x01480001, {1, false}},  // "YMCKFKT98ni"
    {0x11450001, {0, false}},  // "YMCKLKT98ni"
    {0x11480001, {0, false}},  // "YMCKFKT98ni"
};
// Same keys as the front table, with a different value in four rows: 0x010A0001 drops from 1 to 0,
// while 0x010E0001, 0x11450001 and 0x11480001 rise from 0 to 1.
const std::map<std::int32_t, SideTopcoatOption> RibbonBackOptions = {
    {0x00000000, {0, false}},  // "No_Supply"
    {0x000F423F, {0, false}},  // "Supply_Not_Supported"
    {0x01010001, {1, false}},  // "YMCKT"
    {0x01030001, {1, false}},  // "KT"
    {0x01030C01, {1, false}},  // "KTcloak"
    {0x01040001, {0, false}},  // "Monochrome"
    {0x01040002, {0, false}},  // "Monochrome"
    {0x01040003, {0, false}},  // "Monochrome"
    {0x01050001, {0, false}},  // "Monochrome"
    {0x01050002, {0, false}},  // "Monochrome"
    {0x01050003, {0, false}},  // "Monochrome"
    {0x01050004, {0, false}},  // "Monochrome"
    {0x01050005, {0, false}},  // "Monochrome"
    {0x01060001, {0, false}},  // "Monochrome"
    {0x01060002, {0, false}},  // "Monochrome"
    {0x01070001, {0, false}},  // "Monochrome"
    {0x01080001, {0, false}},  // "Monochrome"
    {0x01090001, {1, false}},  // "YMCKTKT"
    {0x010A0001, {0, false}},  // "YMCKTK"
    {0x010C0001, {0, false}},  // "YMCKK"
    {0x010D0001, {2, false}},  // "KTT"
    {0x010E0001, {1, false}},  // "YMCKFKT"
    {0x010F0001, {1, false}},  // "STKT"
    {0x010F0003, {1, false}},  // "GTKT"
    {0x010F0C01, {1, false}},  // "STKTcloak"
    {0x010F0C03, {1, false}},  // "GTKTcloak"
    {0x010F8001, {1, false}},  // "STKT"
    {0x01120001, {1, false}},  // "MT"
    {0x01120C01, {1, false}},  // "STcloak"
    {0x01130001, {2, false}},  // "WTT"
    {0x01130C01, {0, false}},  // "WKcloak"
    {0x01430001, {1, false}},  // "YMCKFT"
    {0x01440001, {0, false}},  // "YMCXK"
    {0x01450001, {1, false}},  // "YMCKLKT98ni"
    {0x01460001, {0, false}},  // "YMCK98ni"
    {0x01470001, {0, false}},  // "YMCKK98ni"
    {0x01480001, {1, false}},  // "YMCKFKT98ni"
    {0x11450001, {1, false}},  // "YMCKLKT98ni"
    {0x11480001, {1, false}},  // "YMCKFKT98ni"
};

namespace {

// A missing key is not an error for the caller: it gets a default SideTopcoatOption and the job
// goes on. tableName serves only the trace text.
SideTopcoatOption Lookup(const std::map<std::int32_t, SideTopcoatOption>& table, std::int32_t key,
                         const char16_t* tableName) {
  const auto entry = table.find(key);
  if (entry != table.end()) return entry->second;
  // The key is printed in decimal, so a ribbon code must be converted before searching the tables:
  // 0x01020001, which has no row, shows as 16908289.
  TRACE_WARNING(u"MakeRenderSideOptions: %s has no entry %d", tableName, static_cast<int>(key));
  return SideTopcoatOption{};
}

}  // namespace

RenderSideOptions MakeRenderSideOptions(std::int32_t ribbonCode, SplitRibbonPanelsMode splitMode) {
  RenderSideOptions options;
  // Must come before the branch, which reads both modeSuitsRibbon and tableCode from it.
  options.panels = RibbonPanelInfo(ribbonCode, splitMode);
  SideTopcoatOption front;
  SideTopcoatOption back;
  // One test decides for both sides, so front and back never come from different kinds of table.
  // With a suitable mode 2, the front gets {0, false} and the back {1, false}, whatever the
  // ribbon's own rows say.
  if (options.panels.modeSuitsRibbon) {
    front = Lookup(SplitModeFrontOptions, splitMode, u"SplitModeFrontOptions");
    back = Lookup(SplitModeBackOptions, splitMode, u"SplitModeBackOptions");
  } else {
    // The key is the tableCode from the panel info, not the ribbonCode argument. A code absent
    // from both tables is warned about twice, once per side.
    front = Lookup(RibbonFrontOptions, options.panels.tableCode, u"RibbonFrontOptions");
    back = Lookup(RibbonBackOptions, options.panels.tableCode, u"RibbonBackOptions");
  }
  options.FrontTopcoatValue = front.value;
  options.FrontTopcoatFlag = front.flag;
  options.BackTopcoatValue = back.value;
  options.BackTopcoatFlag = back.flag;
  return options;
}
