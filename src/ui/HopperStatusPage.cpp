/*
 * Shows one answer of the printer at a time: each refresh replaces the data object, whose
 * constructor does the asking, then writes the update time and redraws from the new object. The
 * list is filled on the first refresh only, so the user's choice outlasts later ones. A position
 * in the list doubles as the index into the hopper data, and the redraw depends on the two staying
 * equal.
 */
#include "ui/HopperStatusPage.h"

namespace {

// The hopper list: a new choice asks the printer again; it is bound to no setting.
class CHopperComboBox : public CUiComboBox {
 public:
  explicit CHopperComboBox(CStatusPropertyPage* owner)
      : CUiComboBox("HopperStatusComboBox", kHopperList), _owner(owner) {}
  HRESULT OnSetActive(HWND) override { return S_OK; }
  HRESULT OnInitDialog(HWND) override { return S_OK; }
  HRESULT OnNotify(HWND, NMHDR*) override { return S_OK; }
  HRESULT OnCommand(HWND dialog, WORD code) override {
    if (code == CBN_SELCHANGE) return OnSelChange(dialog);
    return NotImplemented("hopper list", code);
  }
  // A failed refresh is only traced; the dialog still gets S_OK for the notification.
  HRESULT OnSelChange(HWND) override {
    const HRESULT hr = _owner->Refresh();
    if (FAILED(hr)) TRACE_WARNING("hopper list: the refresh failed: 0x%08X", static_cast<unsigned>(hr));
    return S_OK;
  }

 private:
  CStatusPropertyPage* _owner;
};

}  // namespace

CHopperStatusPage::CHopperStatusPage(HANDLE printer, std::u16string printerName)
    : CStatusPropertyPage(printer, std::move(printerName)) {
  Register(kUpdateButtonId, [this] { return new CUpdateButton(this); });
  Register(kHopperList, [this] { return new CHopperComboBox(this); });
}

HRESULT CHopperStatusPage::GetTemplate(WORD* templateId, WORD* titleId) {
  if (!templateId || !titleId) return E_POINTER;
  *templateId = kHopperStatusTemplate;
  *titleId = kHopperStatusTitle;
  return S_OK;
}

HRESULT CHopperStatusPage::Refresh() {
  // The old answer goes first, so if building the new one throws, _data is null, which
  // UpdateDisplay takes as nothing to show.
  _data.reset();
  _data = std::make_unique<CHopperStatusPageData>(_printer, _printerName);
  SetItemText(kLastUpdateTextId, _data->GetLastUpdateText());
  if (_listNotFilled) {
    // Filling comes before the redraw because it selects entry 0, which UpdateDisplay then reads
    // back.
    FillHopperList();
    _listNotFilled = false;
  }
  return UpdateDisplay();
}

void CHopperStatusPage::FillHopperList() {
  HWND list = GetDlgItem(_window, kHopperList);
  if (!list) {
    TRACE_WARNING("hopper page: the hopper list is not in the dialog");
    return;
  }
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  bool added = false;
  for (std::size_t i = 0; i < _data->Hoppers().size(); ++i) {
    const std::u16string name = _data->GetHopperName(static_cast<int>(i));
    // Stops at the first name without a text instead of skipping it: with Hopper1, None, Hopper2 a
    // skip would put Hopper2 at position 1, where the data holds None.
    if (name.empty()) break;
    const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    if (at == CB_ERR || at == CB_ERRSPACE) {
      TRACE_WARNING("hopper page: the list refused hopper %zu", i);
      break;
    }
    added = true;
  }
  if (added) SendMessageW(list, CB_SETCURSEL, 0, 0);
}

void CHopperStatusPage::ShowHopperControls(bool show) {
  for (int item : {kHopperList, kHopperIcon, kHopperListLabel}) show ? ShowItem(item) : HideItem(item);
}

HRESULT CHopperStatusPage::UpdateDisplay() {
  CWaitCursor wait;
  // Blanked before the early return and the selection test, so no earlier hopper's text stays when
  // there is nothing to show.
  SetItemText(kHopperTypeText, u"");
  SetItemText(kHopperStateText, u"");
  if (!_data || !_data->PrinterReady() || _data->Pooled()) {
    ShowHopperControls(false);
    return S_OK;
  }
  ShowHopperControls(true);
  const LRESULT selected = SendDlgItemMessageW(_window, kHopperList, CB_GETCURSEL, 0, 0);
  if (selected >= 0) {
    const int i = static_cast<int>(selected);
    SetItemText(kHopperTypeText, _data->GetHopperTypeText(i));
    SetItemText(kHopperStateText, _data->GetHopperStatusText(i));
    const int icon = _data->GetHopperIcon(i);
    // A negative icon means that none fits; ShowHopperControls(true) above brings the item back on
    // the next redraw.
    if (icon < 0)
      HideItem(kHopperIcon);
    else
      SetItemIcon(kHopperIcon, icon);
  }
  return S_OK;
}
