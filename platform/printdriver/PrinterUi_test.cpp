// The layouts the class driver and its plug-in share.
#include <gtest/gtest.h>

#include <cstddef>

#include "printdriver/FakeOemDriverUI.h"

namespace {

// Checks that the shared plug-in structures keep the byte sizes and field offsets that both sides
// of the binary interface rely on, then that the fake class driver turns keyword descriptions into
// option items a plug-in can read. The second test also reports a setting back and checks that the
// fake recorded its keyword and mode.
TEST(PrinterUiLayout, StructuresHaveTheirWindowsSizes) {
  EXPECT_EQ(sizeof(OPTPARAM), 48u);
  EXPECT_EQ(sizeof(OPTTYPE), 48u);
  EXPECT_EQ(sizeof(OPTITEM), 88u);
  EXPECT_EQ(offsetof(OPTITEM, Sel), 24u);
  EXPECT_EQ(offsetof(OPTITEM, pOptType), 40u);
  EXPECT_EQ(sizeof(OEM_DMEXTRAHEADER), 12u);
  EXPECT_EQ(offsetof(OEMCUIPPARAM, pDrvOptItems), 72u);
  EXPECT_EQ(sizeof(PROPSHEETUI_INFO), 48u);
  EXPECT_EQ(sizeof(PROPSHEETPAGEW), 104u);
}

TEST(FakeOemDriverUI, BuildsItemsWithKeywordsOptionsAndSelection) {
  printdriver::FakeOemDriverUI driver({{"Resolution", {u"300", u"600"}, 1}, {"Duplex", {}, 0}});
  OEMCUIPPARAM* param = driver.Param();
  ASSERT_EQ(param->cDrvOptItems, 2u);
  const OPTITEM& item = param->pDrvOptItems[0];
  EXPECT_STREQ(reinterpret_cast<const USERDATA*>(item.UserData)->pKeyWordName, "Resolution");
  EXPECT_EQ(item.Sel, 1);
  ASSERT_EQ(item.pOptType->Count, 2);
  EXPECT_EQ(std::u16string(item.pOptType->pOptParam[1].pData), u"600");
  // Duplex was given an empty option list, so its option array is null and not a pointer to zero
  // entries.
  EXPECT_EQ(param->pDrvOptItems[1].pOptType->pOptParam, nullptr);
  EXPECT_EQ(driver.DrvUpdateUISetting(param->poemuiobj, &param->pDrvOptItems[0], 0, OEMCUIP_DOCPROP), S_OK);
  ASSERT_EQ(driver.Calls().size(), 1u);
  EXPECT_EQ(driver.Calls()[0].keyword, "Resolution");
  EXPECT_EQ(driver.Calls()[0].mode, OEMCUIP_DOCPROP);
}

}  // namespace
