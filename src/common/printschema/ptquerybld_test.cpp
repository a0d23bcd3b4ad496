/*
 * Compares the exact XPath text after each builder step and checks that nothing is built without a
 * framework prefix. The tests read the query through one helper, which also takes care of the
 * returned string.
 */
#include "common/printschema/ptquerybld.h"

#include <gtest/gtest.h>

namespace {

// GetQuery passes ownership to the caller, so the string is freed here. SysStringLen gives 0 for
// null, which makes an empty query come back as empty text.
std::u16string Query(PrintTicketQueryBuilder& builder) {
  BSTR query = nullptr;
  EXPECT_EQ(builder.GetQuery(&query), S_OK);
  std::u16string text(query ? query : u"", SysStringLen(query));
  SysFreeString(query);
  return text;
}

TEST(PrintTicketQueryBuilder, FeatureAndSelectedOption) {
  PrintTicketQueryBuilder builder(CComBSTR(u"p:"));
  EXPECT_EQ(Query(builder), u"");
  ASSERT_EQ(builder.AddFeature(CComBSTR(u"ns0000:"), CComBSTR(u"JobColorAdjustmentRed")), S_OK);
  EXPECT_EQ(Query(builder), u"//p:Feature[@name = \"ns0000:JobColorAdjustmentRed\"]");
  ASSERT_EQ(builder.AddOption(CComBSTR(u"ns0000:")), S_OK);
  EXPECT_EQ(
      Query(builder),
      u"//p:Feature[@name = \"ns0000:JobColorAdjustmentRed\"]/p:Option | "
      u"//p:Feature[@name = \"ns0000:JobColorAdjustmentRed\"]/p:ScoredProperty[@name = \"ns0000:OptionName\"]/p:Value");
}

TEST(PrintTicketQueryBuilder, NeedsAFrameworkPrefix) {
  // Null and zero-length prefixes must both be refused, with no text left in the query. Detach
  // gives the second string to the loop, which frees it at the end of the pass.
  for (BSTR prefix : {static_cast<BSTR>(nullptr), CComBSTR(u"").Detach()}) {
    PrintTicketQueryBuilder builder(prefix);
    EXPECT_EQ(builder.AddFeature(CComBSTR(u"psk:"), CComBSTR(u"PageMediaSize")), E_FAIL);
    EXPECT_EQ(builder.AddOption(CComBSTR(u"psk:")), E_FAIL);
    EXPECT_EQ(Query(builder), u"");
    SysFreeString(prefix);
  }
  PrintTicketQueryBuilder builder(CComBSTR(u"psf:"));
  EXPECT_EQ(builder.GetQuery(nullptr), E_POINTER);
  // A feature without a prefix (no keywords declaration) is named by its bare name.
  ASSERT_EQ(builder.AddFeature(nullptr, CComBSTR(u"PageMediaSize")), S_OK);
  EXPECT_EQ(Query(builder), u"//psf:Feature[@name = \"PageMediaSize\"]");
}

}  // namespace
