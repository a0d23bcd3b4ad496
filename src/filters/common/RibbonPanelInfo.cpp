/*
 * Works out which kinds of panel the front and the back of a card use for a ribbon and a split
 * mode. BuildRibbonPanelInfo first replaces an aliased ribbon code, then tests whether the mode
 * suits the ribbon. If it does, both sides come from the split-mode tables, otherwise both come
 * from the ribbon tables. The front and back tables of a pair have the same keys, so an entry
 * added to one needs its partner in the other. Separately from this, PanelNameFromText turns the
 * name of a page part into a panel number.
 */
#include "filters/common/RibbonPanelInfo.h"

#include <array>
#include <optional>
#include <string>

#include "common/status/RibbonTypeTable.h"
#include "filters/common/PanelPartName.h"
#include "trace/Trace.h"

// Flags in the order colour, black, special, topcoat, P, Pi, Ki.
const std::map<std::int32_t, PanelTraits> SplitModeFrontPanels = {
    {0, {}},                                                // "No"
    {1, {true, false, false, true, false, false, false}},   // "YMCT_front_K_back"
    {2, {true, false, false, false, false, false, false}},  // "YMC_front_KT_back"
    {3, {false, true, false, false, false, false, false}},  // "K_front_YMCT_back"
    {4, {false, true, false, false, false, false, false}},  // "K_front_YMCKT_back"
    {5, {false, true, false, true, false, false, false}},   // "KT_front_YMCKT_back"
    {6, {true, true, false, true, false, false, false}},    // "YMCKTT_front_K_back"
    {7, {true, true, true, true, false, false, false}},     // "YMCKFT_front_K_back"
    {8, {true, true, true, false, false, false, false}},    // "YMCKF_front_YMCKF_back"
    {9, {false, true, false, true, false, false, false}},   // "MTT_front_K_back"
    {10, {false, true, false, true, false, false, false}},  // "STT_front_STT_back"
    {11, {false, true, false, true, false, false, false}},  // "STT_front_K_back"
    {12, {false, true, false, true, false, false, false}},  // "GTT_front_K_back"
    {13, {true, true, true, true, false, false, false}},    // "YMCKLT_front_K_back"
    {14, {true, true, true, false, false, false, false}},   // "YMCKL_front_YMCKL_back"
    {15, {true, true, false, false, true, false, false}},   // "CMYKP_front_CMYKPi_back"
    {16, {true, true, true, false, true, false, false}},    // "FCMYKP_front_FCMYKP_back"
    {17, {true, true, false, false, false, false, true}},   // "CMYKKi_front_CMYKKi_back"
    {18, {true, true, false, false, false, false, false}},  // "CMYK_front_CMYKi_back"
};
// The other half of SplitModeFrontPanels, with the same flag order. Mode 2 shows how the halves
// fit: the front has colour alone, the back has black and topcoat. The sides may also share
// panels, as in mode 15, where both have colour, black and P but only the back has Pi.
const std::map<std::int32_t, PanelTraits> SplitModeBackPanels = {
    {0, {}},                                                 // "No"
    {1, {false, true, false, false, false, false, false}},   // "YMCT_front_K_back"
    {2, {false, true, false, true, false, false, false}},    // "YMC_front_KT_back"
    {3, {true, false, false, true, false, false, false}},    // "K_front_YMCT_back"
    {4, {true, true, false, true, false, false, false}},     // "K_front_YMCKT_back"
    {5, {true, true, false, true, false, false, false}},     // "KT_front_YMCKT_back"
    {6, {false, true, false, false, false, false, false}},   // "YMCKTT_front_K_back"
    {7, {false, true, false, false, false, false, false}},   // "YMCKFT_front_K_back"
    {8, {true, true, true, false, false, false, false}},     // "YMCKF_front_YMCKF_back"
    {9, {false, true, false, false, false, false, false}},   // "MTT_front_K_back"
    {10, {false, true, false, true, false, false, false}},   // "STT_front_STT_back"
    {11, {false, true, false, false, false, false, false}},  // "STT_front_K_back"
    {12, {false, true, false, false, false, false, false}},  // "GTT_front_K_back"
    {13, {false, true, false, false, false, false, false}},  // "YMCKLT_front_K_back"
    {14, {true, true, true, false, false, false, false}},    // "YMCKL_front_YMCKL_back"
    {15, {true, true, false, false, true, true, false}},     // "CMYKP_front_CMYKPi_back"
    {16, {true, true, true, false, true, false, false}},     // "FCMYKP_front_FCMYKP_back"
    {17, {true, true, false, false, false, false, true}},    // "CMYKKi_front_CMYKKi_back"
    {18, {true, true, false, false, false, false, true}},    // "CMYK_front_CMYKi_back"
};
// Used when the split mode does not suit the ribbon; the key is the code after alias replacement.
// Codes with the same name may differ: 0x01450001 has a topcoat on the front, 0x11450001 does not,
// so the name in the comment is no key. The two entries without panels, 0x00000000 and 0x000F423F,
// are there so that the lookup finds them and traces no warning.
const std::map<std::int32_t, PanelTraits> RibbonFrontPanels = {
    {0x00000000, {}},                                                // "No_Supply"
    {0x000F423F, {}},                                                // "Supply_Not_Supported"
    {0x01010001, {true, true, false, true, false, false, false}},    // "YMCKT"
    {0x01020001, {true, true, false, true, false, false, false}},    // "ymcKT"
    {0x01030001, {false, true, false, true, false, false, false}},   // "KT"
    {0x01030C01, {false, true, false, true, false, false, false}},   // "KTcloak"
    {0x01040001, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01040002, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01040003, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01050001, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01050002, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01050003, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01050004, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01050005, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01060001, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01060002, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01070001, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01080001, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01090001, {true, true, false, true, false, false, false}},    // "YMCKTKT"
    {0x010A0001, {true, true, false, true, false, false, false}},    // "YMCKTK"
    {0x010B0001, {true, true, false, false, false, false, false}},   // "YMCK"
    {0x010C0001, {true, true, false, false, false, false, false}},   // "YMCKK"
    {0x010D0001, {false, true, false, true, false, false, false}},   // "KTT"
    {0x010E0001, {true, true, true, false, false, false, false}},    // "YMCKFKT"
    {0x010F0001, {false, true, false, true, false, false, false}},   // "STKT"
    {0x010F0002, {false, true, false, true, false, false, false}},   // "MTKT"
    {0x010F0003, {false, true, false, true, false, false, false}},   // "GTKT"
    {0x010F0004, {false, true, false, true, false, false, false}},   // "MTKT"
    {0x010F0008, {false, true, false, true, false, false, false}},   // "MTKT"
    {0x010F0010, {false, true, false, true, false, false, false}},   // "MTKT"
    {0x010F0020, {false, true, false, true, false, false, false}},   // "MTKT"
    {0x010F0C01, {false, true, false, true, false, false, false}},   // "STKTcloak"
    {0x010F0C03, {false, true, false, true, false, false, false}},   // "GTKTcloak"
    {0x010F8001, {false, true, false, true, false, false, false}},   // "STKT"
    {0x01100001, {true, true, false, true, false, false, false}},    // "YMCKTKT98"
    {0x01110001, {true, true, false, true, false, false, false}},    // "ymcKTKT98"
    {0x01120001, {false, true, false, true, false, false, false}},   // "MT"
    {0x01120C01, {false, true, false, true, false, false, false}},   // "STcloak"
    {0x01130001, {false, true, false, true, false, false, false}},   // "WTT"
    {0x01130C01, {false, true, false, false, false, false, false}},  // "WKcloak"
    {0x01410001, {true, true, false, true, false, false, false}},    // "YMCKT98ni"
    {0x01410002, {true, true, false, true, false, false, false}},    // "YMCKT_PETG"
    {0x01420001, {true, true, false, true, false, false, false}},    // "YMCKTShort98ni"
    {0x01430001, {true, true, true, true, false, false, false}},     // "YMCKFT"
    {0x01440001, {true, true, false, false, false, false, false}},   // "YMCXK"
    {0x01450001, {true, true, true, true, false, false, false}},     // "YMCKLKT98ni"
    {0x01460001, {true, true, false, false, false, false, false}},   // "YMCK98ni"
    {0x01470001, {true, true, false, false, false, false, false}},   // "YMCKK98ni"
    {0x01480001, {true, true, true, true, false, false, false}},     // "YMCKFKT98ni"
    {0x09030001, {true, true, false, false, true, false, false}},    // "CMYKP"
    {0x09040001, {true, true, false, false, true, false, false}},    // "CMYKP_KP"
    {0x09090001, {true, false, true, false, true, false, false}},    // "FCMYP_KP"
    {0x090A0001, {true, false, false, false, true, false, false}},   // "CMYP_KPi"
    {0x090B0001, {true, true, false, false, true, false, false}},    // "CMYKP_KPi"
    {0x090D0001, {true, true, false, false, false, false, false}},   // "CMYK"
    {0x090E0001, {true, true, false, false, false, false, false}},   // "CMYKK"
    {0x090F0001, {true, true, false, false, false, false, false}},   // "CMYK_Ki"
    {0x09110001, {true, true, false, false, true, false, false}},    // "CMYKR"
    {0x11450001, {true, true, true, false, false, false, false}},    // "YMCKLKT98ni"
    {0x11480001, {true, true, true, false, false, false, false}},    // "YMCKFKT98ni"
};
// The back often has fewer panels than the front. For 0x010C0001 the front uses colour and black,
// the back black alone; for 0x010B0001 both sides use colour and black. A back can also have what
// its front lacks: 0x090A0001 has black and Pi here and neither of them in RibbonFrontPanels.
const std::map<std::int32_t, PanelTraits> RibbonBackPanels = {
    {0x00000000, {}},                                                // "No_Supply"
    {0x000F423F, {}},                                                // "Supply_Not_Supported"
    {0x01010001, {true, true, false, true, false, false, false}},    // "YMCKT"
    {0x01020001, {true, true, false, true, false, false, false}},    // "ymcKT"
    {0x01030001, {false, true, false, true, false, false, false}},   // "KT"
    {0x01030C01, {false, true, false, true, false, false, false}},   // "KTcloak"
    {0x01040001, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01040002, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01040003, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01050001, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01050002, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01050003, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01050004, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01050005, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01060001, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01060002, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01070001, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01080001, {false, true, false, false, false, false, false}},  // "Monochrome"
    {0x01090001, {false, true, false, true, false, false, false}},   // "YMCKTKT"
    {0x010A0001, {false, true, false, false, false, false, false}},  // "YMCKTK"
    {0x010B0001, {true, true, false, false, false, false, false}},   // "YMCK"
    {0x010C0001, {false, true, false, false, false, false, false}},  // "YMCKK"
    {0x010D0001, {false, true, false, true, false, false, false}},   // "KTT"
    {0x010E0001, {false, true, false, true, false, false, false}},   // "YMCKFKT"
    {0x010F0001, {false, true, false, true, false, false, false}},   // "STKT"
    {0x010F0002, {false, true, false, true, false, false, false}},   // "MTKT"
    {0x010F0003, {false, true, false, true, false, false, false}},   // "GTKT"
    {0x010F0004, {false, true, false, true, false, false, false}},   // "MTKT"
    {0x010F0008, {false, true, false, true, false, false, false}},   // "MTKT"
    {0x010F0010, {false, true, false, true, false, false, false}},   // "MTKT"
    {0x010F0020, {false, true, false, true, false, false, false}},   // "MTKT"
    {0x010F0C01, {false, true, false, true, false, false, false}},   // "STKTcloak"
    {0x010F0C03, {false, true, false, true, false, false, false}},   // "GTKTcloak"
    {0x010F8001, {false, true, false, true, false, false, false}},   // "STKT"
    {0x01100001, {false, true, false, true, false, false, false}},   // "YMCKTKT98"
    {0x01110001, {false, true, false, true, false, false, false}},   // "ymcKTKT98"
    {0x01120001, {false, true, false, true, false, false, false}},   // "MT"
    {0x01120C01, {false, true, false, true, false, false, false}},   // "STcloak"
    {0x01130001, {false, true, false, true, false, false, false}},   // "WTT"
    {0x01130C01, {false, true, false, false, false, false, false}},  // "WKcloak"
    {0x01410001, {true, true, false, true, false, false, false}},    // "YMCKT98ni"
    {0x01410002, {false, true, false, true, false, false, false}},   // "YMCKT_PETG"
    {0x01420001, {true, true, false, true, false, false, false}},    // "YMCKTShort98ni"
    {0x01430001, {true, true, true, true, false, false, false}},     // "YMCKFT"
    {0x01440001, {false, true, false, false, false, false, false}},  // "YMCXK"
    {0x01450001, {true, true, true, true, false, false, false}},     // "YMCKLKT98ni"
    {0x01460001, {true, true, false, false, false, false, false}},   // "YMCK98ni"
    {0x01470001, {false, true, false, false, false, false, false}},  // "YMCKK98ni"
    {0x01480001, {true, true, true, true, false, false, false}},     // "YMCKFKT98ni"
    {0x09030001, {true, true, false, false, true, false, false}},    // "CMYKP"
    {0x09040001, {false, true, false, false, true, false, false}},   // "CMYKP_KP"
    {0x09090001, {false, true, false, false, true, false, false}},   // "FCMYP_KP"
    {0x090A0001, {false, true, false, false, true, true, false}},    // "CMYP_KPi"
    {0x090B0001, {false, true, false, false, true, true, false}},    // "CMYKP_KPi"
    {0x090D0001, {true, true, false, false, false, false, false}},   // "CMYK"
    {0x090E0001, {false, true, false, false, false, false, false}},  // "CMYKK"
    {0x090F0001, {false, true, false, false, false, false, true}},   // "CMYK_Ki"
    {0x09110001, {true, true, false, false, true, false, false}},    // "CMYKR"
    {0x11450001, {false, true, false, true, false, false, false}},   // "YMCKLKT98ni"
    {0x11480001, {false, true, false, true, false, false, false}},   // "YMCKFKT98ni"
};

namespace {

// The code the suitability test compares: the ribbons that one split mode serves count as one.
std::int32_t SuitabilityCode(std::int32_t code) {
  // The result serves the comparison in ModeSuitsRibbon and nothing else. The panels are looked up
  // with the unfolded code, because ribbons that fold together can differ there: 0x01480001
  // becomes 0x010E0001 for the test, yet its own row has a topcoat on the front and the other has
  // none.
  switch (code) {
    case 0x010F0001:
    case 0x010F8001: return 0x010F8001;
    case 0x01410001:
    case 0x01418001:
    // This ribbon and the two above are compared as 0x01010001, so a mode that the table gives for
    // that code suits all of them.
    case 0x01420001: return 0x01010001;
    case 0x01480001: return 0x010E0001;
    default: return code;
  }
}

// Expects a code that has been through SuitabilityCode. The cases written out are the modes that
// accept more than one code, which a table with one code for each mode cannot express. The other
// modes are compared with their single entry in SplitModeRibbonTable.
bool ModeSuitsRibbon(SplitRibbonPanelsMode mode, std::int32_t code) {
  switch (mode) {
    // Either code is enough. Without a case of its own, mode 15 could match just one of the two
    // ribbons.
    case 15: return code == 0x090A0001 || code == 0x090B0001;
    case 13:
    // Modes 13 and 14 accept the same ribbons and differ in the panels they give each side: 13
    // leaves black alone for the back, 14 puts colour, black and special on both.
    case 14: return code == 0x01450001 || code == 0x11450001;
    case 7:
    case 8: return code == 0x010E0001 || code == 0x01480001 || code == 0x11480001;
    default: {
      // A mode without an entry suits no ribbon, so the caller falls back to the ribbon tables. An
      // entry has to hold a code as SuitabilityCode returns it: 0x01410001 there would match
      // nothing, since that ribbon arrives here as 0x01010001.
      const auto entry = SplitModeRibbonTable.find(mode);
      return entry != SplitModeRibbonTable.end() && entry->second == code;
    }
  }
}

// Finds a row by key and returns a copy. A missing key is no failure for the caller: it gets the
// same empty traits as the "No" row, and the warning with the table's name is the one sign that
// the key was unknown.
PanelTraits Lookup(const std::map<std::int32_t, PanelTraits>& table, std::int32_t key, const char16_t* tableName) {
  const auto entry = table.find(key);
  if (entry != table.end()) return entry->second;
  // The code is printed as eight hex digits to match the way the keys are written in the tables.
  // The cast gives the format the unsigned type it expects.
  TRACE_WARNING(u"RibbonPanelInfo: %s has no entry 0x%08X", tableName, static_cast<unsigned>(key));
  return PanelTraits{};
}

}  // namespace

// Leaves all the work to BuildRibbonPanelInfo, so a constructed object and one filled later by
// that function get the same values.
RibbonPanelInfo::RibbonPanelInfo(std::int32_t ribbon, SplitRibbonPanelsMode mode) {
  BuildRibbonPanelInfo(this, ribbon, mode);
}

// Fills the object in a fixed order, since each step needs the one before: alias, folded code,
// suitability, then panels. The codes, the suitability flag and both sides are assigned on every
// run, so an object can be filled again for another ribbon. A null pointer is ignored without a
// trace.
void BuildRibbonPanelInfo(RibbonPanelInfo* info, std::int32_t ribbonCode, SplitRibbonPanelsMode splitMode) {
  if (!info) return;
  // Keeps the code as the caller gave it; the replaced one goes to tableCode, so both remain
  // readable afterwards.
  info->ribbonCode = ribbonCode;
  info->splitMode = splitMode;
  const auto alias = RibbonAliasTable.find(ribbonCode);
  // One replacement is made and its result is not looked up again, so an alias has to lead
  // straight to a code of the ribbon tables. A code without an alias stands for itself.
  info->tableCode = alias != RibbonAliasTable.end() ? alias->second : ribbonCode;
  // Folding comes after the alias, so SuitabilityCode needs to know just the codes that aliases
  // lead to and those that have none.
  const std::int32_t suitability = SuitabilityCode(info->tableCode);
  info->modeSuitsRibbon = ModeSuitsRibbon(splitMode, suitability);
  // Written on every run, whether the mode suits or not, so this warning alone points to no
  // problem. The ribbon shown is the folded code and can differ from the caller's: 0x01420001
  // appears as 0x01010001.
  TRACE_WARNING(u"RibbonPanelInfo: split mode %d, ribbon 0x%08X: %s", static_cast<int>(splitMode),
                static_cast<unsigned>(suitability),
                info->modeSuitsRibbon ? u"the mode suits" : u"the mode does not suit");
  // The choice covers both sides at once, so the front of a split mode is not combined with the
  // back of a ribbon row. With tableCode 0x01480001 and mode 7, the folded code 0x010E0001 suits:
  // the front gets colour, black, special and topcoat, the back black alone. With mode 0, unless
  // SplitModeRibbonTable ties it to that ribbon, the ribbon's own rows give those four to both
  // sides.
  if (info->modeSuitsRibbon) {
    info->front = Lookup(SplitModeFrontPanels, splitMode, u"SplitModeFrontPanels");
    info->back = Lookup(SplitModeBackPanels, splitMode, u"SplitModeBackPanels");
  } else {
    // Uses tableCode and not the folded code, so each ribbon keeps its own row even where the
    // suitability test treats several as one.
    info->front = Lookup(RibbonFrontPanels, info->tableCode, u"RibbonFrontPanels");
    info->back = Lookup(RibbonBackPanels, info->tableCode, u"RibbonBackPanels");
  }
}

namespace {

// Ties a word found in part names to the panel number returned for it. The view points to a string
// literal, which lives as long as the program, so the table owns no text.
struct PanelWord {
  std::u16string_view word;
  int panel;
};

// The order of the search in names of other forms: a longer word before the word it contains.
constexpr std::array<PanelWord, 7> kPanelWords = {{
    {u"Color_for_k_extract", PanelColorForKExtract},
    {u"Color", PanelColor},
    {u"Topcoat", PanelTopcoat},
    {u"K", PanelK},
    {u"Primer", PanelPrimer},
    {u"Inhibitor", PanelInhibitor},
    {u"UV", PanelUV},
}};

}  // namespace

// Tries two ways, in this order. A name that ParsePanelPartName accepts is judged by its panel
// field alone; any other name is searched for the known words. Both compare with case, so "color"
// matches nothing. If no word fits, the name is traced as an error and PanelNone comes back, which
// callers have to expect.
int PanelNameFromText(std::u16string_view name) {
  if (const std::optional<PanelPartName> part = ParsePanelPartName(name)) {
    // The parsed panel must equal a word in full, so the order of kPanelWords has no effect here.
    // A panel that is not in the list goes to the error below; the search through the whole name
    // is not tried for it.
    for (const PanelWord& w : kPanelWords)
      if (part->panel == w.word) return w.panel;
  } else {
    // The first word of the list that fits wins, not the one that stands first in the name.
    // "Front_Color_for_k_extract" contains "Color" too and would give PanelColor if that entry
    // came earlier. In the same way, a name with both "K" and "UV" gives PanelK. A new word that
    // contains an existing one must go before it.
    for (const PanelWord& w : kPanelWords) {
      const std::size_t at = name.find(w.word);
      // Position 0 is refused: a word counts here only with something in front of it. "X_Topcoat"
      // finds the word at 2 and gives PanelTopcoat, while a name that opens with "Topcoat" gets no
      // match from that entry, and the loop goes on to the next words.
      if (at != std::u16string_view::npos && at > 0) return w.panel;
    }
  }
  // A string_view need not end in a terminator, and %s reads up to one, so the trace needs this
  // copy. It is made on the error path alone.
  const std::u16string text(name);
  TRACE_ERROR(u"PanelNameFromText: no panel in '%s'", text.c_str());
  return PanelNone;
}
