// A page of every kind of control for the tests of the controls and the page framework, with the
// class driver's items and the private part it edits, added to a sheet the test host made.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "printdriver/FakeOemDriverUI.h"
#include "ui/DocPropertyPage.h"
#include "ui/ModuleState.h"
#include "ui/PropertySheetHost.h"
#include "win32/Module.h"

namespace uitest {

// The DWORD base type lets these ids go straight into the controls' constructors. TestPage
// registers nothing for kNoControl.
enum : DWORD {
  kEdit = 1001,
  kSpin = 1002,
  kCheck = 1003,
  kPortrait = 1004,
  kLandscape = 1005,
  kRotated = 1006,
  kCombo = 1008,
  kPress = 1010,
  kTrigger = 1011,
  kNoControl = 1012,
  kRestore = 1163,
};

// What the page's own controls saw.
struct PageRecord {
  int presses = 0;
  int triggers = 0;
  // Holds the state seen by the latest trigger click only; each click overwrites it.
  bool triggerEnabledWhenClicked = false;
  int applies = 0;
  int restores = 0;
  std::vector<LONG> checkChanges;
  std::vector<LONG> selectionChanges;
};

// Counts clicks in an integer owned by the caller, which must outlive the button.
class CountingButton : public CUiPushButton {
 public:
  CountingButton(const char* keyword, DWORD id, int& count) : CUiPushButton(keyword, id), _count(count) {}
  HRESULT OnClicked(HWND dialog) override {
    // Counted before the dialog check, so a click with a null dialog still counts although it
    // returns E_POINTER.
    ++_count;
    return dialog ? S_OK : E_POINTER;
  }

 private:
  int& _count;
};

class TriggerTarget : public CUiPushButton {
 public:
  TriggerTarget(DWORD id, PageRecord& record) : CUiPushButton("AskForPrinterUpdate", id), _record(record) {}
  HRESULT OnClicked(HWND dialog) override {
    ++_record.triggers;
    // Sampled inside the handler, because a test looking after the click would see only the final
    // state. A missing control reads as disabled, since IsWindowEnabled returns FALSE for a null
    // window.
    _record.triggerEnabledWhenClicked = IsWindowEnabled(GetDlgItem(dialog, static_cast<int>(ControlId()))) != FALSE;
    return S_OK;
  }

 private:
  PageRecord& _record;
};

// Appends each reported state, so a test can check both the number and the order of the changes.
class HookedCheckBox : public CUiCheckBox {
 public:
  HookedCheckBox(const char* keyword, DWORD id, PageRecord& record) : CUiCheckBox(keyword, id), _record(record) {}
  HRESULT OnCheckChanged(HWND, LONG state) override {
    _record.checkChanges.push_back(state);
    return S_OK;
  }

 private:
  PageRecord& _record;
};

class HookedComboBox : public CUiComboBox {
 public:
  HookedComboBox(const char* keyword, DWORD id, PageRecord& record) : CUiComboBox(keyword, id), _record(record) {}
  // Adds three entries, as many as the Resolution item in TestItems has options, and returns the
  // first failure without trying the rest.
  HRESULT OnInitDialog(HWND dialog) override {
    for (UINT s : {900u, 901u, 902u}) {
      const HRESULT hr = AddString(dialog, s);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT OnSelectionChanged(HWND, LONG index) override {
    _record.selectionChanges.push_back(index);
    return S_OK;
  }

 private:
  PageRecord& _record;
};

// The controls keep references into the record, so the record must outlive the page.
class TestPage : public CDocumentSettingsPage {
 public:
  explicit TestPage(PageRecord& record) : _record(record) {
    Register(kEdit, [] { return new CUiNumberEdit("JobColorAdjustmentBrightness", -10, 10, kEdit, kSpin); });
    // The spin control is built on the edit's object, so kEdit has to be available when this
    // factory runs. The cast holds because kEdit's factory makes a CUiNumberEdit.
    Register(kSpin, [&] { return new CUiSpinEdit(*static_cast<CUiNumberEdit*>(Control(kEdit))); });
    Register(kCheck, [&] { return new HookedCheckBox("PageFlipFront", kCheck, _record); });
    // The three buttons share one keyword and differ in value; 0, 1 and 2 follow the option order
    // of Orientation in TestItems.
    Register(kPortrait, [] { return new CUiRadioButton("Orientation", kPortrait, 0); });
    Register(kLandscape, [] { return new CUiRadioButton("Orientation", kLandscape, 1); });
    Register(kRotated, [] { return new CUiRadioButton("Orientation", kRotated, 2); });
    Register(kCombo, [&] { return new HookedComboBox("Resolution", kCombo, _record); });
    Register(kPress, [&] { return new CountingButton("Press", kPress, _record.presses); });
    // Receives the id of the TriggerTarget registered next, whose clicks end up in the record.
    Register(kUpdateButtonId,
             [] { return new CTriggerUpdateButton("AskForPrinterUpdate", kUpdateButtonId, kTrigger); });
    Register(kTrigger, [&] { return new TriggerTarget(kTrigger, _record); });
    // Gets the page itself as a raw pointer; the page's RestoreDefaults only counts the call and
    // changes no setting.
    Register(kRestore, [&] { return new CRestoreDefaultsButton("RestoreDefaultBtn", kRestore, this); });
  }
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override {
    // Both pointers are checked before either is written, so a failed call leaves the outputs
    // untouched.
    if (!templateId || !titleId) return E_POINTER;
    *templateId = 900;
    *titleId = 900;
    return S_OK;
  }
  HRESULT OnApply(HWND) override {
    ++_record.applies;
    return S_OK;
  }
  HRESULT RestoreDefaults() override {
    ++_record.restores;
    return S_OK;
  }
  HWND Dialog() const { return _dialog; }

 private:
  PageRecord& _record;
};

// A page that registers no controls and derives straight from CDocPropertyPage.
class EmptyPage : public CDocPropertyPage {
 public:
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override {
    if (!templateId || !titleId) return E_POINTER;
    *templateId = 901;
    *titleId = 901;
    return S_OK;
  }
};

// The keywords match those of TestPage's check box, radio buttons and combo box.
inline std::vector<printdriver::FakeItem> TestItems() {
  return {
      {"PageFlipFront", {u"Off", u"On"}, 0},
      {"Orientation", {u"Portrait", u"Landscape", u"Rotated"}, 1},
      {"Resolution", {u"300", u"600", u"1200"}, 0},
  };
}

// The fixture: the test pages module as the UI resource module, the class driver's items, a
// private part with its defaults, and a sheet of the host's own.
class PageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_ = LoadLibraryW(u"vlq07uitestpages.dll");
    ASSERT_NE(pages_, nullptr);
    SetUiResourceModule(pages_);
    host_.emplace();
    part_.fill(0);
    // The model writes straight into part_, so the array must be large enough for the private part
    // and outlive the model. The member order ensures the latter, as members are destroyed in
    // reverse.
    model_ = std::make_unique<CUiProperties>(reinterpret_cast<POEM_DMEXTRAHEADER>(part_.data()), CPrinterInfo(), false);
    model_->SetDefaults();
  }
  void TearDown() override {
    // The sheet goes while the module with its resources is still loaded, and the module setting
    // is cleared before the handle is freed.
    host_.reset();
    SetUiResourceModule(nullptr);
    FreeLibrary(pages_);
  }

  // Gives the page the driver interface, the parameter block and the model.
  void Bind(CDocPropertyPage& page) {
    // The page gets plain pointers; the fixture keeps ownership.
    page.SetDriverUI(&driver_);
    page.SetOemCuiParam(driver_.Param());
    page.SetUiProperties(model_.get());
  }
  // Binds and adds the page; the result of AddPage.
  HRESULT Add(CDocPropertyPage& page) {
    Bind(page);
    return page.AddPage(&host_->Info());
  }

  LONG Field(const char* name) {
    LONG value = 0;
    // GetFeatureValue wants the exact width, so this reads four-byte features only; on another
    // width the test fails and 0 is returned. EXPECT is used because ASSERT cannot stand in a
    // function that returns a value.
    EXPECT_EQ(model_->GetFeatureValue(name, &value, 4), S_OK);
    return value;
  }
  // A failed ASSERT leaves only this helper; the calling test runs on.
  void SetField(const char* name, LONG value) { ASSERT_EQ(model_->SetFeatureValue(name, &value, 4), S_OK); }

  HMODULE pages_ = nullptr;
  printdriver::FakeOemDriverUI driver_{TestItems()};
  std::array<BYTE, 88> part_{};
  std::unique_ptr<CUiProperties> model_;
  // Made first and destroyed first: the sheet's pages still hold the page objects.
  std::optional<ui::PropertySheetHost> host_;
};

}  // namespace uitest
