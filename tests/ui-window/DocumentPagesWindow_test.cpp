// The document pages in the real Qt window under a virtual X server: the printing preferences of
// a queue whose test plug-in hands its sheet to the pages, each page shown with a screenshot, and
// the widgets following the pages' rules as a person drives them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "QtSheetWindow_testhelper.h"
#include "ui/DocumentPages_testhelper.h"

namespace {

using namespace uiwindow;
using docpages::SheetPages;
using docpages::SheetPlan;
using Host = ui::PropertySheetHost;

// Opens the queue's preferences with a chosen plan of pages and compares the Qt widgets with the
// sheet's stores. The fixture starts the print system once for the suite and opens the queue again
// for each test. Show runs a test's script while the window is up, and Widget finds the Qt widget
// behind a control id. Each script turns to a page, checks it, saves a screenshot and cancels the
// sheet.
constexpr char16_t kQueue[] = u"Orvanta Document Pages Window";

class DocumentPagesWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(docpages::StartPrintSystemWithPagesQueue(kQueue), ""); }
  static void TearDownTestSuite() { spooler::SpoolerService::Stop(); }
  void SetUp() override {
    // Throws when there is no window front end, so the test ends here before a printer is opened.
    TheFrontend();
    ASSERT_TRUE(plugin_.Loaded());
    ASSERT_TRUE(OpenPrinterW(kQueue, &printer_, nullptr));
    docpages::AnswerStatus({1, 1, 0, 0, 0, 1});
  }
  void TearDown() override { ClosePrinter(printer_); }

  // Shows the sheet in the window; the script runs with it shown.
  bool Show(const SheetPlan& plan, const std::function<void(Host&)>& script) {
    SheetPages sheet;
    sheet.plan = plan;
    return docpages::ShowPreferences(plugin_, printer_, sheet, [&](Host& h) {
      // Inside a lambda ASSERT_TRUE leaves only the lambda: if the window cannot be shown the
      // script is skipped, the failure is recorded, and Show still returns what ShowPreferences
      // says.
      ASSERT_TRUE(TheFrontend().showSheet(h.Sheet()));
      TheFrontend().processEvents();
      script(h);
    });
  }
  static QWidget* Widget(Host& h, int id) {
    // Pending events run first, so the widget found already reflects the last click.
    TheFrontend().processEvents();
    return WidgetOf(h.Sheet(), h.Surface().Control(id));
  }

  printdriver::test::TestPlugin plugin_;
  HANDLE printer_ = nullptr;
};

TEST_F(DocumentPagesWindow, EachPageIsShownAsItsStoresHoldIt) {
  struct Shot {
    SheetPlan plan;
    const char* file;
  };
  // Plan members not named here keep the defaults of SheetPlan.
  const Shot shots[] = {
      {{.printArea = true, .printMode = true, .lamination = true}, "print-area.png"},
      {{.retransfer = true}, "retransfer-print-area.png"},
      {{.printMode = true}, "print-mode.png"},
      {{.lamination = true, .station2 = false}, "lamination.png"},
  };
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.file);
    ASSERT_TRUE(Show(s.plan, [&](Host& h) {
      h.Show(1);
      TheFrontend().processEvents();
      ExpectWidgetsShowTheStores(h.Sheet(), s.file);
      ExpectScreenshot(h.Sheet(), s.file);
      h.Cancel();
    }));
  }
}

TEST_F(DocumentPagesWindow, CustomShowsTheResolutionWidgetsWithTheirLabels) {
  ASSERT_TRUE(Show({.printMode = true}, [&](Host& h) {
    h.Show(1);
    ASSERT_TRUE(h.Click(kStandardResolutionRadio));
    // The labels are checked along with their combos, so a label left standing alone fails.
    for (int id : {kCustomColorCombo, kCustomMonochromeCombo, kCustomColorLabel, kCustomMonochromeLabel}) {
      QWidget* w = Widget(h, id);
      // WidgetOf finds hidden widgets too, so null means the control has no widget, not that it is
      // hidden.
      ASSERT_NE(w, nullptr) << id;
      EXPECT_TRUE(w->isHidden()) << id;
    }
    ASSERT_TRUE(h.Click(kCustomResolutionRadio));
    for (int id : {kCustomColorCombo, kCustomMonochromeCombo, kCustomColorLabel, kCustomMonochromeLabel}) {
      QWidget* w = Widget(h, id);
      ASSERT_NE(w, nullptr) << id;
      EXPECT_FALSE(w->isHidden()) << id;
    }
    auto* color = qobject_cast<QLabel*>(Widget(h, kCustomColorLabel));
    auto* mono = qobject_cast<QLabel*>(Widget(h, kCustomMonochromeLabel));
    // The cast gives null both for a missing widget and for one that is no label; either stops the
    // test before the texts are read.
    ASSERT_TRUE(color && mono);
    EXPECT_EQ(color->text(), QString("Color"));
    EXPECT_EQ(mono->text(), QString("Monochrome"));
    ExpectWidgetsShowTheStores(h.Sheet(), "custom");
    ExpectScreenshot(h.Sheet(), "print-mode-custom.png");
    h.Cancel();
  }));
}

TEST_F(DocumentPagesWindow, BlockingOnARetransferBackClearsAndDisablesItsPassesBox) {
  ASSERT_TRUE(Show({.retransfer = true}, [&](Host& h) {
    h.Show(1);
    // The box is ticked first; otherwise finding it clear after the back is blocked would prove
    // nothing.
    ASSERT_TRUE(h.Click(1324));
    auto* passes = qobject_cast<QAbstractButton*>(Widget(h, 1324));
    ASSERT_NE(passes, nullptr);
    EXPECT_TRUE(passes->isChecked());
    ASSERT_TRUE(h.Click(1257));
    // Fetched again through Widget, which lets the window catch up with the click before the state
    // is read.
    passes = qobject_cast<QAbstractButton*>(Widget(h, 1324));
    ASSERT_NE(passes, nullptr);
    EXPECT_FALSE(passes->isChecked());
    EXPECT_FALSE(passes->isEnabled());
    ExpectWidgetsShowTheStores(h.Sheet(), "back blocked");
    ExpectScreenshot(h.Sheet(), "retransfer-back-blocked.png");
    h.Cancel();
  }));
}

}  // namespace
