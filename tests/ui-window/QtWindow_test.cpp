// Property sheets in the real Qt window under a virtual X server. The pages are driven through
// the sheet host as a person would drive them, and after each step every widget of the page
// shown must show its control's store; a person's action on each kind of real widget must send
// the dialog what that control sends; a program's change of a store is shown and sends nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QtSheetWindow_testhelper.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "ui/ColorAdjustmentPropertyPage.h"
#include "ui/Frontend.h"
#include "ui/TestPage_testhelper.h"
#include "ui/qt/QtFrontend.h"

namespace {

using namespace uiwindow;
using ui::ControlState;
using ui::DialogItemKind;

// --- The colour page and the test page in the window ---

class CountingColorPage : public CColorAdjustmentPropertyPage {
 public:
  HRESULT OnApply(HWND) override {
    ++applies;
    return S_OK;
  }
  int applies = 0;
};

struct SheetRun {
  CountingColorPage* color;
  uitest::TestPage* test;
};

// The owner adds the colour page with the plug-in as resource module, the test page with the
// test pages module.
LONG AddBothPages(PROPSHEETUI_INFO* info, LPARAM) {
  if (info->Reason != PROPSHEETUI_REASON_INIT) return 1;
  auto* run = reinterpret_cast<SheetRun*>(info->lParamInit);
  if (FAILED(run->color->AddPage(info))) return -1;
  SetUiResourceModule(GetModuleHandleW(u"vlq07uitestpages.dll"));
  const HRESULT hr = run->test->AddPage(info);
  SetUiResourceModule(nullptr);
  return SUCCEEDED(hr) ? 1 : -1;
}

class QtPagesTest : public uitest::PageFixture {};

TEST_F(QtPagesTest, ColourAndTestPageFollowTheSheetHostStepByStep) {
  const Vlq07UiFrontend& frontend = TheFrontend();
  uitest::PageRecord record;
  CountingColorPage color;
  uitest::TestPage test(record);
  Bind(color);
  Bind(test);
  bool driven = false;
  ui::PropertySheetHost modal([&](ui::PropertySheetHost& sheet) {
    ASSERT_EQ(sheet.PageCount(), 2);
    ASSERT_TRUE(frontend.showSheet(sheet.Sheet()));
    QWidget* window = SheetWindow(sheet.Sheet());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ExpectWidgetsShowTheStores(sheet.Sheet(), "shown");
    const auto original = sheet.State(kAdjustedPicture)->imagePixels;
    ASSERT_FALSE(original.empty());

    ASSERT_TRUE(sheet.Arrow(1161, 1));  // brightness up
    frontend.processEvents();
    EXPECT_EQ(sheet.Text(1159), u"1");
    ExpectWidgetsShowTheStores(sheet.Sheet(), "brightness up arrow");

    ASSERT_TRUE(sheet.Type(1165, u"-3"));  // red
    frontend.processEvents();
    EXPECT_EQ(sheet.Position(1166), -3);
    EXPECT_TRUE(sheet.ApplyEnabled());
    EXPECT_NE(sheet.State(kAdjustedPicture)->imagePixels, original);
    ExpectWidgetsShowTheStores(sheet.Sheet(), "-3 in red");
    ExpectScreenshot(sheet.Sheet(), "color-adjustment.png");

    SetUiResourceModule(pages_);  // the test page's strings are in the test pages module
    ASSERT_TRUE(sheet.Show(1));
    SetUiResourceModule(nullptr);
    frontend.processEvents();
    ExpectWidgetsShowTheStores(sheet.Sheet(), "test page");
    ExpectScreenshot(sheet.Sheet(), "test-page.png");

    ASSERT_TRUE(sheet.Ok());
    frontend.processEvents();
    EXPECT_EQ(SheetWindow(sheet.Sheet()), nullptr);
    driven = true;
  });
  SheetRun run{&color, &test};
  SetUiResourceModule(nullptr);
  DWORD result = 0;
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, AddBothPages, reinterpret_cast<LPARAM>(&run), &result), CPSUI_OK);
  EXPECT_TRUE(driven);
  EXPECT_EQ(Field("JobColorAdjustmentBrightness"), 1);
  EXPECT_EQ(Field("JobColorAdjustmentRed"), -3);
  EXPECT_EQ(color.applies, 1);
  EXPECT_EQ(record.applies, 1);
}

// --- Each page's template of the plug-in module in the window ---

INT_PTR QuietProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

TEST(QtTemplatesTest, EachPagesTemplateIsShownAsItsStoreHoldsIt) {
  const Vlq07UiFrontend& frontend = TheFrontend();
  HMODULE module = LoadLibraryW(u"vlq07UI.dll");
  ASSERT_NE(module, nullptr);
  struct Page {
    int templateId, titleId;
  };
  // The device sheet's pages, then the document sheet's.
  const Page pages[] = {{107, 135}, {340, 1286}, {138, 136}, {183, 199}, {345, 129}, {136, 132},
                        {338, 133}, {137, 133},  {139, 137}, {181, 175}, {189, 241}};
  ui::PropertySheetHost host;
  for (const Page& p : pages) {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof(page);
    page.dwFlags = PSP_USETITLE;
    page.hInstance = module;
    page.pszTemplate = MAKEINTRESOURCEW(p.templateId);
    page.pszTitle = MAKEINTRESOURCEW(p.titleId);
    page.pfnDlgProc = QuietProc;
    ASSERT_NE(host.Info().pfnComPropSheet(host.Info().hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                          reinterpret_cast<LPARAM>(&page), 0),
              0)
        << "template " << p.templateId;
  }
  // The pictures the pages show, as their pages load them: the status icons at 24 x 24, the card
  // pictures at their own size.
  struct Picture {
    int templateId, id, icon, size;
  };
  const Picture pictures[] = {{107, 1122, 160, 24}, {340, 1295, 151, 24}, {138, 1175, 165, 0},  {183, 1208, 156, 24},
                              {183, 1224, 157, 24}, {183, 1212, 158, 24}, {183, 1143, 170, 24}, {183, 1207, 171, 24},
                              {183, 1141, 172, 24}, {183, 1233, 175, 24}, {338, 1269, 178, 0},  {338, 1260, 168, 0},
                              {137, 1152, 174, 0},  {137, 1212, 178, 0},  {137, 1153, 168, 0},  {137, 1213, 187, 0},
                              {137, 1242, 187, 0},  {181, 1224, 1229, 24}};
  std::vector<HICON> icons;
  ASSERT_TRUE(host.Show(0));
  ASSERT_TRUE(frontend.showSheet(host.Sheet()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(SheetWindow(host.Sheet())));
  for (int i = 0; i < static_cast<int>(std::size(pages)); ++i) {
    const std::string name = "template-" + std::to_string(pages[i].templateId);
    ASSERT_TRUE(host.Show(i)) << name;
    for (const Picture& p : pictures) {
      if (p.templateId != pages[i].templateId) continue;
      auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(p.icon), IMAGE_ICON, p.size, p.size, 0));
      ASSERT_NE(icon, nullptr) << "icon " << p.icon;
      icons.push_back(icon);
      SendDlgItemMessageW(host.PageDialog(i), p.id, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    }
    frontend.processEvents();
    ExpectWidgetsShowTheStores(host.Sheet(), name);
    ExpectScreenshot(host.Sheet(), (name + ".png").c_str());
  }
  host.Cancel();
  frontend.processEvents();
  for (HICON icon : icons) DestroyIcon(icon);
  FreeLibrary(module);
}

// --- A person's actions on the real widgets ---

struct Notification {
  int id = 0;
  UINT code = 0;  // the WM_COMMAND code, or UDN_DELTAPOS
  int delta = 0;
  bool operator==(const Notification&) const = default;
};

std::vector<Notification> g_notifications;

INT_PTR RecordingProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) g_notifications.push_back({LOWORD(wParam), HIWORD(wParam), 0});
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->code == UDN_DELTAPOS) {
      const auto* change = reinterpret_cast<const NMUPDOWN*>(lParam);
      g_notifications.push_back({static_cast<int>(header->idFrom), UDN_DELTAPOS, change->iDelta});
    }
  }
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

class QtWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(u"vlq07uitest.dll");
    ASSERT_NE(module_, nullptr);
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof(page);
    page.dwFlags = PSP_USETITLE;
    page.hInstance = module_;
    page.pszTemplate = MAKEINTRESOURCEW(100);
    page.pszTitle = MAKEINTRESOURCEW(200);
    page.pfnDlgProc = RecordingProc;
    ASSERT_NE(host_.Info().pfnComPropSheet(host_.Info().hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                           reinterpret_cast<LPARAM>(&page), 0),
              0);
    ASSERT_TRUE(host_.Show(0));
    dialog_ = host_.PageDialog(0);
    for (const char16_t* item : {u"300 dpi", u"600 dpi", u"1200 dpi"})
      SendDlgItemMessageW(dialog_, 1008, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendDlgItemMessageW(dialog_, 1008, CB_SETCURSEL, 0, 0);
    SendDlgItemMessageW(dialog_, 1009, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"one"));
    SendDlgItemMessageW(dialog_, 1002, UDM_SETRANGE32, static_cast<WPARAM>(-5), 5);
    HBITMAP green = static_cast<HBITMAP>(LoadImageW(module_, MAKEINTRESOURCEW(180), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(green, nullptr);
    bitmap_ = green;
    SendDlgItemMessageW(dialog_, 1012, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(green));
    ASSERT_TRUE(frontend_.showSheet(host_.Sheet()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(SheetWindow(host_.Sheet())));
    g_notifications.clear();
  }
  void TearDown() override {
    host_.Cancel();
    frontend_.processEvents();
    if (bitmap_) DeleteObject(bitmap_);
    FreeLibrary(module_);
  }
  QWidget* Widget(int id) { return WidgetOf(host_.Sheet(), GetDlgItem(dialog_, id)); }

  const Vlq07UiFrontend& frontend_ = TheFrontend();
  HMODULE module_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  ui::PropertySheetHost host_;
  HWND dialog_ = nullptr;
};

TEST_F(QtWidgetTest, EachWidgetSendsItsControlsNotification) {
  struct Case {
    const char* widget;
    int id;
    std::function<void(QWidget*)> act;
    Notification sent;
    std::function<void(ui::PropertySheetHost&)> stored;
  };
  // Near the left edge: a check box or radio button takes clicks on its mark and its text only.
  auto click = [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2)); };
  auto arrow = [](const char* name) {
    return [name](QWidget* w) { QTest::mouseClick(w->findChild<QToolButton*>(name), Qt::LeftButton); };
  };
  const Case cases[] = {
      {"push button", 1010, click, {1010, BN_CLICKED, 0}, nullptr},
      {"check box", 1003, click, {1003, BN_CLICKED, 0}, [](ui::PropertySheetHost& h) { EXPECT_TRUE(h.Checked(1003)); }},
      {"radio button",
       1005,
       click,
       {1005, BN_CLICKED, 0},
       [](ui::PropertySheetHost& h) {
         EXPECT_TRUE(h.Checked(1005));
         EXPECT_FALSE(h.Checked(1004));
       }},
      {"edit",
       1001,
       [](QWidget* w) { QTest::keyClicks(w, "x"); },
       {1001, EN_CHANGE, 0},
       [](ui::PropertySheetHost& h) { EXPECT_EQ(h.Text(1001), u"firstx"); }},
      {"combo box",
       1008,
       [](QWidget* w) { QTest::keyClick(w, Qt::Key_Down); },
       {1008, CBN_SELCHANGE, 0},
       [](ui::PropertySheetHost& h) { EXPECT_EQ(h.Selection(1008), 1); }},
      {"up-down, up arrow",
       1002,
       arrow(kQtUpArrowName),
       {1002, UDN_DELTAPOS, 1},
       [](ui::PropertySheetHost& h) { EXPECT_EQ(h.Position(1002), 1); }},
      {"up-down, down arrow",
       1002,
       arrow(kQtDownArrowName),
       {1002, UDN_DELTAPOS, -1},
       [](ui::PropertySheetHost& h) { EXPECT_EQ(h.Position(1002), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget);
    g_notifications.clear();
    QWidget* widget = Widget(c.id);
    ASSERT_NE(widget, nullptr);
    c.act(widget);
    frontend_.processEvents();
    EXPECT_EQ(g_notifications, std::vector<Notification>{c.sent});
    if (c.stored) c.stored(host_);
    ExpectWidgetsShowTheStores(host_.Sheet(), c.widget);
  }
}

TEST_F(QtWidgetTest, ProgramChangesAreShownAndSendNothing) {
  ExpectWidgetsShowTheStores(host_.Sheet(), "shown");
  EXPECT_FALSE(host_.State(1012)->imagePixels.empty());  // the picture's pixels came with it
  CheckDlgButton(dialog_, 1003, BST_CHECKED);
  SendDlgItemMessageW(dialog_, 1007, BM_SETCHECK, BST_CHECKED, 0);
  SendDlgItemMessageW(dialog_, 1008, CB_SETCURSEL, 2, 0);
  SendDlgItemMessageW(dialog_, 1002, UDM_SETPOS32, 0, 4);
  EnableWindow(GetDlgItem(dialog_, 1010), FALSE);
  ShowWindow(GetDlgItem(dialog_, 1011), SW_SHOW);
  frontend_.processEvents();
  EXPECT_TRUE(g_notifications.empty());
  ExpectWidgetsShowTheStores(host_.Sheet(), "changed by the program");

  // A disabled button's widget takes no click.
  QTest::mouseClick(Widget(1010), Qt::LeftButton);
  frontend_.processEvents();
  EXPECT_TRUE(g_notifications.empty());
}

TEST_F(QtWidgetTest, TheWaitCursorAndTheSheetsButtons) {
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The check box makes the page changed through the program; Apply follows, then OK closes.
  QWidget* window = SheetWindow(host_.Sheet());
  auto* apply = window->findChild<QPushButton*>(kQtApplyName);
  EXPECT_FALSE(apply->isEnabled());
  SendMessageW(host_.Sheet(), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog_), 0);
  frontend_.processEvents();
  EXPECT_TRUE(apply->isEnabled());
  QTest::mouseClick(window->findChild<QPushButton*>(kQtOkName), Qt::LeftButton);
  frontend_.processEvents();
  EXPECT_TRUE(host_.Closed());
  EXPECT_EQ(host_.Result(), CPSUI_OK);
  EXPECT_EQ(SheetWindow(host_.Sheet()), nullptr);
}

// A sheet owner that adds the recording page of the test module (lParamInit).
LONG AddRecordingPage(PROPSHEETUI_INFO* info, LPARAM) {
  if (info->Reason != PROPSHEETUI_REASON_INIT) return 1;
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof(page);
  page.hInstance = reinterpret_cast<HINSTANCE>(info->lParamInit);
  page.pszTemplate = MAKEINTRESOURCEW(101);
  page.pfnDlgProc = RecordingProc;
  return info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0)
             ? 1
             : -1;
}

// The windows belong to the thread that showed the first one: a modal sheet of another thread
// cannot be shown and is cancelled, the window of this thread goes on.
TEST_F(QtWidgetTest, ASheetOfAnotherThreadIsCancelled) {
  LONG outcome = 0;
  DWORD result = 0;
  std::thread other(
      [&] { outcome = CommonPropertySheetUIW(nullptr, AddRecordingPage, reinterpret_cast<LPARAM>(module_), &result); });
  other.join();
  EXPECT_EQ(outcome, CPSUI_CANCEL);
  EXPECT_EQ(result, static_cast<DWORD>(CPSUI_CANCEL));
  frontend_.processEvents();
  EXPECT_NE(SheetWindow(host_.Sheet()), nullptr);
  ExpectWidgetsShowTheStores(host_.Sheet(), "after the other thread's sheet");
}

// Without a display the front end shows nothing and ends nothing: the modal sheet is cancelled and
// the message box fails (0), in a process of its own with no display named.
VLQ07_CHILD_ROLE(WithoutDisplay) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
  if (!ui::RequestWindows()) return 10;
  HMODULE module = LoadLibraryW(u"vlq07uitest.dll");
  if (!module) return 11;
  DWORD result = 0;
  if (CommonPropertySheetUIW(nullptr, AddRecordingPage, reinterpret_cast<LPARAM>(module), &result) != CPSUI_CANCEL)
    return 12;
  if (MessageBoxW(nullptr, u"text", u"caption", MB_OK) != 0) return 13;
  return 0;
}

TEST(QtWithoutDisplay, SheetIsCancelledAndTheBoxFails) { EXPECT_EQ(testsupport::RunChild("WithoutDisplay"), 0); }

TEST(QtMessageBox, TheButtonClickedIsTheAnswer) {
  TheFrontend();
  // The box is answered from a timer of the application, which the front end then uses.
  static char name[] = "ui_window_tests";
  static char* argv[] = {name, nullptr};
  static int argc = 1;
  static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  (void)app;
  struct Case {
    UINT type;
    QMessageBox::StandardButton press;
    int answer;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, IDOK},
      {MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Cancel, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO},
      {MB_YESNO | MB_ICONERROR, QMessageBox::Yes, IDYES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    QString shown;
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          shown = box->text() + "|" + box->windowTitle();
          box->button(c.press)->click();
        }
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"Ribbon out", u"Orvanta", c.type), c.answer);
    EXPECT_EQ(shown, "Ribbon out|Orvanta");
  }
}

}  // namespace
