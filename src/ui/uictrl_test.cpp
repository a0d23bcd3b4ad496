// The controls on a real page of a sheet, driven as a person would drive them.
#include <gtest/gtest.h>

#include "TestPage_testhelper.h"

namespace {

using namespace uitest;

// record_ is declared ahead of page_, so the page is destroyed first and the record it was built
// with is still there. The tests read back from record_ what the page's controls reported.
class ControlTest : public PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    page_ = std::make_unique<TestPage>(record_);
  }
  // Tests set fields and items before calling this, because activation is what copies them into
  // the controls. A failed ASSERT here ends only this helper, not the test that called it.
  void Show() {
    ASSERT_EQ(Add(*page_), S_OK);
    ASSERT_TRUE(host_->Show(0));
  }

  PageRecord record_;
  std::unique_ptr<TestPage> page_;
};

TEST_F(ControlTest, ActivationShowsEveryValue) {
  SetField("JobColorAdjustmentBrightness", -4);
  driver_.Item("PageFlipFront")->Sel = 1;
  Show();
  EXPECT_EQ(host_->Text(kEdit), u"-4");
  EXPECT_EQ(host_->Position(kSpin), -4);
  EXPECT_TRUE(host_->Checked(kCheck));
  EXPECT_FALSE(host_->Checked(kPortrait));
  EXPECT_TRUE(host_->Checked(kLandscape));
  EXPECT_EQ(host_->Items(kCombo), (std::vector<std::u16string>{u"Test page", u"Empty page", u"Eintrag"}));
  EXPECT_EQ(host_->Selection(kCombo), 0);
  EXPECT_EQ(record_.checkChanges, std::vector<LONG>{1});
  EXPECT_EQ(record_.triggers, 1);   // the update button asks the printer on every activation
  EXPECT_EQ(host_->Changed(0), 0);  // showing values changes nothing
  // The checked radio commits its own value on activation, but a value the item already has ends
  // before the driver interface is called, so the list stays empty.
  EXPECT_TRUE(driver_.Calls().empty());
}

TEST_F(ControlTest, SpinStepsByOneWithinItsRange) {
  struct Case {
    LONG start;
    int delta;
    LONG stored;
    const char16_t* text;
    int changed;
  };
  // Only the sign of the delta counts: 3 with -7 gives 2, not -4. At a limit the step is clamped
  // back to where it began, 10 with 5 staying 10, and the sheet is told nothing.
  const Case cases[] = {{10, 5, 10, u"10", 0}, {3, -7, 2, u"2", 2}, {-10, -1, -10, u"-10", 0}, {0, 1, 1, u"1", 2}};
  for (const auto& c : cases) {
    // Each case gets its own record, page and host, so its count of changed messages starts at
    // zero. The field is set before Show, since the spin and the edit take their start value on
    // activation.
    PageRecord record;
    TestPage page(record);
    SetField("JobColorAdjustmentBrightness", c.start);
    ui::PropertySheetHost host;
    Bind(page);
    ASSERT_EQ(page.AddPage(&host.Info()), S_OK);
    ASSERT_TRUE(host.Show(0));
    ASSERT_TRUE(host.Arrow(kSpin, c.delta));
    EXPECT_EQ(Field("JobColorAdjustmentBrightness"), c.stored) << c.start << " " << c.delta;
    EXPECT_EQ(host.Text(kEdit), c.text);
    // The edit's change handling and the spin's step each tell the sheet.
    EXPECT_EQ(host.Changed(0), c.changed) << c.start << " " << c.delta;
  }
}

// 25 lies above the limit of 10, so the field and the spin get 10 while the edit keeps what was
// typed. -3 lies within the range and is stored as it is.
TEST_F(ControlTest, TypingClampsTheStoredValueButNotTheText) {
  Show();
  ASSERT_TRUE(host_->Type(kEdit, u"25"));
  EXPECT_EQ(Field("JobColorAdjustmentBrightness"), 10);
  EXPECT_EQ(host_->Position(kSpin), 10);
  EXPECT_EQ(host_->Text(kEdit), u"25");
  EXPECT_EQ(host_->Changed(0), 1);
  ASSERT_TRUE(host_->Type(kEdit, u"-3"));
  EXPECT_EQ(Field("JobColorAdjustmentBrightness"), -3);
}

TEST_F(ControlTest, TextThatIsNoNumberStoresNothing) {
  SetField("JobColorAdjustmentBrightness", 6);
  Show();
  auto* edit = static_cast<CUiNumberEdit*>(page_->Control(kEdit));
  // A parser that stopped at the first odd character would read 1 from "1e3" and 4 from "4x"; the
  // field staying 6 shows that the whole text must be a number. 99999999999 does not fit a LONG
  // and is refused, not clamped to 10 as 25 is.
  for (const char16_t* text : {u"", u"-", u"1e3", u"99999999999", u"4x"}) {
    host_->Type(kEdit, text);
    // Calling the handler directly gives its result, which typing through the dialog does not hand
    // back.
    EXPECT_EQ(edit->OnChanged(host_->PageDialog(0)), E_FAIL);
    EXPECT_EQ(Field("JobColorAdjustmentBrightness"), 6);
    EXPECT_EQ(host_->Position(kSpin), 6);
  }
  EXPECT_EQ(host_->Changed(0), 0);
}

TEST_F(ControlTest, CheckBoxCommitsOnlyAChange) {
  Show();
  ASSERT_TRUE(host_->Click(kCheck));  // 0 -> 1
  OPTITEM* item = driver_.Item("PageFlipFront");
  EXPECT_EQ(item->Sel, 1);
  EXPECT_TRUE(item->Flags & OPTIF_CHANGED);
  ASSERT_EQ(driver_.Calls().size(), 1u);
  EXPECT_EQ(driver_.Calls()[0].item, item);
  EXPECT_EQ(driver_.Calls()[0].ui, driver_.UiObject());
  // The driver is given the selection from before the click, 0, although the item's Sel reads 1
  // afterwards.
  EXPECT_EQ(driver_.Calls()[0].previousSelection, 0u);
  EXPECT_EQ(driver_.Calls()[0].mode, OEMCUIP_DOCPROP);
  EXPECT_EQ(host_->Changed(0), 1);
  // The 0 was reported by the activation and the 1 by the click.
  EXPECT_EQ(record_.checkChanges, (std::vector<LONG>{0, 1}));
  // The item already says what the box will say after the click: unchanged, nothing committed.
  item->Sel = 0;
  // The first click left OPTIF_CHANGED set; only with the flags cleared can the last check show
  // that this click does not set it.
  item->Flags = 0;
  // The count is not zero at this point, because the checked radio's activation has already sent
  // one unchanged message.
  const int unchanged = host_->Unchanged(0);
  ASSERT_TRUE(host_->Click(kCheck));  // 1 -> 0
  EXPECT_EQ(host_->Unchanged(0), unchanged + 1);
  EXPECT_EQ(driver_.Calls().size(), 1u);
  EXPECT_EQ(item->Flags, 0u);
}

TEST_F(ControlTest, RadioAndComboCommitTheirIndex) {
  Show();
  EXPECT_EQ(host_->Unchanged(0), 1);  // the checked radio's activation commits its own value
  ASSERT_TRUE(host_->Click(kRotated));
  EXPECT_EQ(driver_.Item("Orientation")->Sel, 2);
  EXPECT_FALSE(host_->Checked(kLandscape));
  ASSERT_TRUE(host_->Choose(kCombo, 2));
  EXPECT_EQ(driver_.Item("Resolution")->Sel, 2);
  // Index 0 comes from the activation and 2 from the choice; both run through the same virtual
  // method.
  EXPECT_EQ(record_.selectionChanges, (std::vector<LONG>{0, 2}));
  // Two commits reached the driver, the radio's first and the combo box's second, so entry 1 below
  // is the combo box.
  ASSERT_EQ(driver_.Calls().size(), 2u);
  EXPECT_EQ(driver_.Calls()[1].keyword, "Resolution");
  EXPECT_EQ(host_->Changed(0), 2);
}

TEST_F(ControlTest, DriverFailureIsTheResult) {
  Show();
  driver_.FailUpdates(E_ACCESSDENIED);
  auto* check = static_cast<CUiCheckBox*>(page_->Control(kCheck));
  // CheckDlgButton sets the box without a click notification, so the item still holds 0. OnClicked
  // then finds a difference and goes as far as the failing driver call.
  CheckDlgButton(host_->PageDialog(0), kCheck, BST_CHECKED);
  EXPECT_EQ(check->OnClicked(host_->PageDialog(0)), E_ACCESSDENIED);
}

TEST_F(ControlTest, TriggerClicksItsHiddenButtonOnlyWhileEnabled) {
  Show();
  EXPECT_FALSE(host_->Click(kTrigger));  // hidden and disabled: a person cannot press it
  // Cleared because the activation has already pressed the trigger once; the count of 2 below is
  // that press plus this click.
  record_.triggerEnabledWhenClicked = false;
  ASSERT_TRUE(host_->Click(kUpdateButtonId));
  EXPECT_EQ(record_.triggers, 2);
  EXPECT_TRUE(record_.triggerEnabledWhenClicked);
  EXPECT_FALSE(host_->Enabled(kTrigger));
  EXPECT_TRUE(host_->Enabled(kUpdateButtonId));
  EXPECT_EQ(host_->Text(kLastUpdateTextId), u"Asking the printer...");
  SendDlgItemMessageW(host_->PageDialog(0), kTrigger, BM_CLICK, 0, 0);  // disabled again: ignored
  EXPECT_EQ(record_.triggers, 2);
}

TEST_F(ControlTest, ControlsBeforeBindingArePending) {
  CUiCheckBox check("PageFlipFront", kCheck);
  CUiComboBox combo("Resolution", kCombo);
  CUiRadioButton radio("Orientation", kPortrait, 0);
  CUiNumberEdit edit("JobColorAdjustmentBrightness", -10, 10, kEdit, kSpin);
  CUiSpinEdit spin(edit);
  // The controls above belong to no page. The page is shown only to give them a dialog with real
  // windows, so their results come from the missing binding.
  Show();
  HWND dialog = host_->PageDialog(0);
  EXPECT_EQ(check.OnClicked(dialog), E_PENDING);
  EXPECT_EQ(check.OnSetActive(dialog), E_PENDING);
  EXPECT_EQ(combo.OnSelChange(dialog), E_PENDING);
  EXPECT_EQ(radio.OnClicked(dialog), E_PENDING);
  EXPECT_EQ(edit.OnSetActive(dialog), E_PENDING);
  EXPECT_EQ(edit.OnChanged(dialog), E_PENDING);
  NMUPDOWN change{};
  change.iDelta = 1;
  EXPECT_EQ(spin.OnDeltaPos(dialog, &change), E_PENDING);
  // The null check comes before the binding check: the spin is still unbound, yet the answer is
  // E_POINTER.
  EXPECT_EQ(spin.OnDeltaPos(dialog, nullptr), E_POINTER);
  // The parameter block without the driver interface is still pending for a commit.
  check.SetOemCuiParam(driver_.Param());
  check.SetUiProperties(model_.get());
  EXPECT_EQ(check.OnClicked(dialog), E_PENDING);
  EXPECT_EQ(check.SetDriverUI(nullptr), E_POINTER);
  // EN_SETFOCUS is not the click notification a check box handles.
  EXPECT_EQ(check.OnCommand(dialog, EN_SETFOCUS), E_NOTIMPL);
}

TEST_F(ControlTest, ControlsWhoseWindowIsMissingDoNothing) {
  CUiCheckBox check("PageFlipFront", 4242);
  check.SetOemCuiParam(driver_.Param());
  check.SetUiProperties(model_.get());
  Show();
  EXPECT_EQ(check.OnSetActive(host_->PageDialog(0)), S_OK);
  CTriggerUpdateButton trigger("AskForPrinterUpdate", kUpdateButtonId, 4243);
  EXPECT_EQ(trigger.OnSetActive(host_->PageDialog(0)), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(trigger.OnClicked(host_->PageDialog(0)), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(host_->Enabled(kUpdateButtonId));  // enabled again after the failure
}

TEST_F(ControlTest, LastUpdateTextAndButtonQueries) {
  Show();
  HWND dialog = host_->PageDialog(0);
  EXPECT_EQ(SetLastUpdateText(dialog, false, u"12:00"), S_OK);
  EXPECT_EQ(host_->Text(kLastUpdateTextId), u"Last update: 12:00");
  EXPECT_EQ(SetLastUpdateText(dialog, true, u""), S_OK);
  // The text depends on the clock, so only its presence is checked.
  EXPECT_FALSE(host_->Text(kLastUpdateTextId).empty());
  EXPECT_FALSE(IsButtonChecked(dialog, kCheck));
  EXPECT_FALSE(IsButtonChecked(dialog, 4242));
  CheckDlgButton(dialog, kCheck, BST_CHECKED);
  EXPECT_TRUE(IsButtonChecked(dialog, kCheck));
  std::u16string text = u"old";
  // A failed load empties the string, so a caller never goes on with the old text.
  LoadUiString(text, pages_, 4242);
  EXPECT_TRUE(text.empty());
  LoadUiString(text, pages_, 900);
  EXPECT_EQ(text, u"Test page");
}

TEST(PaperSize, SelectsAndEnablesTheCardOfThePrintEngine) {
  struct Case {
    int engine;
    LONG selection;
    bool retransferEnabled, standardEnabled;
  };
  // Selection and enabling are separate results: engine 2 selects option 0 while option 1 is the
  // enabled one.
  const Case cases[] = {{0, 0, false, true}, {1, 1, true, false}, {2, 0, true, false}};
  for (const auto& c : cases) {
    printdriver::FakeOemDriverUI driver(
        {{"PaperSize", {u"ISO ID-1 (85.60 x 53.98 mm)", u"ISO ID-1 Retransfer", u"Letter"}, 2}});
    ApplyPrinterPaperSize(driver.Param(), c.engine, u"");
    EXPECT_EQ(driver.Item("PaperSize")->Sel, c.selection) << c.engine;
    EXPECT_EQ(!(driver.Option(0, 0)->Flags & OPTPF_DISABLED), c.standardEnabled) << c.engine;
    EXPECT_EQ(!(driver.Option(0, 1)->Flags & OPTPF_DISABLED), c.retransferEnabled) << c.engine;
    EXPECT_TRUE(driver.Option(0, 2)->Flags & OPTPF_DISABLED);
  }
}

}  // namespace
