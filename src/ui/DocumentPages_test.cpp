// The document pages in the class driver's sheet: the print mode page with what the printer
// reports, the print-area pages' rules, and each choice stored in the user's devmode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "DocumentPages_testhelper.h"
#include "TestPage_testhelper.h"
#include "common/BidiPrinterInfo.h"
#include "common/system/CoInitializeGuard.h"
#include "imaging/UserImages.h"
#include "spooler/MonitorHost.h"
#include "spooler/SpoolerService.h"
#include "spooler/UserPrintTicket.h"
#include "ui/ModuleState.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"

namespace document_pages_test {

using docpages::SheetPages;
using docpages::SheetPlan;
using printdriver::test::TestPlugin;
using Host = ui::PropertySheetHost;

using docpages::AnswerStatus;
using docpages::Facts;
using docpages::kMonitor;
using docpages::SetAnswer;

// The queue shared by the whole DocumentPagesTest suite; SetUp puts its user devmode, the
// printer's answer and the bitmap folder back before each test.
constexpr char16_t kDocumentPagesQueue[] = u"Orvanta Document Pages";
using docpages::kStatusPath;

// Counts the status reads in the monitor's call log. The log is not emptied here, so a caller
// takes the count before and after a step and compares the two; a missing log counts as 0.
int StatusQueries() {
  std::ifstream in(win32::MachineFolder("testmonitor") + "/calls.log");
  const std::string log(std::istreambuf_iterator<char>(in), {});
  int count = 0;
  for (std::size_t at = log.find("PrinterStatus:Read"); at != std::string::npos;
       at = log.find("PrinterStatus:Read", at + 1))
    ++count;
  return count;
}

// The preview icon a picture shows, by its pixels: 168, 174, 178, 187, or 0 for none of them.
WORD ShownIcon(const Host& h, int id) {
  // No control, no picture or no pixels gives 0, the same as a picture that matches none of the
  // icons.
  const auto state = h.State(id);
  if (!state || !state->image || state->imagePixels.empty()) return 0;
  for (WORD icon : {kStripeAreaIcon, kSmartCardAreaIcon, kEntireSideIcon, kCustomBitmapIcon}) {
    // Without LR_SHARED each load makes a new icon, which has to be destroyed once its pixels are
    // copied. Sizes of 0 take the resource's own size, so the pixels can be compared one to one.
    auto* loaded = static_cast<HICON>(LoadImageW(GetPluginModule(), MAKEINTRESOURCEW(icon), IMAGE_ICON, 0, 0, 0));
    int w = 0, hgt = 0;
    std::vector<BYTE> pixels;
    const bool read = imaging::IconPixels(loaded, w, hgt, pixels);
    DestroyIcon(loaded);
    if (read && pixels == state->imagePixels) return icon;
  }
  return 0;
}

// The print system is started once for the suite, so SetUp clears what outlives a test: the user's
// stored devmode, the bitmap folder and the printer's answer. The sheet's pages stay in sheet_
// after Show returns, so a test can still look at them or release them.
class DocumentPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(docpages::StartPrintSystemWithPagesQueue(kDocumentPagesQueue), ""); }
  static void TearDownTestSuite() { spooler::SpoolerService::Stop(); }

  void SetUp() override {
    ASSERT_TRUE(plugin_.Loaded());
    std::string error;
    ASSERT_EQ(printdriver::QueueDescription(kDocumentPagesQueue, description_, error), ERROR_SUCCESS) << error;
    // An empty devmode replaces the choices an earlier test stored for this user, so the pages
    // open with their defaults.
    ASSERT_EQ(spooler::SetUserDevMode(kDocumentPagesQueue, spooler::CurrentUserName(), {}), ERROR_SUCCESS);
    ASSERT_TRUE(OpenPrinterW(kDocumentPagesQueue, &printer_, nullptr));
    std::filesystem::remove_all(BitmapFolder());
    AnswerStatus({1, 1, 0, 0, 0, 0});
  }
  void TearDown() override {
    ClosePrinter(printer_);
    std::filesystem::remove_all(BitmapFolder());
  }

  static std::string BitmapFolder() { return win32::MapPath(u"C:\\CardPrinter"); }
  static void PutBitmap(const std::string& name) {
    std::filesystem::create_directories(BitmapFolder());
    // The page goes by the file's name and presence, so the content need not be a whole bitmap.
    std::ofstream(BitmapFolder() + "/" + name) << "BM";
  }

  // Shows the sheet with the pages; the script gets the pages too. False when the sheet was not shown.
  bool Show(const SheetPlan& plan, const std::function<void(Host&, SheetPages&)>& script) {
    // Each call replaces the pages of the previous one, which are destroyed here. The new ones
    // must outlive the sheet, whose dialogs point at them.
    sheet_ = std::make_unique<SheetPages>();
    sheet_->plan = plan;
    return docpages::ShowPreferences(plugin_, printer_, *sheet_, [&](Host& h) { script(h, *sheet_); });
  }
  // The values are option indexes as the devmode holds them, so they show what OK wrote and not
  // what the controls displayed.
  std::map<std::string, LONG> Stored(const std::vector<std::string>& keywords) {
    return docpages::StoredSelections(*description_, printer_, keywords);
  }
  bool Store(const std::map<std::string, LONG>& selections) {
    return docpages::StoreSelections(*description_, printer_, kDocumentPagesQueue, selections);
  }

  TestPlugin plugin_;
  std::shared_ptr<const printdriver::DriverDescription> description_;
  HANDLE printer_ = nullptr;
  std::unique_ptr<SheetPages> sheet_;
};

// The selection the class driver's "Advanced" page shows for the item of the label; -1 when the
// page has no such row.
int AdvancedSelection(Host& h, const std::u16string& label) {
  // A row's label has the id 2000 + row and its list 2100 + row: a label found at 2003 gives the
  // selection of 2103. Hidden rows are passed over.
  for (int row = 0; row < 64; ++row)
    if (h.Visible(2000 + row) && h.Text(2000 + row) == label) return h.Selection(2100 + row);
  return -1;
}

// --- Print mode ---

constexpr int kPrintModePage = 1;  // after the class driver's "Advanced"

// What the page enables and shows.
struct PrintModeControls {
  bool bestEnabled, bestVisible, customEnabled, colorEnabled, rewriteEnabled, iconVisible;
};

struct PrintModeCase {
  const char* name;
  Facts facts;
  const char16_t* standardText;
  std::vector<std::u16string> colors, monochromes;
  PrintModeControls controls;
  LONG writtenMode;  // the mode stored after OK, from "Custom" stored before
};

// Each case stores Custom first and closes with OK: a printer that does not offer custom
// resolutions must turn the stored 2 into 0, the standard mode, while the others keep 2.
TEST_F(DocumentPagesTest, PrintModeOffersWhatThePrinterReports) {
  const std::vector<std::u16string> plain = {u"300 x 300", u"300 x 600"};
  const std::vector<std::u16string> plainMono = {u"300 x 300", u"300 x 600", u"300 x 1200"};
  const char16_t* standard300 = u"Always use standard resolution (300x300 dpi)";
  // The lists follow the facts: with a UV-curable ribbon the color list is empty and the
  // monochrome one has 300 x 1200 alone. For the 600 dpi printer Best is hidden but not disabled,
  // which is why the two states are checked separately.
  const PrintModeCase cases[] = {
      {"300x600 alone", {1, 0, 0, 0, 0, 0}, standard300, plain, plainMono, {false, true, false, true, false, false}, 0},
      {"high resolution", {1, 1, 0, 0, 0, 0}, standard300, plain, plainMono, {true, true, true, true, false, false}, 2},
      {"UV-curable ribbon",
       {1, 1, 0, 0, 1, 0},
       u"Always use standard resolution (300x600 dpi)",
       {},
       {u"300 x 1200"},
       {false, true, true, false, false, false},
       2},
      {"600 dpi",
       {0, 0, 1, 0, 0, 0},
       u"Always use standard resolution (600x600 dpi)",
       {u"600 x 300", u"600 x 600"},
       {u"600 x 600"},
       {true, false, true, true, false, false},
       2},
      {"rewritable cards", {1, 1, 0, 0, 0, 1}, standard300, plain, plainMono, {true, true, true, true, true, true}, 2},
  };
  for (const PrintModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerStatus(c.facts);
    ASSERT_TRUE(Store({{"JobPrintMode", 2}}));
    const int queriesBefore = StatusQueries();
    std::optional<ui::ControlState> standard, best, custom, color, mono, rewrite, icon, notice;
    ASSERT_TRUE(Show({.printMode = true}, [&](Host& h, SheetPages&) {
      h.Show(kPrintModePage);
      standard = h.State(kStandardResolutionRadio), best = h.State(kBestResolutionRadio);
      custom = h.State(kCustomResolutionRadio), color = h.State(kCustomColorCombo);
      mono = h.State(kCustomMonochromeCombo), rewrite = h.State(kRewriteCardCheck);
      icon = h.State(kRewriteCardIcon), notice = h.State(kRewriteCardNotice);
      h.Ok();
    }));
    EXPECT_EQ(StatusQueries() - queriesBefore, 2) << "asked twice as the dialog is made";
    ASSERT_TRUE(standard && best && custom && color && mono && rewrite && icon && notice);
    EXPECT_EQ(standard->text, c.standardText);
    const PrintModeControls& e = c.controls;
    EXPECT_EQ(best->enabled, e.bestEnabled);
    EXPECT_EQ(best->visible, e.bestVisible);
    EXPECT_EQ(custom->enabled, e.customEnabled);
    EXPECT_EQ(color->items, c.colors);
    EXPECT_EQ(color->enabled, e.colorEnabled);
    EXPECT_EQ(mono->items, c.monochromes);
    EXPECT_EQ(rewrite->enabled, e.rewriteEnabled);
    EXPECT_EQ(icon->visible, e.iconVisible);
    EXPECT_EQ(icon->image != nullptr, e.iconVisible);
    EXPECT_EQ(notice->visible, e.iconVisible);
    // With position 0 rfind can match at the very start or not at all, so this is a test for the
    // prefix.
    if (e.iconVisible) EXPECT_EQ(notice->text.rfind(u"Before printing, set the Printer Manager", 0), 0u);
    EXPECT_EQ(Stored({"JobPrintMode"})["JobPrintMode"], c.writtenMode);
    // The custom mode stored shows the custom resolutions when the printer offers them.
    if (e.customEnabled) EXPECT_TRUE(mono->visible);
  }
}

TEST_F(DocumentPagesTest, CustomShowsTheResolutionsAndBestHidesThemAgain) {
  AnswerStatus({1, 1, 0, 0, 0, 0});
  ASSERT_TRUE(Store({{"JobPrintMode", 0}}));
  bool hiddenAtFirst = false, shownOnCustom = false, hiddenOnBest = false;
  std::u16string colorLabel, monoLabel;
  ASSERT_TRUE(Show({.printMode = true}, [&](Host& h, SheetPages&) {
    h.Show(kPrintModePage);
    // True when all four items are in the asked state, so all(false) means that none is visible.
    // It is not the opposite of all(true), which a single hidden item would already make false.
    const auto all = [&h](bool visible) {
      for (int id : {kCustomColorCombo, kCustomMonochromeCombo, kCustomColorLabel, kCustomMonochromeLabel})
        if (h.Visible(id) != visible) return false;
      return true;
    };
    hiddenAtFirst = all(false);
    h.Click(kCustomResolutionRadio);
    shownOnCustom = all(true);
    colorLabel = h.Text(kCustomColorLabel), monoLabel = h.Text(kCustomMonochromeLabel);
    // In this printer's lists index 1 is 300 x 600 and index 2 is 300 x 1200. Going back to Best
    // hides both lists but does not discard the choices, so the devmode gets mode 1 with 1 and 2
    // beside it.
    h.Choose(kCustomColorCombo, 1);
    h.Choose(kCustomMonochromeCombo, 2);
    h.Click(kBestResolutionRadio);
    hiddenOnBest = all(false);
    h.Ok();
  }));
  EXPECT_TRUE(hiddenAtFirst);
  EXPECT_TRUE(shownOnCustom);
  EXPECT_EQ(colorLabel, u"Color");
  EXPECT_EQ(monoLabel, u"Monochrome");
  EXPECT_TRUE(hiddenOnBest);
  auto stored = Stored({"JobPrintMode", "JobPrintModeCustomColorDpi", "JobPrintModeCustomMonochromeDpi"});
  EXPECT_EQ(stored["JobPrintMode"], 1);
  EXPECT_EQ(stored["JobPrintModeCustomColorDpi"], 1);
  EXPECT_EQ(stored["JobPrintModeCustomMonochromeDpi"], 2);
}

TEST_F(DocumentPagesTest, AFailedQueryKeepsTheFlagsAndOffersNoHighResolution) {
  AnswerStatus({0, 0, 1, 0, 0, 1});  // a 600 dpi printer with rewritable cards
  ASSERT_TRUE(Show({.printMode = true}, [&](Host& h, SheetPages&) {
    h.Show(kPrintModePage);
    h.Cancel();
  }));
  // The flags outlive the sheet they were read for, which is how the next sheet can fall back on
  // them.
  EXPECT_TRUE(CurrentPrintModePrinterFlags().printer600Dpi);
  // The unclosed element makes the answer unreadable. The lists and the standard text then come
  // from the kept 600 dpi flag, but Best, Custom and the rewrite box are disabled, even though the
  // earlier answer reported rewritable cards.
  SetAnswer(u"<PrinterStatus><unclosed>");
  std::vector<std::u16string> colors;
  // They start as true so that a script that did not run could not pass for disabled controls.
  bool bestEnabled = true, customEnabled = true, rewriteEnabled = true;
  std::u16string standardText;
  ASSERT_TRUE(Show({.printMode = true}, [&](Host& h, SheetPages&) {
    h.Show(kPrintModePage);
    colors = h.Items(kCustomColorCombo);
    bestEnabled = h.Enabled(kBestResolutionRadio), customEnabled = h.Enabled(kCustomResolutionRadio);
    rewriteEnabled = h.Enabled(kRewriteCardCheck), standardText = h.Text(kStandardResolutionRadio);
    h.Cancel();
  }));
  EXPECT_TRUE(CurrentPrintModePrinterFlags().printer600Dpi);
  EXPECT_EQ(colors, (std::vector<std::u16string>{u"600 x 300", u"600 x 600"}));
  EXPECT_EQ(standardText, u"Always use standard resolution (600x600 dpi)");
  EXPECT_FALSE(bestEnabled);
  EXPECT_FALSE(customEnabled);
  EXPECT_FALSE(rewriteEnabled);
}

TEST_F(DocumentPagesTest, SetUpAndPreviewsOnADialogLackingTheirItemsGiveEHandle) {
  const HRESULT kHandle = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  HRESULT setUp = S_OK, custom = S_OK, preview = S_OK;
  bool laminationWorks = false;
  ASSERT_TRUE(Show({.printMode = true, .lamination = true}, [&](Host& h, SheetPages& s) {
    h.Show(2);  // the lamination page's dialog has none of the print mode page's items
    // These calls get a dialog without the items they look for and must answer with an error code,
    // not carry on with null window handles.
    setUp = s.printMode->SetUpControls(h.PageDialog(2), true, true);
    custom = s.printMode->ShowCustomResolution(h.PageDialog(2), true);
    preview = SetAreaPreviewIcon(h.PageDialog(2), AreaIconSlot::kFrontArea, 1152, 1146, kEntireSideIcon);
    // The lamination page must be unharmed by the three failed calls: its choice of 2 still
    // reaches the devmode.
    h.Choose(1217, 2);
    laminationWorks = h.Selection(1217) == 2;
    h.Ok();
  }));
  EXPECT_EQ(setUp, kHandle);
  EXPECT_EQ(custom, kHandle);
  EXPECT_EQ(preview, kHandle);
  EXPECT_TRUE(laminationWorks);
  EXPECT_EQ(Stored({"JobLamination1Options"})["JobLamination1Options"], 2);
  WORD templateId = 0;
  CPrintModePage page;
  EXPECT_EQ(page.GetTemplate(&templateId, nullptr), E_POINTER);
}

// --- Retransfer print area ---

TEST_F(DocumentPagesTest, RetransferBackBlockingClearsTheBacksPassesAndRestoreDefaultsReturnsBothSides) {
  // Boxes 1323 and 1324 are the front's and the back's retransfer pass; 1268 and 1259 are the
  // lists of blocked areas, with their pictures at 1269 and 1260. The changed field is the sheet's
  // count of change notices for the current page.
  struct Seen {
    bool frontPassesChecked, frontPassesEnabled, backPassesChecked, backPassesEnabled, frontComboVisible,
        backComboVisible;
    WORD frontIcon, backIcon;
    int changed;
  };
  Seen entire{}, blocked{}, restored{};
  const auto look = [](Host& h) {
    return Seen{h.Checked(1323), h.Enabled(1323),    h.Checked(1324),    h.Enabled(1324),           h.Visible(1268),
                h.Visible(1259), ShownIcon(h, 1269), ShownIcon(h, 1260), h.Changed(h.CurrentPage())};
  };
  std::vector<std::u16string> frontList, backList;
  std::vector<int> advanced;
  ASSERT_TRUE(Show({.retransfer = true}, [&](Host& h, SheetPages&) {
    h.Show(1);
    frontList = h.Items(1268), backList = h.Items(1259);
    // Both passes are ticked while both sides print whole, so the later loss of the back's tick
    // can be put down to the blocking.
    h.Click(1323);
    h.Click(1324);
    entire = look(h);
    // Blocks an area on both sides; index 2 on the back is the JIS stripe. The front's list offers
    // the smart card alone, so the previews differ: smart card on the front, stripe on the back.
    // Only the back's pass is cleared and disabled.
    h.Click(1266);
    h.Click(1257);
    h.Choose(1259, 2);
    blocked = look(h);
    // Before OK, the class driver's own page shows what DrvUpdateUISetting gave it.
    h.Show(0);
    advanced = {AdvancedSelection(h, u"Back print area"), AdvancedSelection(h, u"Retransfer pass, back"),
                AdvancedSelection(h, u"Retransfer pass, front")};
    h.Ok();
  }));
  // In the order asked for: back area blocked, back pass cleared, front pass kept.
  EXPECT_EQ(advanced, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(frontList, (std::vector<std::u16string>{u"ISO 7816 Contacted Smart Card"}));
  EXPECT_EQ(backList, (std::vector<std::u16string>{u"ISO 3-Track Magnetic Stripe", u"ISO 2-Track Magnetic Stripe",
                                                   u"JIS Single Track Magnetic Stripe"}));
  EXPECT_TRUE(entire.frontPassesChecked && entire.backPassesChecked && entire.backPassesEnabled);
  EXPECT_FALSE(entire.frontComboVisible || entire.backComboVisible);
  EXPECT_EQ(entire.frontIcon, kEntireSideIcon);
  EXPECT_EQ(entire.backIcon, kEntireSideIcon);
  EXPECT_TRUE(blocked.frontPassesChecked && blocked.frontPassesEnabled) << "the front's choice leaves its box alone";
  EXPECT_FALSE(blocked.backPassesChecked);
  EXPECT_FALSE(blocked.backPassesEnabled);
  EXPECT_GT(blocked.changed, entire.changed);
  EXPECT_TRUE(blocked.frontComboVisible && blocked.backComboVisible);
  EXPECT_EQ(blocked.frontIcon, kSmartCardAreaIcon);
  EXPECT_EQ(blocked.backIcon, kStripeAreaIcon);
  const std::vector<std::string> keys = {"PageFrontRetransferPrint", "PageBackRetransferPrint",
                                         "PageBackRetransferInhibitPrint", "JobRetransferPassFront",
                                         "JobRetransferPassBack"};
  EXPECT_EQ(Stored(keys), (std::map<std::string, LONG>{{"PageFrontRetransferPrint", 1},
                                                       {"PageBackRetransferPrint", 1},
                                                       {"PageBackRetransferInhibitPrint", 2},
                                                       {"JobRetransferPassFront", 1},
                                                       {"JobRetransferPassBack", 0}}));

  // The stored blocking comes back with the page; Restore Defaults prints both sides whole again.
  bool backBlockedOnOpening = false;
  ASSERT_TRUE(Show({.retransfer = true}, [&](Host& h, SheetPages&) {
    h.Show(1);
    backBlockedOnOpening = h.Checked(1257) && !h.Enabled(1324);
    const int before = h.Changed(1);
    h.Click(1262);
    restored = look(h);
    // Only the notices caused by the button count, so those sent before the click are taken off.
    restored.changed -= before;
    h.Ok();
  }));
  EXPECT_TRUE(backBlockedOnOpening);
  EXPECT_GT(restored.changed, 0);
  EXPECT_TRUE(restored.backPassesEnabled);
  EXPECT_TRUE(restored.frontPassesChecked);
  EXPECT_EQ(restored.frontIcon, kEntireSideIcon);
  EXPECT_EQ(restored.backIcon, kEntireSideIcon);
  // Restoring returns the two print areas to 0 and enables the back's pass again, but does not
  // tick it: it stays 0 as the blocking left it. The back list's index 2 is kept as well.
  EXPECT_EQ(Stored(keys), (std::map<std::string, LONG>{{"PageFrontRetransferPrint", 0},
                                                       {"PageBackRetransferPrint", 0},
                                                       {"PageBackRetransferInhibitPrint", 2},
                                                       {"JobRetransferPassFront", 1},
                                                       {"JobRetransferPassBack", 0}}));
}

TEST_F(DocumentPagesTest, RestoreDefaultsWithNothingToRestoreTellsTheSheetNothing) {
  for (const SheetPlan plan : {SheetPlan{.retransfer = true}, SheetPlan{.printArea = true}}) {
    // The different start values make the comparison fail if the script did not run.
    int changedBefore = -1, changedAfter = -2;
    ASSERT_TRUE(Show(plan, [&](Host& h, SheetPages&) {
      h.Show(1);
      changedBefore = h.Changed(1);
      // SetUp left the devmode empty, so the page already has its defaults; a click that announced
      // a change regardless would mark an untouched sheet as changed.
      h.Click(plan.retransfer ? 1262 : 1221);
      changedAfter = h.Changed(1);
      h.Cancel();
    }));
    EXPECT_EQ(changedAfter, changedBefore) << (plan.retransfer ? "retransfer" : "topcoat");
  }
}

// --- Topcoat and print blocking ---

TEST_F(DocumentPagesTest, PreviewsFollowTheAreaAndTheCustomBitmap) {
  // Without this file the custom bitmap box 1216 would be hidden.
  PutBitmap("CRDLandTopcoatFront.bmp");
  struct Step {
    const char* what;
    std::function<void(Host&)> act;
    WORD print, topcoat;
  };
  // The steps run in turn on one sheet, each from the state the last one left. Blocking at first
  // shows list index 0, a stripe. The bitmap replaces the topcoat preview only, so choosing the
  // smart card beneath it changes the print preview alone. Clicking 1216 again takes the bitmap
  // off, and the topcoat preview follows the area once more.
  const Step steps[] = {
      {"entire side", [](Host&) {}, kEntireSideIcon, kEntireSideIcon},
      {"block", [](Host& h) { h.Click(1148); }, kStripeAreaIcon, kStripeAreaIcon},
      {"smart card", [](Host& h) { h.Choose(1147, 1); }, kSmartCardAreaIcon, kSmartCardAreaIcon},
      {"ISO 2-track", [](Host& h) { h.Choose(1147, 2); }, kStripeAreaIcon, kStripeAreaIcon},
      {"JIS", [](Host& h) { h.Choose(1147, 3); }, kStripeAreaIcon, kStripeAreaIcon},
      {"custom bitmap", [](Host& h) { h.Click(1216); }, kStripeAreaIcon, kCustomBitmapIcon},
      {"smart card under the bitmap", [](Host& h) { h.Choose(1147, 1); }, kSmartCardAreaIcon, kCustomBitmapIcon},
      {"bitmap off", [](Host& h) { h.Click(1216); }, kSmartCardAreaIcon, kSmartCardAreaIcon},
      {"entire again", [](Host& h) { h.Click(1146); }, kEntireSideIcon, kEntireSideIcon},
  };
  std::vector<std::pair<WORD, WORD>> seen;
  std::pair<WORD, WORD> back{};
  ASSERT_TRUE(Show({.printArea = true}, [&](Host& h, SheetPages&) {
    h.Show(1);
    for (const Step& s : steps) {
      s.act(h);
      seen.emplace_back(ShownIcon(h, 1152), ShownIcon(h, 1212));
    }
    // The back has controls of its own: with its area blocked, list index 1 shows the smart card
    // in both of its pictures.
    h.Click(1151);
    h.Choose(1150, 1);
    back = {ShownIcon(h, 1153), ShownIcon(h, 1213)};
    h.Ok();
  }));
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, steps[i].print) << steps[i].what;
    EXPECT_EQ(seen[i].second, steps[i].topcoat) << steps[i].what;
  }
  EXPECT_EQ(back, (std::pair<WORD, WORD>{kSmartCardAreaIcon, kSmartCardAreaIcon}));
  // The front ends whole and without its bitmap, so both of those are 0, yet its area list keeps
  // index 1 from the last choice made.
  EXPECT_EQ(Stored({"PageFrontPrintAndTopcoat", "PageFrontTopcoatException", "PageBackPrintAndTopcoat",
                    "PageBackTopcoatException", "PageFrontCustomTopcoatBitmap"}),
            (std::map<std::string, LONG>{{"PageFrontPrintAndTopcoat", 0},
                                         {"PageFrontTopcoatException", 1},
                                         {"PageBackPrintAndTopcoat", 1},
                                         {"PageBackTopcoatException", 1},
                                         {"PageFrontCustomTopcoatBitmap", 0}}));
}

TEST_F(DocumentPagesTest, CustomBitmapControlsNeedOneOfTheirFilesInTheFolder) {
  struct Case {
    const char* name;
    std::function<void()> put;
    bool front, back, erase;
  };
  // One file of a group is enough, portrait or landscape, and the case of the name does not
  // matter. The name must lead to an existing file: a directory, a link without a target or
  // another extension leaves the control hidden.
  const Case cases[] = {
      {"no folder", [] {}, false, false, false},
      {"front portrait topcoat in lower case", [] { PutBitmap("crdporttopcoatfront.bmp"); }, true, false, false},
      {"back landscape topcoat", [] { PutBitmap("CRDLandTopcoatBack.bmp"); }, false, true, false},
      {"erase bitmap", [] { PutBitmap("CRDPortEraseFront.BMP"); }, false, false, true},
      {"a directory of a bitmap's name",
       [] { std::filesystem::create_directories(BitmapFolder() + "/CRDPortTopcoatFront.bmp"); }, false, false, false},
      {"a dangling symbolic link",
       [] {
         std::filesystem::create_directories(BitmapFolder());
         // The link's target is not created, so the folder has an entry of the right name but no
         // file stands behind it.
         std::filesystem::create_symlink(BitmapFolder() + "/missing.bmp", BitmapFolder() + "/CRDPortTopcoatBack.bmp");
       },
       false, false, false},
      {"another name", [] { PutBitmap("CRDPortTopcoatFront.png"); }, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(BitmapFolder());
    c.put();
    // Rewrite mode must be off for this half, because it hides the topcoat controls whose
    // visibility is checked.
    ASSERT_TRUE(Store({{"JobRewriteCard", 0}}));
    bool front = false, back = false;
    ASSERT_TRUE(Show({.printArea = true}, [&](Host& h, SheetPages&) {
      h.Show(1);
      front = h.Visible(1216), back = h.Visible(1211);
      h.Cancel();
    }));
    EXPECT_EQ(front, c.front);
    EXPECT_EQ(back, c.back);
    // The erase bitmap's choice, on a printer in rewrite mode.
    ASSERT_TRUE(Store({{"JobRewriteCard", 1}}));
    bool erase = false;
    // The erase choice needs all three: the 1 stored above, a printer with rewritable cards and
    // the print mode page in the sheet.
    ASSERT_TRUE(Show({.printArea = true, .printMode = true, .rewritable = true}, [&](Host& h, SheetPages&) {
      h.Show(1);
      erase = h.Visible(1239);
      h.Cancel();
    }));
    EXPECT_EQ(erase, c.erase);
  }
}

TEST_F(DocumentPagesTest, TheFolderIsLookedAtOnceWhenThePageIsMade) {
  bool before = true, after = true;
  ASSERT_TRUE(Show({.printArea = true, .lamination = true}, [&](Host& h, SheetPages&) {
    h.Show(1);
    before = h.Visible(1216);
    // The file arrives after the page was made. Leaving for the lamination page and coming back
    // does not search the folder again, so the box stays hidden for as long as this sheet is open.
    PutBitmap("CRDPortTopcoatFront.bmp");
    h.Show(2);
    h.Show(1);
    after = h.Visible(1216);
    h.Cancel();
  }));
  EXPECT_FALSE(before);
  EXPECT_FALSE(after);
}

TEST_F(DocumentPagesTest, RewritableCardsShowTheEraseChoicesInPlaceOfTheTopcoatOnes) {
  PutBitmap("CRDPortEraseFront.bmp");
  struct Case {
    const char* name;
    bool rewritable, printModePage;
    LONG rewriteCard;
    bool erase;
  };
  // Three conditions must meet: the printer's rewritable cards, the print mode page and the stored
  // choice of 1. Each of the last three rows drops one of them and must get the topcoat controls.
  const Case cases[] = {
      {"rewritable cards chosen", true, true, 1, true},
      {"not chosen", true, true, 0, false},
      {"no print mode page", true, false, 1, false},
      {"the printer without rewritable cards", false, true, 1, false},
  };
  AnswerStatus({1, 1, 0, 0, 0, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 1 is the custom erase bitmap, which is why the erase picture is expected to show the
    // bitmap icon.
    ASSERT_TRUE(Store({{"JobRewriteCard", c.rewriteCard}, {"PageFrontPrintAndErase", 1}}));
    std::map<int, bool> visible, enabled;
    WORD eraseIcon = 0;
    ASSERT_TRUE(
        Show({.printArea = true, .printMode = c.printModePage, .rewritable = c.rewritable}, [&](Host& h, SheetPages&) {
          h.Show(1);
          for (int id : {1251, 1254, 1237, 1239, 1242, 1146, 1148, 1147, 1216, 1149, 1151, 1243, 1338})
            visible[id] = h.Visible(id), enabled[id] = h.Enabled(id);
          eraseIcon = ShownIcon(h, 1242);
          h.Cancel();
        }));
    EXPECT_TRUE(visible[1251] && visible[1254]) << "in both sets";
    for (int id : {1237, 1239, 1242}) {
      EXPECT_EQ(visible[id], c.erase) << id;
      EXPECT_EQ(enabled[id], c.erase) << id;
    }
    // Box 1216 is left out although its state was read: with no topcoat bitmap in the folder it is
    // hidden in either set.
    for (int id : {1146, 1148, 1149, 1151, 1243}) {
      EXPECT_EQ(visible[id], !c.erase) << id;
      EXPECT_EQ(enabled[id], !c.erase) << id;
    }
    EXPECT_TRUE(visible[1338]) << "a text and graphics ribbon keeps its box";
    if (c.erase) EXPECT_EQ(eraseIcon, kCustomBitmapIcon);
  }

  // Ticking the box on the print mode page of the same sheet turns the print-area page over.
  ASSERT_TRUE(Store({{"JobRewriteCard", 0}, {"PageFrontPrintAndErase", 0}}));
  bool topcoatFirst = false, eraseAfter = false;
  WORD eraseIcon = 0;
  ASSERT_TRUE(Show({.printArea = true, .printMode = true, .rewritable = true}, [&](Host& h, SheetPages&) {
    h.Show(1);
    topcoatFirst = h.Visible(1146) && !h.Visible(1237);
    h.Show(2);
    // The print-area page has already been shown in its topcoat form, so it has to take up the new
    // choice when it is shown again, with no new sheet and before OK stores anything.
    h.Click(kRewriteCardCheck);
    h.Show(1);
    eraseAfter = h.Visible(1237) && !h.Visible(1146);
    h.Click(1239);
    eraseIcon = ShownIcon(h, 1242);
    h.Ok();
  }));
  EXPECT_TRUE(topcoatFirst);
  EXPECT_TRUE(eraseAfter);
  EXPECT_EQ(eraseIcon, kCustomBitmapIcon);
  EXPECT_EQ(Stored({"JobRewriteCard", "PageFrontPrintAndErase"}),
            (std::map<std::string, LONG>{{"JobRewriteCard", 1}, {"PageFrontPrintAndErase", 1}}));
}

TEST_F(DocumentPagesTest, TextAndGraphicsTopcoatIsKeptOnlyForRibbonsThatCan) {
  struct Case {
    const char* name;
    DWORD ribbon;
    bool kept;
  };
  // The codes are not matched by range: 0x1030001 is accepted while 0x1030002, one higher, is not,
  // and STKT counts under two codes.
  const Case cases[] = {
      {"KT", 0x1030001, true},   {"MT", 0x1120001, true},     {"GTKT", 0x10F0003, true}, {"STKT", 0x10F0001, true},
      {"STKT", 0x10F8001, true}, {"YMCKT", 0x1010001, false}, {"unknown", 0, false},     {"near KT", 0x1030002, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextAndGraphicsRibbon(c.ribbon), c.kept);
    // The choice is stored as 1 before each ribbon, so a ribbon that cannot use it has to
    // overwrite it: the box is hidden and cleared, and OK writes 0. A stale 1 would otherwise stay
    // in the devmode with no visible box to untick it.
    ASSERT_TRUE(Store({{"PageApplyTopcoatToTextAndGraphicsOnly", 1}}));
    bool checked = false, visible = false, enabled = false;
    ASSERT_TRUE(
        Show({.printArea = true, .textAndGraphics = TextAndGraphicsRibbon(c.ribbon)}, [&](Host& h, SheetPages&) {
          h.Show(1);
          checked = h.Checked(1338), visible = h.Visible(1338), enabled = h.Enabled(1338);
          h.Ok();
        }));
    EXPECT_EQ(checked, c.kept);
    EXPECT_EQ(visible, c.kept);
    EXPECT_EQ(enabled, c.kept);
    EXPECT_EQ(Stored({"PageApplyTopcoatToTextAndGraphicsOnly"})["PageApplyTopcoatToTextAndGraphicsOnly"],
              c.kept ? 1 : 0);
  }
}

TEST_F(DocumentPagesTest, RestoreDefaultsClearsEveryChoiceOfTheTopcoatPage) {
  PutBitmap("CRDPortTopcoatFront.bmp");
  PutBitmap("CRDPortTopcoatBack.bmp");
  ASSERT_TRUE(Store({{"PageFrontPrintAndTopcoat", 1},
                     {"PageFrontTopcoatException", 3},
                     {"PageBackPrintAndTopcoat", 1},
                     {"PageFrontCustomTopcoatBitmap", 1},
                     {"PageBackCustomTopcoatBitmap", 1},
                     {"PageApplyTopcoatToTextAndGraphicsOnly", 1}}));
  int changed = 0;
  WORD frontTopcoat = 0;
  ASSERT_TRUE(Show({.printArea = true}, [&](Host& h, SheetPages&) {
    h.Show(1);
    const int before = h.Changed(1);
    h.Click(1221);
    changed = h.Changed(1) - before;
    frontTopcoat = ShownIcon(h, 1212);
    h.Ok();
  }));
  EXPECT_GT(changed, 0);
  EXPECT_EQ(frontTopcoat, kEntireSideIcon);
  // Five of the six return to 0. The front's area list keeps its 3, because which area is blocked
  // is stored apart from whether the side is blocked at all.
  EXPECT_EQ(
      Stored({"PageFrontPrintAndTopcoat", "PageFrontTopcoatException", "PageBackPrintAndTopcoat",
              "PageFrontCustomTopcoatBitmap", "PageBackCustomTopcoatBitmap", "PageApplyTopcoatToTextAndGraphicsOnly"}),
      (std::map<std::string, LONG>{{"PageFrontPrintAndTopcoat", 0},
                                   {"PageFrontTopcoatException", 3},
                                   {"PageBackPrintAndTopcoat", 0},
                                   {"PageFrontCustomTopcoatBitmap", 0},
                                   {"PageBackCustomTopcoatBitmap", 0},
                                   {"PageApplyTopcoatToTextAndGraphicsOnly", 0}}));
}

TEST_F(DocumentPagesTest, RestoreDefaultsErasesTheWholeSideAgainInRewriteMode) {
  PutBitmap("CRDLandEraseFront.bmp");
  AnswerStatus({1, 1, 0, 0, 0, 1});
  ASSERT_TRUE(Store({{"JobRewriteCard", 1}, {"PageFrontPrintAndErase", 1}}));
  bool customChosen = false, entireAfter = false;
  WORD icon = 0;
  ASSERT_TRUE(Show({.printArea = true, .printMode = true, .rewritable = true}, [&](Host& h, SheetPages&) {
    h.Show(1);
    customChosen = h.Checked(1239);
    h.Click(1221);
    entireAfter = h.Checked(1237) && !h.Checked(1239);
    icon = ShownIcon(h, 1242);
    h.Ok();
  }));
  EXPECT_TRUE(customChosen);
  EXPECT_TRUE(entireAfter);
  EXPECT_EQ(icon, kEntireSideIcon);
  // The button restores its own page's settings: the erase choice goes from 1 to 0, while
  // JobRewriteCard, which is chosen on the print mode page, stays 1.
  EXPECT_EQ(Stored({"PageFrontPrintAndErase", "JobRewriteCard"}),
            (std::map<std::string, LONG>{{"PageFrontPrintAndErase", 0}, {"JobRewriteCard", 1}}));
}

// --- Lamination ---

TEST_F(DocumentPagesTest, LaminationListsAndAMissingSecondStation) {
  const std::vector<std::u16string> list = {u"Do not apply", u"Front side only", u"Back side only", u"Both sides",
                                            u"Twice on front side"};
  for (bool station2 : {true, false}) {
    SCOPED_TRACE(station2 ? "station 2" : "no station 2");
    // The first round leaves 3 and a ticked debow box behind. Without this reset the second
    // round's click on 1219 would untick the box, and the missing station would not start from 0.
    ASSERT_TRUE(Store({{"JobLamination2Options", 0}, {"JobDebowCard", 0}}));
    std::vector<std::u16string> first, second;
    int secondSelection = -1;
    bool secondEnabled = !station2;
    ASSERT_TRUE(Show({.lamination = true, .station2 = station2}, [&](Host& h, SheetPages&) {
      h.Show(1);
      first = h.Items(1217), second = h.Items(1218);
      h.Choose(1217, 1);
      h.Click(1219);
      if (station2) h.Choose(1218, 3);
      secondSelection = h.Selection(1218), secondEnabled = h.Enabled(1218);
      h.Ok();
    }));
    EXPECT_EQ(first, list);
    // Without the second station the list still has one entry, so index 0 remains a valid
    // selection, but the control is disabled and the stored 0 stays.
    EXPECT_EQ(second, station2 ? list : std::vector<std::u16string>{u"Not installed"});
    EXPECT_EQ(secondSelection, station2 ? 3 : 0);
    EXPECT_EQ(secondEnabled, station2);
    EXPECT_EQ(Stored({"JobLamination1Options", "JobLamination2Options", "JobDebowCard"}),
              (std::map<std::string, LONG>{
                  {"JobLamination1Options", 1}, {"JobLamination2Options", station2 ? 3 : 0}, {"JobDebowCard", 1}}));
  }
}

TEST_F(DocumentPagesTest, CancelKeepsTheStoredDevmodeAndThePagesReleaseTheirIcons) {
  ASSERT_TRUE(Store({{"PageFrontPrintAndTopcoat", 0}}));
  // The icon slots last for the process and earlier tests may have filled them, so the test bounds
  // the growth and not the total.
  const int iconsBefore = imaging::LiveIconCount();
  ASSERT_TRUE(Show({.printArea = true, .retransfer = false, .printMode = true}, [&](Host& h, SheetPages&) {
    h.Show(1);
    // Blocking the front would store 1 on OK; Cancel must leave the 0 in place.
    h.Click(1148);
    h.Choose(1147, 1);
    h.Cancel();
  }));
  EXPECT_EQ(Stored({"PageFrontPrintAndTopcoat"})["PageFrontPrintAndTopcoat"], 0);
  // The pages hold icons of their own, so they have to be destroyed before the count is taken.
  sheet_.reset();
  // The four slots keep at most their last icons for the process.
  EXPECT_LE(imaging::LiveIconCount() - iconsBefore, 5);
}

}  // namespace document_pages_test

namespace document_pages_test {

// A list whose string does not load: the combo's initialisation fails after the strings before
// it, and the page's other controls work on.
class ListPage : public uitest::EmptyPage {
 public:
  ListPage() {
    // String 900 loads as "Test page"; 4711 does not load and ends the filling there, so 901 is
    // not added and the list holds one entry.
    Register(uitest::kCombo, [] { return new CListComboBox("Resolution", uitest::kCombo, {900, 4711, 901}); });
    // A second control, whose click shows that the combo's failure did not stop the rest of the
    // page.
    Register(uitest::kCheck, [] { return new CHookedCheckBox("PageFlipFront", uitest::kCheck); });
  }
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override {
    if (!templateId || !titleId) return E_POINTER;
    *templateId = *titleId = 900;
    return S_OK;
  }
};

class ListComboTest : public uitest::PageFixture {};

TEST_F(ListComboTest, AStringThatDoesNotLoadEndsTheListsInitialisation) {
  ListPage page;
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  EXPECT_EQ(host_->Items(uitest::kCombo), (std::vector<std::u16string>{u"Test page"}));
  ASSERT_TRUE(host_->Click(uitest::kCheck));
  EXPECT_EQ(driver_.Item("PageFlipFront")->Sel, 1);
}

}  // namespace document_pages_test
