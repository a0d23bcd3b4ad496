/*
 * Pins the ribbon tables by samples, sizes, absent keys and the links between them. Adding or
 * removing an entry means changing the expected size as well.
 */
#include "common/status/RibbonTypeTable.h"

#include <gtest/gtest.h>

namespace {

TEST(RibbonTypeTable, NamesRibbonCodes) {
  const std::pair<std::int32_t, std::u16string> names[] = {
      {0x01010001, u"YMCKT"},       {0x01020001, u"ymcKT"},
      {0x00000000, u"No_Supply"},   {999999, u"Supply_Not_Supported"},
      {0x010F8001, u"STKT"},        {0x010F0001, u"STKT"},
      {0x01480001, u"YMCKFKT98ni"}, {0x11480001, u"YMCKFKT98ni"},
      {0x11450001, u"YMCKLKT98ni"}, {0x01030001, u"KT"},
      {0x09110001, u"CMYKR"},       {0x09820001, u"RetransferFilmDNP"},
      {0x01410002, u"YMCKT_PETG"},  {0x01130C01, u"WKcloak"},
      {0x01050005, u"Monochrome"},
  };
  for (const auto& [code, name] : names) {
    const auto found = RibbonTypeTable.find(code);
    // The ASSERT ends the test for an unknown code, before the end iterator would be dereferenced.
    ASSERT_NE(found, RibbonTypeTable.end()) << std::hex << code;
    EXPECT_EQ(found->second, name) << std::hex << code;
  }
  // The size also reveals a code listed twice, since the second entry would be dropped.
  EXPECT_EQ(RibbonTypeTable.size(), 62u);
}

TEST(RibbonTypeTable, MatchesOnlyExactCodes) {
  // 0x01010000 and 0x01010002 are the neighbours of the YMCKT code 0x01010001; matching by range
  // or by nearest key would accept them.
  for (std::int32_t code : {5, -1, 0x01010000, 0x01010002, 0x7FFFFFFF})
    EXPECT_EQ(RibbonTypeTable.count(code), 0u) << code;
}

TEST(RibbonTypeTable, AliasAndOptionTables) {
  EXPECT_EQ(RibbonAliasTable.size(), 11u);
  EXPECT_EQ(RibbonAliasTable.at(0x01410002), 0x01010001);
  EXPECT_EQ(RibbonAliasTable.at(0x01030C01), 0x01030001);
  EXPECT_EQ(RibbonAliasTable.at(0x01110001), 0x01090001);
  EXPECT_EQ(RibbonAliasTable.count(0x01010001), 0u);
  EXPECT_EQ(RibbonOptionTable.size(), 18u);
  EXPECT_EQ(RibbonOptionTable.at(8), 0x11480001);
  EXPECT_EQ(RibbonOptionTable.at(11), 0x010F8001);
  EXPECT_EQ(RibbonOptionTable.at(18), 0x090F0001);
  // Options run from 1 to 18, so 0 and 19 are the first numbers outside on either side.
  EXPECT_EQ(RibbonOptionTable.count(0), 0u);
  EXPECT_EQ(RibbonOptionTable.count(19), 0u);
  // Equal addresses prove one map under two names, not two maps with equal contents.
  EXPECT_EQ(&SplitModeRibbonTable, &RibbonOptionTable);
  // Every code an option or an alias leads to has a name.
  for (const auto& [option, code] : RibbonOptionTable) EXPECT_EQ(RibbonTypeTable.count(code), 1u) << option;
  for (const auto& [code, shared] : RibbonAliasTable) EXPECT_EQ(RibbonTypeTable.count(shared), 1u) << code;
}

}  // namespace
