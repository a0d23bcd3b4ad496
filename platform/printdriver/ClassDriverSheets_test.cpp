// The class driver's sheets driven as a person would: the "Advanced" page and the test plug-in's
// page, OK and Cancel, and the plug-in's DrvUpdateUISetting.
#include <gtest/gtest.h>

#include <vector>

#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "printdriver/DocumentProperties.h"
#include "spooler/winspool.h"
#include "ui/PropertySheetHost.h"
#include "win32/WinError.h"

namespace {

using printdriver::test::TestPlugin;

constexpr char16_t kSheetsQueue[] = u"Orvanta Sheets";

// Gives each test a queue whose description names the test plug-in, and an open handle to it.
class ClassSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.Loaded());
    // The helper returns an empty text on success, so a failure prints its reason.
    ASSERT_EQ(printdriver::test::InstallTestPluginQueue(kSheetsQueue, description), "");
    ASSERT_TRUE(OpenPrinterW(kSheetsQueue, &printer, nullptr));
  }
  void TearDown() override { ClosePrinter(printer); }

  // The row of "Advanced" whose label is the text, or -1.
  static int Row(ui::PropertySheetHost& h, const std::u16string& label) {
    // The ids follow the "Advanced" template: labels from 2000, combos from 2100, 64 rows. Hidden
    // rows are skipped because their labels may hold unrelated text.
    for (int row = 0; row < 64; ++row)
      if (h.Visible(2000 + row) && h.Text(2000 + row) == label) return row;
    return -1;
  }
  std::vector<BYTE> UserDevMode() { return printdriver::test::UserDevMode(printer); }
  // Looks the feature up by keyword, so the tests do not depend on its position in the
  // description.
  LONG Selection(const std::vector<BYTE>& dm, const char* keyword) const {
    return printdriver::GetSelection(*description, dm, description->IndexOf(keyword));
  }

  TestPlugin plugin;
  std::shared_ptr<const printdriver::DriverDescription> description;
  HANDLE printer = nullptr;
};

TEST_F(ClassSheetTest, PreferencesShowAdvancedAndThePluginsPageAndOkStoresTheChoice) {
  int pages = 0;
  std::u16string firstTitle, secondTitle;
  // halftone starts at 0, so the later check for -1 passes only if the lookup really ran and found
  // no such row.
  int halftone = 0, debow = -1, flip = -1, flipAfterPlugin = -1;
  std::vector<std::u16string> debowItems;
  // The callback drives the sheet while PrintingPreferences is running. It records what it sees in
  // locals, which are checked after the call returns.
  ui::PropertySheetHost host([&](ui::PropertySheetHost& h) {
    pages = h.PageCount();
    firstTitle = h.PageTitle(0);
    secondTitle = h.PageTitle(1);
    halftone = Row(h, u"Halftoning");
    debow = Row(h, u"Debow card");
    flip = Row(h, u"Rotate front 180");
    if (debow < 0 || flip < 0) return;
    debowItems = h.Items(2100 + debow);
    // Picks the second option, "On", in the combo of the same row as the label.
    h.Choose(2100 + debow, 1);
    // The plug-in's page ticks its box: the plug-in tells the class driver, "Advanced" follows.
    h.Show(1);
    h.Click(1003);
    // Returns to "Advanced" to read the combo that the plug-in's change should have moved.
    h.Show(0);
    flipAfterPlugin = h.Selection(2100 + flip);
    h.Ok();
  });
  plugin.Reset();
  EXPECT_TRUE(PrintingPreferences(nullptr, printer));
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(firstTitle, u"Advanced");
  EXPECT_EQ(secondTitle, u"One check");
  EXPECT_EQ(halftone, -1) << "the item the plug-in hid is not on Advanced";
  ASSERT_GE(debow, 0);
  EXPECT_EQ(debowItems, (std::vector<std::u16string>{u"Off", u"On"}));
  EXPECT_EQ(flipAfterPlugin, 1);
  const std::string journal = plugin.Journal();
  EXPECT_NE(journal.find("CommonUIProp 1 items="), std::string::npos) << journal;
  EXPECT_NE(journal.find("DocumentPropertySheets 0\n"), std::string::npos) << journal;
  // The change from 0 to 1 with result 0 (S_OK) shows that the sheet's update handler accepted the
  // plug-in's item.
  EXPECT_NE(journal.find("DrvUpdateUISetting PageFlipFront 0->1 hr=0\n"), std::string::npos) << journal;

  const std::vector<BYTE> stored = UserDevMode();
  ASSERT_FALSE(stored.empty());
  // One value was chosen on "Advanced" and the other on the plug-in's page; both have to reach the
  // stored devmode.
  EXPECT_EQ(Selection(stored, "JobDebowCard"), 1);
  EXPECT_EQ(Selection(stored, "PageFlipFront"), 1);
}

// A cancelled sheet still returns TRUE, so the proof is that the user has no devmode afterwards.
TEST_F(ClassSheetTest, CancelStoresNothing) {
  ui::PropertySheetHost host([&](ui::PropertySheetHost& h) {
    const int debow = Row(h, u"Debow card");
    // A change is made first, so that there is something Cancel could wrongly store.
    if (debow >= 0) h.Choose(2100 + debow, 1);
    h.Cancel();
  });
  EXPECT_TRUE(PrintingPreferences(nullptr, printer));
  EXPECT_TRUE(UserDevMode().empty());
}

TEST_F(ClassSheetTest, DocumentPropertiesPromptsAndTheDeviceSheetStoresThePrintersDevMode) {
  // With no mode flags the call returns the size of the devmode buffer.
  const LONG size = DocumentPropertiesW(nullptr, printer, nullptr, nullptr, nullptr, 0);
  std::vector<BYTE> out(static_cast<std::size_t>(size), 0xEE);
  // Cancel runs first, while the buffer still holds only the 0xEE fill, so any byte written by a
  // cancelled prompt is noticed. The second pass expects OK to fill it.
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    ui::PropertySheetHost host([&](ui::PropertySheetHost& h) {
      const int orientation = Row(h, u"Orientation");
      if (orientation >= 0) h.Choose(2100 + orientation, 1);
      ok ? h.Ok() : h.Cancel();
    });
    const LONG answer = DocumentPropertiesW(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEW>(out.data()), nullptr,
                                            DM_IN_PROMPT | DM_OUT_BUFFER);
    EXPECT_EQ(answer, ok ? IDOK : IDCANCEL);
    if (ok) {
      // Option 1 of "Orientation" is portrait in this description.
      EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(out.data())->dmOrientation, DMORIENT_PORTRAIT);
    } else {
      EXPECT_EQ(out, std::vector<BYTE>(out.size(), 0xEE));
    }
  }

  HANDLE admin = nullptr;
  // The device sheet stores the printer's own devmode, so this handle is opened with full access.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(kSheetsQueue, &admin, &defaults));
  ui::PropertySheetHost host([&](ui::PropertySheetHost& h) {
    const int paper = Row(h, u"Card size");
    if (paper >= 0) h.Choose(2100 + paper, 1);
    h.Ok();
  });
  plugin.Reset();
  EXPECT_TRUE(PrinterProperties(nullptr, admin));
  // Mode 2 is the device sheet; the preferences test above sees mode 1.
  EXPECT_NE(plugin.Journal().find("CommonUIProp 2 items="), std::string::npos);
  DWORD needed = 0;
  // Level 8 is the printer's devmode, as opposed to the user's at level 9.
  GetPrinterW(admin, 8, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterW(admin, 8, buffer.data(), needed, &needed));
  const DEVMODEW* dm = reinterpret_cast<const PRINTER_INFO_8W*>(buffer.data())->pDevMode;
  ASSERT_NE(dm, nullptr);
  // The card size chosen as option 1 appears in the public part of the devmode as its form name.
  EXPECT_EQ(std::u16string(dm->dmFormName), u"ISO ID-1 Retransfer");
  ClosePrinter(admin);
}

}  // namespace
