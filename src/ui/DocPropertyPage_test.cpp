// The page framework: adding pages to a sheet and routing the dialogs' messages.
#include <gtest/gtest.h>

#include "TestPage_testhelper.h"

namespace {

using namespace uitest;

// Pages are added to the host's sheet and then shown, since a dialog must exist before messages
// can reach its page. The tests act through the host's clicks and buttons, or call DialogProc
// directly where a return value or an unusual parameter matters.
class PageTest : public PageFixture {};

// The new handle comes back twice: as info.Result for the caller, and as PageHandle(), under which
// the page later reports its results. Showing the page is what binds the window property.
TEST_F(PageTest, AddPageFillsTheDescriptionAndKeepsTheHandles) {
  PageRecord record;
  TestPage page(record);
  PROPSHEETUI_INFO& info = host_->Info();
  ASSERT_EQ(Add(page), S_OK);
  EXPECT_NE(info.Result, 0u);
  EXPECT_EQ(reinterpret_cast<HPROPSHEETPAGE>(info.Result), page.PageHandle());
  ASSERT_EQ(host_->PageCount(), 1);
  EXPECT_EQ(host_->PageTitle(0), u"Test page");
  ASSERT_TRUE(host_->Show(0));
  EXPECT_EQ(GetPropW(host_->PageDialog(0), MAKEINTATOM(kPagePropertyAtom)), &page);
  EXPECT_EQ(page.Dialog(), host_->PageDialog(0));
  EXPECT_EQ(driver_.References(), 1u + 1u + 11u);  // the test's, the page's, and one per control
}

// With no controls to activate there is no last result to hand back, so the answer must be a
// success of its own.
TEST_F(PageTest, AnEmptyPageIsShownNormally) {
  EmptyPage page;
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  EXPECT_EQ(page.OnSetActive(host_->PageDialog(0)), S_OK);
}

TEST_F(PageTest, UnboundPagesAndNullArgumentsAreRefused) {
  EmptyPage page;
  EXPECT_EQ(page.AddPage(nullptr), E_POINTER);
  page.SetDriverUI(&driver_);
  page.SetOemCuiParam(driver_.Param());
  EXPECT_EQ(page.AddPage(&host_->Info()), E_PENDING);  // no model yet
  EXPECT_EQ(host_->PageCount(), 0);
  EXPECT_EQ(page.SetDriverUI(nullptr), E_POINTER);
  EXPECT_EQ(page.SetOemCuiParam(nullptr), E_POINTER);
  EXPECT_EQ(page.SetUiProperties(nullptr), E_POINTER);
  EXPECT_EQ(page.AddControl(5, nullptr), E_POINTER);
  WORD id = 0;
  EXPECT_EQ(page.GetTemplate(&id, nullptr), E_POINTER);
}

TEST_F(PageTest, NullSheetFunctionIsRefusedBeforeAnyCall) {
  EmptyPage page;
  Bind(page);
  // A copy, so clearing the function leaves the host's own description intact.
  PROPSHEETUI_INFO info = host_->Info();
  info.pfnComPropSheet = nullptr;
  EXPECT_EQ(page.AddPage(&info), E_POINTER);
  EXPECT_EQ(host_->PageCount(), 0);
  EXPECT_EQ(page.PageHandle(), nullptr);
}

TEST_F(PageTest, ASheetThatRefusesThePageGivesEHandle) {
  EmptyPage page;
  Bind(page);
  PROPSHEETUI_INFO info = host_->Info();
  info.hComPropSheet = reinterpret_cast<HANDLE>(0x99);  // not a sheet's handle
  EXPECT_EQ(page.AddPage(&info), E_HANDLE);
}

TEST_F(PageTest, CommandsReachOnlyRegisteredControlsAndRoutedCodes) {
  PageRecord record;
  TestPage page(record);
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  HWND dialog = host_->PageDialog(0);
  struct Case {
    WORD id, code;
    INT_PTR result;
    int presses;
  };
  // The rows run in order against one record, so presses is a running total: 1 after the first
  // row, still 1 through the next three, and 2 after the last. An unknown id and a routed click
  // both answer FALSE; a code that is not routed answers TRUE.
  const Case cases[] = {
      {kPress, BN_CLICKED, FALSE, 1}, {kNoControl, BN_CLICKED, FALSE, 1},  // a static of no control object: ignored
      {kPress, EN_SETFOCUS, TRUE, 1},                                      // not a routed code
      {kPress, 0x0400, TRUE, 1},      {kPress, BN_CLICKED, FALSE, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CDocPropertyPage::DialogProc(dialog, WM_COMMAND, MAKEWPARAM(c.id, c.code), 0), c.result) << c.id;
    EXPECT_EQ(record.presses, c.presses) << c.id << " " << c.code;
  }
  EXPECT_EQ(CDocPropertyPage::DialogProc(dialog, WM_NOTIFY, 0, 0), FALSE);
  EXPECT_EQ(CDocPropertyPage::DialogProc(dialog, WM_USER + 7, 0, 0), FALSE);
}

TEST_F(PageTest, DeltaPosIsRoutedByTheSendersId) {
  PageRecord record;
  TestPage page(record);
  SetField("JobColorAdjustmentBrightness", 1);
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  NMUPDOWN change{};
  // The spin's id travels in the header alone, as wParam is 0 in both calls below. With the
  // setting at 1 and a delta of 1 the field becomes 2; the second call, under an id without a
  // control, leaves it at 2.
  change.hdr.idFrom = kSpin;
  change.hdr.code = UDN_DELTAPOS;
  change.iDelta = 1;
  EXPECT_EQ(CDocPropertyPage::DialogProc(host_->PageDialog(0), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change)), FALSE);
  EXPECT_EQ(Field("JobColorAdjustmentBrightness"), 2);
  change.hdr.idFrom = kNoControl;
  EXPECT_EQ(CDocPropertyPage::DialogProc(host_->PageDialog(0), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change)), FALSE);
  EXPECT_EQ(Field("JobColorAdjustmentBrightness"), 2);
}

TEST_F(PageTest, ApplyAnswersNoErrorAndRunsThePagesOwnStep) {
  PageRecord record;
  TestPage page(record);
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  // A property sheet enables Apply once a page reports a change.
  SendMessageW(GetParent(host_->PageDialog(0)), PSM_CHANGED, reinterpret_cast<WPARAM>(host_->PageDialog(0)), 0);
  // Any value but PSNRET_NOERROR, which is 0, would do: it proves that the handler writes the
  // result itself.
  SetWindowLongPtrW(host_->PageDialog(0), DWLP_MSGRESULT, 77);
  ASSERT_TRUE(host_->Apply());
  EXPECT_EQ(GetWindowLongPtrW(host_->PageDialog(0), DWLP_MSGRESULT), PSNRET_NOERROR);
  EXPECT_EQ(record.applies, 1);
  // The sheet's notifications carry id 0, which no control has: no result is reported.
  EXPECT_TRUE(host_->SetResults().empty());
  // OK applies the page as well, so the page's own step runs a second time.
  ASSERT_TRUE(host_->Ok());
  EXPECT_EQ(record.applies, 2);
}

TEST_F(PageTest, ApplyWithADispatchedControlMarksThePageUnchangedAndReportsOk) {
  PageRecord record;
  TestPage page(record);
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  // The sheet's own PSN_APPLY finds no control, so this one is made by hand: wParam names the
  // press button, whose click is dispatched, and the successful result is then reported for the
  // page.
  PSHNOTIFY notify{};
  notify.hdr.code = PSN_APPLY;
  const INT_PTR handled = CDocPropertyPage::DialogProc(host_->PageDialog(0), WM_NOTIFY, MAKEWPARAM(kPress, BN_CLICKED),
                                                       reinterpret_cast<LPARAM>(&notify));
  EXPECT_EQ(handled, TRUE);
  EXPECT_EQ(record.presses, 1);
  EXPECT_EQ(host_->Unchanged(0), 2);  // the radio's activation, then the apply
  ASSERT_EQ(host_->SetResults().size(), 1u);
  EXPECT_EQ(host_->SetResults()[0].first, reinterpret_cast<HANDLE>(page.PageHandle()));
  EXPECT_EQ(host_->SetResults()[0].second, CPSUI_OK);
}

TEST_F(PageTest, RestoreDefaultsButtonCallsItsPage) {
  PageRecord record;
  TestPage page(record);
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  ASSERT_TRUE(host_->Click(kRestore));
  EXPECT_EQ(record.restores, 1);
}

// One static DialogProc serves both pages, so the window property has to pick the right object;
// the unequal counts of 1 and 2 would show a mix-up.
TEST_F(PageTest, TwoPagesOfOneClassKeepToTheirOwnWindows) {
  PageRecord first, second;
  TestPage a(first), b(second);
  ASSERT_EQ(Add(a), S_OK);
  ASSERT_EQ(Add(b), S_OK);
  ASSERT_TRUE(host_->Show(0));
  ASSERT_TRUE(host_->Click(kPress));
  ASSERT_TRUE(host_->Show(1));
  ASSERT_TRUE(host_->Click(kPress));
  ASSERT_TRUE(host_->Click(kPress));
  EXPECT_EQ(first.presses, 1);
  EXPECT_EQ(second.presses, 2);
  EXPECT_NE(host_->PageDialog(0), host_->PageDialog(1));
  EXPECT_EQ(GetPropW(host_->PageDialog(1), MAKEINTATOM(kPagePropertyAtom)), &b);
  EXPECT_EQ(a.Dialog(), host_->PageDialog(0));
  EXPECT_EQ(b.Dialog(), host_->PageDialog(1));
}

TEST_F(PageTest, ClosingUnbindsTheWindow) {
  PageRecord record;
  TestPage page(record);
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  HWND dialog = host_->PageDialog(0);
  // The message is sent without destroying the window, which keeps the handle usable for the calls
  // that follow.
  EXPECT_EQ(CDocPropertyPage::DialogProc(dialog, WM_NCDESTROY, 0, 0), FALSE);
  EXPECT_EQ(GetPropW(dialog, MAKEINTATOM(kPagePropertyAtom)), nullptr);
  // Without its page the dialog's messages are not handled.
  EXPECT_EQ(CDocPropertyPage::DialogProc(dialog, WM_COMMAND, MAKEWPARAM(kPress, BN_CLICKED), 0), FALSE);
  EXPECT_EQ(record.presses, 0);
  // A sheet page with a zero lParam names no page object: the message still answers TRUE, which
  // leaves the default focus to the system, but nothing is bound to the window.
  PROPSHEETPAGEW empty{};
  EXPECT_EQ(CDocPropertyPage::DialogProc(dialog, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&empty)), TRUE);
  EXPECT_EQ(GetPropW(dialog, MAKEINTATOM(kPagePropertyAtom)), nullptr);
}

class ThrowingControl : public CUiPushButton {
 public:
  using CUiPushButton::CUiPushButton;
  HRESULT OnClicked(HWND) override { throw std::runtime_error("broken"); }
};

class ThrowingPage : public EmptyPage {
 public:
  explicit ThrowingPage(bool failRegistration) {
    Register(kPress, [] { return new ThrowingControl("Press", kPress); });
    // The factory returns normally but yields null, so the failure carries AddControl's E_POINTER
    // and not the E_OUTOFMEMORY of a control that could not be made.
    if (failRegistration) Register(kCheck, []() -> CUiControl* { return nullptr; });
  }
};

TEST_F(PageTest, ControlExceptionsBecomeEFailAndRegistrationFailuresThrow) {
  ThrowingPage page(false);
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  // The exception stops inside the dispatch, and the dialog gets the same FALSE as for a click
  // that worked.
  EXPECT_EQ(CDocPropertyPage::DialogProc(host_->PageDialog(0), WM_COMMAND, MAKEWPARAM(kPress, BN_CLICKED), 0), FALSE);
  try {
    ThrowingPage broken(true);
    FAIL() << "the constructor should throw";
  } catch (const CXDException& e) {
    EXPECT_EQ(e.Hr(), E_POINTER);
  }
}

}  // namespace
