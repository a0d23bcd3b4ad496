/*
 * Checks how a ribbon code and a split mode pick the topcoat options of the two card sides. One
 * test runs chosen pairs through MakeRenderSideOptions and compares the result with literal values
 * and with a RibbonPanelInfo built from the same pair. The other walks the option tables and holds
 * their entries against the panel tables and the ribbon type table.
 */
#include "filters/MSRenderer/RenderSideOptions.h"

#include <gtest/gtest.h>

#include "common/status/RibbonTypeTable.h"

namespace {

// Mode 6 shows the choice: on 0x01090001 it gives the front value 1 with the flag and the back 0,
// while on 0x01010001 both sides get 1 without a flag. A mode that does not suit the ribbon is
// dropped for both sides, not mixed with the ribbon's options.
TEST(MakeRenderSideOptions, TakesTheModeOrTheRibbonOptions) {
  const struct {
    std::int32_t ribbon;
    std::int32_t mode;
    int frontValue;
    bool frontFlag;
    int backValue;
    bool backFlag;
  } cases[] = {
      {0x010D0001, 0, 2, false, 2, false},   // KTT
      {0x01010001, 6, 1, false, 1, false},   // the mode is made for 0x01090001: ribbon options
      {0x01090001, 6, 1, true, 0, false},    // the mode suits
      {0x010B0001, 0, 0, false, 0, false},   // YMCK: in neither ribbon table
      {0x01410001, 3, 0, false, 0, true},    // aliased to YMCKT, which mode 3 is made for
      {0x01100001, 0, 1, false, 1, false},   // aliased to 0x01090001
      {0x010F0002, 10, 0, false, 0, false},  // MTKT: not in the ribbon tables
      {0x010F0001, 10, 1, false, 1, false},  // mode 10 is made for 0x01120001
      {0x01120001, 10, 2, false, 2, false}, {0x11480001, 0, 0, false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ribbon << " mode " << std::dec << c.mode);
    const RenderSideOptions options = MakeRenderSideOptions(c.ribbon, c.mode);
    EXPECT_EQ(options.FrontTopcoatValue, c.frontValue);
    EXPECT_EQ(options.FrontTopcoatFlag, c.frontFlag);
    EXPECT_EQ(options.BackTopcoatValue, c.backValue);
    EXPECT_EQ(options.BackTopcoatFlag, c.backFlag);
    const RibbonPanelInfo panels(c.ribbon, c.mode);
    EXPECT_EQ(options.panels.tableCode, panels.tableCode);
    EXPECT_EQ(options.panels.modeSuitsRibbon, panels.modeSuitsRibbon);
    EXPECT_EQ(options.panels.front, panels.front);
    EXPECT_EQ(options.panels.back, panels.back);
  }
}

TEST(MakeRenderSideOptions, OnlyTopcoatSidesCarryOptions) {
  EXPECT_EQ(SplitModeFrontOptions.size(), 18u);
  EXPECT_EQ(RibbonFrontOptions.size(), 39u);
  for (const auto& [mode, option] : SplitModeFrontOptions) {
    EXPECT_TRUE((option.value == 0 && !option.flag) || SplitModeFrontPanels.at(mode).HasTopcoat) << mode;
    // The lookup by at() also checks the keys: a mode present in the front table but absent from
    // the back table throws and fails the test.
    const SideTopcoatOption& back = SplitModeBackOptions.at(mode);
    EXPECT_TRUE((back.value == 0 && !back.flag) || SplitModeBackPanels.at(mode).HasTopcoat) << mode;
  }
  for (const auto& [code, option] : RibbonFrontOptions) {
    // For these ribbon codes a set flag has to come from a split mode, as the ribbon tables carry
    // values alone.
    EXPECT_FALSE(option.flag);
    EXPECT_EQ(RibbonTypeTable.count(code), 1u) << std::hex << code;
    EXPECT_TRUE(option.value == 0 || RibbonFrontPanels.at(code).HasTopcoat) << std::hex << code;
    const SideTopcoatOption& back = RibbonBackOptions.at(code);
    EXPECT_FALSE(back.flag);
    EXPECT_TRUE(back.value == 0 || RibbonBackPanels.at(code).HasTopcoat) << std::hex << code;
  }
}

}  // namespace
