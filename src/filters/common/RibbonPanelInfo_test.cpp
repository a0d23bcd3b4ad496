#include "filters/common/RibbonPanelInfo.h"

#include <gtest/gtest.h>

#include "common/status/RibbonTypeTable.h"

namespace {

// Traits written as the letters of their panels: C K S T P Pi Ki.
PanelTraits Panels(std::u16string_view letters) {
  PanelTraits t;
  std::size_t i = 0;
  while (i < letters.size()) {
    const std::size_t end = std::min(letters.find(u' ', i), letters.size());
    const std::u16string_view word = letters.substr(i, end - i);
    if (word == u"C") t.HasColor = true;
    if (word == u"K") t.HasBlack = true;
    if (word == u"S") t.HasSpecial = true;
    if (word == u"T") t.HasTopcoat = true;
    if (word == u"P") t.HasP = true;
    if (word == u"Pi") t.HasPi = true;
    if (word == u"Ki") t.HasKi = true;
    i = end + 1;
  }
  return t;
}

TEST(RibbonPanelInfo, ChoosesTheModeOrTheRibbonPanels) {
  const struct {
    std::int32_t ribbon;
    std::int32_t mode;
    std::int32_t tableCode;
    bool suits;
    const char16_t* front;
    const char16_t* back;
  } cases[] = {
      {0x01010001, 1, 0x01010001, true, u"C T", u"K"},       // YMCKT, made for the mode
      {0x01410001, 2, 0x01010001, true, u"C", u"K T"},       // aliased to YMCKT
      {0x010E0001, 0, 0x010E0001, false, u"C K S", u"K T"},  // "No" never suits
      {0x010F0002, 11, 0x010F0002, false, u"K T", u"K T"},   // the mode is made for 0x010F8001
      {0x010F0001, 11, 0x010F0001, true, u"K T", u"K"},      // normalised to 0x010F8001
      {0x09810001, 0, 0x09810001, false, u"", u""},          // no ribbon-table entry
      {0x090B0001, 15, 0x090B0001, true, u"C K P", u"C K P Pi"},
      {0x11450001, 13, 0x11450001, true, u"C K S T", u"K"},
      {0x01480001, 7, 0x01480001, true, u"C K S T", u"K"},
      {0x01480001, 8, 0x01480001, true, u"C K S", u"C K S"},
      {0x01090001, 6, 0x01090001, true, u"C K T", u"K"},
      {0x01010001, 6, 0x01010001, false, u"C K T", u"C K T"},
      {0x090F0001, 17, 0x090F0001, true, u"C K Ki", u"C K Ki"},
      {0x01010001, 19, 0x01010001, false, u"C K T", u"C K T"},  // no such mode
  };
  for (const auto& c : cases) {
    const RibbonPanelInfo info(c.ribbon, c.mode);
    SCOPED_TRACE(testing::Message() << std::hex << c.ribbon << " mode " << std::dec << c.mode);
    EXPECT_EQ(info.ribbonCode, c.ribbon);
    EXPECT_EQ(info.splitMode, c.mode);
    EXPECT_EQ(info.tableCode, c.tableCode);
    EXPECT_EQ(info.modeSuitsRibbon, c.suits);
    EXPECT_EQ(info.front, Panels(c.front));
    EXPECT_EQ(info.back, Panels(c.back));

    RibbonPanelInfo built;
    BuildRibbonPanelInfo(&built, c.ribbon, c.mode);
    EXPECT_EQ(built.tableCode, info.tableCode);
    EXPECT_EQ(built.modeSuitsRibbon, info.modeSuitsRibbon);
    EXPECT_EQ(built.front, info.front);
    EXPECT_EQ(built.back, info.back);
  }
}

TEST(RibbonPanelInfo, TablesCoverTheModesAndRibbons) {
  EXPECT_EQ(SplitModeFrontPanels.size(), 19u);
  EXPECT_EQ(SplitModeBackPanels.size(), 19u);
  EXPECT_EQ(RibbonFrontPanels.size(), 60u);
  EXPECT_EQ(RibbonBackPanels.size(), 60u);
  // Every ribbon row names a ribbon the type table knows; every mode made for a ribbon has a row.
  for (const auto& [code, traits] : RibbonFrontPanels) {
    EXPECT_EQ(RibbonTypeTable.count(code), 1u) << std::hex << code;
    EXPECT_EQ(RibbonBackPanels.count(code), 1u) << std::hex << code;
  }
  for (const auto& [mode, code] : SplitModeRibbonTable) EXPECT_EQ(SplitModeFrontPanels.count(mode), 1u) << mode;
}

TEST(PanelNameFromText, TellsThePanelOfAPage) {
  const struct {
    const char16_t* name;
    int panel;
  } cases[] = {
      // Names of the separator's form: the panel word decides.
      {u"/Documents/1/Pages/1.Color.0000.fpage", PanelColor},
      {u"/Documents/1/Pages/1.K.0003.fpage", PanelK},
      {u"/Documents/1/Pages/Kiosk.UV.0001.fpage", PanelUV},
      {u"/Documents/1/Pages/BlackKard.Primer.0002.fpage", PanelPrimer},
      {u"/Documents/1/Pages/BlackKard.Inhibitor.12345.fpage", PanelInhibitor},
      {u"/Documents/1/Pages/Kard.Topcoat.0000.fpage", PanelTopcoat},
      {u"/Documents/1/Pages/1.Color_for_k_extract.0000.fpage", PanelColorForKExtract},
      {u"/Documents/1/Pages/1.Kiosk.0000.fpage", PanelNone},
      {u"/Documents/1/Pages/1.k.0000.fpage", PanelNone},
      // Other names: the first word found after the first character, in the search order.
      {u"page_Color_for_k_extract", PanelColorForKExtract},
      {u"page.Topcoat.K", PanelTopcoat},
      {u"page.K.Color", PanelColor},
      {u"pageKPrimer", PanelK},
      {u"/Documents/1/Pages/BlackKard.Primer.12.fpage", PanelK},  // a counter of two digits
      {u"page.UV", PanelUV},
      {u"page.k", PanelNone},
      {u"ColorPage", PanelNone},
      {u"KPage.Primer", PanelPrimer},
      {u"page", PanelNone},
      {u"", PanelNone},
  };
  for (const auto& c : cases) EXPECT_EQ(PanelNameFromText(c.name), c.panel) << std::u16string(c.name).size();
}

}  // namespace
