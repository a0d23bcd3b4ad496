/*
 * Connects the controls of a property page with stored settings. Check boxes, combo boxes and
 * radio buttons work on the driver's option item found by keyword, while number, spin and text
 * edits read and write the plug-in's own properties. For these, OnSetActive copies the stored
 * value into the control, and OnCommand or OnNotify takes the user's change back, stores it and
 * tells the property sheet. The Set methods have to supply the pointers first, since work that
 * needs a missing one ends with E_PENDING. The update button and the helpers at the end handle
 * status text and paper sizes.
 */
#include "ui/uictrl.h"

#include <cstring>

#include "com/OleAuto.h"
#include "common/DriverUpgrade.h"
#include "common/system/HrError.h"
#include "common/text/TextFormat.h"
#include "trace/Trace.h"
#include "ui/ModuleState.h"
#include "ui/prsht.h"
#include "win32/Locale.h"

namespace {

constexpr HRESULT kInvalidHandle = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);

// Above the maximum gives the maximum, then below the minimum the minimum.
LONG ClampToRange(LONG value, LONG minimum, LONG maximum) {
  // With a range of -10 to 10, 15 becomes 10 and -12 becomes -10. If the minimum were above the
  // maximum, the minimum would win, being tested last.
  if (value > maximum) value = maximum;
  if (value < minimum) value = minimum;
  return value;
}

std::u16string Decimal(LONG value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// --- CUiControl ---

CUiControl::~CUiControl() {
  // Only the driver interface is reference counted here; the parameter block and the properties
  // are borrowed and not freed.
  if (_driverUI) _driverUI->Release();
}

HRESULT CUiControl::SetDriverUI(IPrintOemDriverUI* driverUI) {
  if (!driverUI) return E_POINTER;
  // The new pointer is referenced before the old one is released, so setting the same interface
  // again cannot drop its last reference.
  driverUI->AddRef();
  if (_driverUI) _driverUI->Release();
  _driverUI = driverUI;
  return S_OK;
}

HRESULT CUiControl::SetOemCuiParam(OEMCUIPPARAM* param) {
  if (!param) return E_POINTER;
  // Kept as a plain pointer, so the block has to outlive the control or be replaced before the
  // next use.
  _param = param;
  return S_OK;
}

HRESULT CUiControl::SetUiProperties(CUiProperties* properties) {
  if (!properties) return E_POINTER;
  _properties = properties;
  return S_OK;
}

HRESULT CUiControl::OnInitDialog(HWND) { return S_OK; }
HRESULT CUiControl::OnCommand(HWND, WORD) { return S_OK; }
HRESULT CUiControl::OnNotify(HWND, NMHDR*) { return S_OK; }

// The parent of a page's dialog is the property sheet, and PSM_CHANGED and PSM_UNCHANGED expect
// the page's window in wParam.
void CUiControl::TellSheet(HWND dialog, UINT message) const {
  SendMessageW(GetParent(dialog), message, reinterpret_cast<WPARAM>(dialog), 0);
}

// The common answer for notification codes a control does not act on: a warning in the trace and
// E_NOTIMPL, with no state changed.
HRESULT CUiControl::NotImplemented(const char* what, int code) const {
  TRACE_WARNING("%s %s (%u): notification %d is not handled", what, _keyword, _controlId, code);
  return E_NOTIMPL;
}

HRESULT CUiControl::FindItem(OPTITEM** item) const {
  if (!_param || !_properties) return E_PENDING;
  return FindDriverOptItem(_param, _keyword, item);
}

// The one path by which check box, combo box and radio button write to the driver's item. All four
// pointers are needed, since the driver is told of the change through _driverUI with the block's
// poemuiobj.
HRESULT CUiControl::CommitItemSelection(HWND dialog, LONG value) {
  if (!_properties || !_param || !_param->poemuiobj || !_driverUI) return E_PENDING;
  OPTITEM* item = nullptr;
  HRESULT hr = FindDriverOptItem(_param, _keyword, &item);
  if (FAILED(hr)) return hr;
  // Choosing the value already held ends here, without a call to the driver.
  if (item->Sel == value) {
    TellSheet(dialog, PSM_UNCHANGED);
    return S_OK;
  }
  TellSheet(dialog, PSM_CHANGED);
  item->Sel = value;
  // Selection and flag are set before the call because DrvUpdateUISetting works from the item as
  // it stands. If the driver refuses, the item keeps the new selection and the caller gets the
  // error.
  item->Flags |= OPTIF_CHANGED;
  hr = _driverUI->DrvUpdateUISetting(_param->poemuiobj, item, 0, OEMCUIP_DOCPROP);
  if (FAILED(hr)) TRACE_ERROR("DrvUpdateUISetting %s: 0x%08X", _keyword, static_cast<unsigned>(hr));
  return hr;
}

// --- Check box ---

HRESULT CUiCheckBox::OnSetActive(HWND dialog) {
  // A page without this control counts as success, so the same control object can serve dialogs
  // that leave it out.
  if (!GetDlgItem(dialog, static_cast<int>(_controlId))) return S_OK;
  OPTITEM* item = nullptr;
  const HRESULT hr = FindItem(&item);
  if (FAILED(hr)) return hr;
  // Any selection other than 0 shows as checked; only 0 or 1 is passed on.
  const LONG state = item->Sel != 0 ? 1 : 0;
  if (!CheckDlgButton(dialog, static_cast<int>(_controlId), state ? BST_CHECKED : BST_UNCHECKED))
    return LastErrorResult();
  // The change hook also runs on activation, so an override can bring dependent controls into line
  // before the first click.
  return OnCheckChanged(dialog, state);
}

HRESULT CUiCheckBox::OnCommand(HWND dialog, WORD code) {
  if (code == BN_CLICKED) return OnClicked(dialog);
  return NotImplemented("check box", code);
}

HRESULT CUiCheckBox::OnClicked(HWND dialog) {
  const LONG state = IsChecked(dialog) ? 1 : 0;
  OPTITEM* item = nullptr;
  // Has to be worked out before the commit: CommitItemSelection writes the state into the item,
  // and a later comparison would find them equal every time. OnCheckChanged therefore runs only
  // for a real change that was committed.
  const bool changes = _param && SUCCEEDED(FindDriverOptItem(_param, _keyword, &item)) && item->Sel != state;
  const HRESULT hr = CommitItemSelection(dialog, state);
  if (FAILED(hr) || !changes) return hr;
  return OnCheckChanged(dialog, state);
}

BOOL CUiCheckBox::IsChecked(HWND dialog) { return IsButtonChecked(dialog, static_cast<int>(_controlId)); }

HRESULT CUiCheckBox::OnCheckChanged(HWND, LONG) { return S_OK; }

// --- Combo box ---

HRESULT CUiComboBox::OnSetActive(HWND dialog) {
  HWND combo = GetDlgItem(dialog, static_cast<int>(_controlId));
  if (!combo) return S_OK;
  OPTITEM* item = nullptr;
  const HRESULT hr = FindItem(&item);
  if (FAILED(hr)) return hr;
  // The last error is cleared first so that an older ERROR_INVALID_WINDOW_HANDLE is not mistaken
  // for a failure of this message.
  SetLastError(0);
  // The item's selection is used directly as the list index, so the list must hold its entries in
  // the order of the driver's options.
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(item->Sel), 0);
  if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) return LastErrorResult();
  return OnSelectionChanged(dialog, item->Sel);
}

HRESULT CUiComboBox::OnCommand(HWND dialog, WORD code) {
  if (code == CBN_SELCHANGE) return OnSelChange(dialog);
  return NotImplemented("combo box", code);
}

HRESULT CUiComboBox::OnSelChange(HWND dialog) {
  if (!_properties || !_param || !_param->poemuiobj || !_driverUI) return E_PENDING;
  const LRESULT selection = SendDlgItemMessageW(dialog, static_cast<int>(_controlId), CB_GETCURSEL, 0, 0);
  // CB_ERR means that no entry is selected; it must not reach the item as a selection of -1.
  if (selection == CB_ERR) return E_FAIL;
  OPTITEM* item = nullptr;
  // Compared before the commit for the same reason as in the check box.
  const bool changes = SUCCEEDED(FindDriverOptItem(_param, _keyword, &item)) && item->Sel != selection;
  const HRESULT hr = CommitItemSelection(dialog, static_cast<LONG>(selection));
  if (FAILED(hr) || !changes) return hr;
  return OnSelectionChanged(dialog, static_cast<LONG>(selection));
}

HRESULT CUiComboBox::OnSelectionChanged(HWND, LONG) { return S_OK; }

HRESULT CUiComboBox::AddString(HWND dialog, UINT stringId) {
  // Room for 256 characters and the terminator; LoadStringW cuts a longer string to fit.
  WCHAR text[257] = {};
  SetLastError(0);
  if (LoadStringW(GetUiResourceModule(), stringId, text, 257) <= 0) {
    TRACE_ERROR("combo box %s: string %u does not load", _keyword, stringId);
    return LastErrorResult();
  }
  const LRESULT index =
      SendDlgItemMessageW(dialog, static_cast<int>(_controlId), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // CB_ADDSTRING returns a zero-based index, so 0 is a success and only the two error codes count
  // as failures.
  return index == CB_ERR || index == CB_ERRSPACE ? E_FAIL : S_OK;
}

// --- Radio button ---

HRESULT CUiRadioButton::OnSetActive(HWND dialog) {
  if (!GetDlgItem(dialog, static_cast<int>(_controlId))) return S_OK;
  OPTITEM* item = nullptr;
  const HRESULT hr = FindItem(&item);
  if (FAILED(hr)) return hr;
  // Each button of a group stands for one option index under a shared keyword, and the one whose
  // index equals the selection is checked.
  const bool checked = item->Sel == _optionIndex;
  if (!CheckDlgButton(dialog, static_cast<int>(_controlId), checked ? BST_CHECKED : BST_UNCHECKED))
    return LastErrorResult();
  // The commit behind this call finds the selection already equal to _optionIndex, so it sends
  // PSM_UNCHANGED and leaves the driver alone.
  return checked ? OnClicked(dialog) : S_OK;
}

HRESULT CUiRadioButton::OnCommand(HWND dialog, WORD code) {
  if (code == BN_CLICKED) return OnClicked(dialog);
  return NotImplemented("radio button", code);
}

HRESULT CUiRadioButton::OnClicked(HWND dialog) { return CommitItemSelection(dialog, _optionIndex); }

// --- Push button ---

HRESULT CUiPushButton::OnSetActive(HWND) { return S_OK; }

HRESULT CUiPushButton::OnCommand(HWND dialog, WORD code) {
  if (code == BN_CLICKED) return OnClicked(dialog);
  return NotImplemented("push button", code);
}

// --- Numeric edit ---

HRESULT CUiNumberEdit::OnSetActive(HWND dialog) {
  // Here _firstId is the edit field and _secondId its spin control; CUiSpinEdit uses the two ids
  // the other way round.
  if (!GetDlgItem(dialog, static_cast<int>(_firstId))) return S_OK;
  if (!_properties) return E_PENDING;
  LONG value = 0;
  const HRESULT hr = _properties->GetFeatureValue(_keyword, &value, sizeof(value));
  if (FAILED(hr)) return hr;
  // Setting the text raises EN_CHANGE, which may lead to OnChanged at once. It reads back the
  // stored value and stops there, provided that value lies within the range.
  if (!SetDlgItemTextW(dialog, static_cast<int>(_firstId), Decimal(value).c_str())) return LastErrorResult();
  return S_OK;
}

HRESULT CUiNumberEdit::OnCommand(HWND dialog, WORD code) {
  if (code == EN_CHANGE) return OnChanged(dialog);
  return NotImplemented("number edit", code);
}

HRESULT CUiNumberEdit::OnChanged(HWND dialog) {
  if (!_properties) return E_PENDING;
  BOOL translated = FALSE;
  // The last argument allows a minus sign, which negative settings need.
  const auto typed = static_cast<LONG>(GetDlgItemInt(dialog, static_cast<int>(_firstId), &translated, TRUE));
  // An empty field or a lone minus sign does not translate. The stored value then stays as it is
  // while the user is still typing.
  if (!translated) return E_FAIL;
  LONG stored = 0;
  HRESULT hr = _properties->GetFeatureValue(_keyword, &stored, sizeof(stored));
  if (FAILED(hr)) return hr;
  const LONG value = Clamp(typed);
  if (value == stored) return S_OK;
  // The spin control gets the clamped value, so its next step starts from what is stored. With a
  // maximum of 10, typing 25 moves it to 10 and stores 10.
  SendDlgItemMessageW(dialog, static_cast<int>(_secondId), UDM_SETPOS32, 0, value);
  hr = _properties->SetFeatureValue(_keyword, &value, sizeof(value));
  if (FAILED(hr)) return hr;
  TellSheet(dialog, PSM_CHANGED);
  return S_OK;
}

LONG CUiNumberEdit::Clamp(LONG value) { return ClampToRange(value, _minimum, _maximum); }

// --- Spin control ---

HRESULT CUiSpinEdit::OnSetActive(HWND dialog) {
  HWND spin = GetDlgItem(dialog, static_cast<int>(_firstId));
  if (!spin) return S_OK;
  if (!_properties) return E_PENDING;
  LONG value = 0;
  const HRESULT hr = _properties->GetFeatureValue(_keyword, &value, sizeof(value));
  if (FAILED(hr)) return hr;
  // The range has to be set before the position, because the control forces a position into the
  // range it has at that moment.
  SendMessageW(spin, UDM_SETRANGE32, static_cast<WPARAM>(_minimum), _maximum);
  SendMessageW(spin, UDM_SETPOS32, 0, value);
  return S_OK;
}

HRESULT CUiSpinEdit::OnNotify(HWND dialog, NMHDR* header) {
  if (header && header->code == UDN_DELTAPOS) return OnDeltaPos(dialog, reinterpret_cast<NMUPDOWN*>(header));
  return NotImplemented("spin control", header ? static_cast<int>(header->code) : 0);
}

LONG CUiSpinEdit::Clamp(LONG value) { return ClampToRange(value, _minimum, _maximum); }

HRESULT CUiSpinEdit::OnDeltaPos(HWND dialog, NMUPDOWN* change) {
  if (!change) return E_POINTER;
  if (!_properties) return E_PENDING;
  LONG stored = 0;
  HRESULT hr = _properties->GetFeatureValue(_keyword, &stored, sizeof(stored));
  if (FAILED(hr)) return hr;
  // Only the direction counts: an accelerated delta of 5 still moves the value by 1, and a delta
  // of 0 leaves it alone.
  const LONG step = change->iDelta > 0 ? 1 : (change->iDelta < 0 ? -1 : 0);
  // The step starts from the stored value, not from the control's position. At a maximum of 10, 10
  // + 1 is clamped back to 10 and the method ends without a change.
  const LONG value = Clamp(stored + step);
  if (value == stored) return S_OK;
  // Setting the text raises EN_CHANGE in the edit field, so a number edit on the same field may
  // store this value first; the write below then repeats it.
  SetDlgItemTextW(dialog, static_cast<int>(_secondId), Decimal(value).c_str());
  hr = _properties->SetFeatureValue(_keyword, &value, sizeof(value));
  if (FAILED(hr)) return hr;
  TellSheet(dialog, PSM_CHANGED);
  return S_OK;
}

// --- Text edit ---

HRESULT CUiTextEdit::OnSetActive(HWND dialog) {
  if (!GetDlgItem(dialog, static_cast<int>(_editId))) return S_OK;
  if (!_properties || _length == 0) return E_PENDING;
  // _length counts characters including the terminator, while the properties are addressed in
  // bytes, hence the factor sizeof(WCHAR).
  std::u16string field(_length, u'\0');
  const HRESULT hr = _properties->GetFeatureValue(_keyword, field.data(), _length * sizeof(WCHAR));
  if (FAILED(hr)) return hr;
  field.resize(std::char_traits<char16_t>::length(field.c_str()));
  // A stored field with no terminator fills all _length characters. It is cut by one so that text
  // and terminator fit again: with a _length of 8, at most 7 characters are shown.
  if (field.size() >= _length) field.resize(_length - 1);
  SetDlgItemTextW(dialog, static_cast<int>(_editId), field.c_str());
  // The same limit applies to typing, so OnChanged can fetch the whole text with its terminator.
  SendDlgItemMessageW(dialog, static_cast<int>(_editId), EM_LIMITTEXT, _length - 1, 0);
  return S_OK;
}

HRESULT CUiTextEdit::OnCommand(HWND dialog, WORD code) {
  if (code == EN_CHANGE) return OnChanged(dialog);
  return NotImplemented("text edit", code);
}

HRESULT CUiTextEdit::OnChanged(HWND dialog) {
  if (!_properties || _length == 0) return E_PENDING;
  // Zero-filled because the whole buffer is compared and stored, including the part after the
  // terminator.
  std::u16string typed(_length, u'\0');
  GetDlgItemTextW(dialog, static_cast<int>(_editId), typed.data(), static_cast<int>(_length));
  std::u16string field(_length, u'\0');
  HRESULT hr = _properties->GetFeatureValue(_keyword, field.data(), _length * sizeof(WCHAR));
  if (FAILED(hr)) return hr;
  // The full field is compared, not just the text. This also stops the EN_CHANGE raised by
  // OnSetActive from marking the page as changed when the stored field is padded with zeros.
  if (std::memcmp(typed.data(), field.data(), _length * sizeof(WCHAR)) == 0) return S_OK;
  hr = _properties->SetFeatureValue(_keyword, typed.data(), _length * sizeof(WCHAR));
  if (FAILED(hr)) return hr;
  TellSheet(dialog, PSM_CHANGED);
  return S_OK;
}

// --- Trigger update button ---

HRESULT CTriggerUpdateButton::OnSetActive(HWND dialog) {
  HWND trigger = GetDlgItem(dialog, static_cast<int>(_triggerId));
  // Unlike the other controls, a missing trigger is an error here, as there would be nothing to
  // start the update.
  if (!trigger) return kInvalidHandle;
  // A disabled button ignores BM_CLICK, so the trigger is enabled just for this message.
  // SendMessageW returns only after the click has been handled, and the button is then disabled
  // again.
  EnableWindow(trigger, TRUE);
  SendMessageW(trigger, BM_CLICK, 0, 0);
  EnableWindow(trigger, FALSE);
  return S_OK;
}

HRESULT CTriggerUpdateButton::OnCommand(HWND dialog, WORD code) {
  if (code == BN_CLICKED) return OnClicked(dialog);
  return NotImplemented("update button", code);
}

HRESULT CTriggerUpdateButton::OnClicked(HWND dialog) {
  HWND button = GetDlgItem(dialog, kUpdateButtonId);
  // The visible button stays disabled while the update runs, which keeps a second click from
  // starting another one; it is enabled again on success and on failure.
  if (button) EnableWindow(button, FALSE);
  HRESULT hr = kInvalidHandle;
  // Without the status text field no update is started and the result stays kInvalidHandle.
  if (GetDlgItem(dialog, kLastUpdateTextId)) {
    std::u16string asking;
    LoadUiString(asking, GetUiResourceModule(), kAskingPrinterString);
    SetDlgItemTextW(dialog, kLastUpdateTextId, asking.c_str());
    hr = OnSetActive(dialog);
  }
  if (button) EnableWindow(button, TRUE);
  return hr;
}

// --- Helpers ---

void SelectPaperSize(OEMCUIPPARAM* param, LONG selection, bool retransfer) {
  OPTITEM* item = nullptr;
  if (FAILED(FindDriverOptItem(param, "PaperSize", &item))) return;
  // The selection is set even when the item has no option list to enable or disable.
  item->Sel = selection;
  if (!item->pOptType || !item->pOptType->pOptParam) return;
  const WCHAR* wanted = retransfer ? u"ISO ID-1 Retransfer" : u"ISO ID-1 (85.60 x 53.98 mm)";
  for (WORD i = 0; i < item->pOptType->Count; ++i) {
    OPTPARAM& option = item->pOptType->pOptParam[i];
    // An option without a name counts as no match and is disabled. The length -1 makes
    // CompareStringW take both strings up to their terminators.
    const bool match =
        option.pData && CompareStringW(LOCALE_USER_DEFAULT, 0, option.pData, -1, wanted, -1) == CSTR_EQUAL;
    if (match)
      option.Flags &= static_cast<BYTE>(~OPTPF_DISABLED);
    else
      option.Flags |= OPTPF_DISABLED;
  }
}

HRESULT ApplyPrinterPaperSize(OEMCUIPPARAM* param, int printEngineType, const std::u16string& printerName) {
  const bool retransfer = printEngineType == 1;
  SelectPaperSize(param, retransfer ? 1 : 0, retransfer || (printEngineType != 0));
  // These names must stay the same as those in SelectPaperSize, which finds the driver's option by
  // comparing the text.
  const WCHAR* form = retransfer ? u"ISO ID-1 Retransfer" : u"ISO ID-1 (85.60 x 53.98 mm)";
  UpdatePrinterDefaultDevmode(SysAllocString(printerName.c_str()), SysAllocString(form));
  return S_OK;
}

// The text is cleared first, so a string that does not load leaves it empty rather than with its
// old content.
void LoadUiString(std::u16string& text, HINSTANCE module, UINT stringId) {
  text.clear();
  const WCHAR* found = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource itself and returns its
  // length. That text need not end in a terminator, so the length has to be used for the copy, and
  // no buffer limits it.
  const int length = LoadStringW(module, stringId, reinterpret_cast<LPWSTR>(&found), 0);
  if (length <= 0 || !found) {
    TRACE_ERROR("LoadUiString: string %u does not load (%u)", stringId, GetLastError());
    return;
  }
  text.assign(found, static_cast<std::size_t>(length));
}

bool IsButtonChecked(HWND dialog, int controlId) {
  // A control that is missing from the dialog counts as not checked, and so does the indeterminate
  // state.
  return GetDlgItem(dialog, controlId) && IsDlgButtonChecked(dialog, controlId) == BST_CHECKED;
}

// With now set, the current date and time are shown alone and text is ignored; otherwise text
// follows the loaded prefix.
HRESULT SetLastUpdateText(HWND dialog, bool now, const std::u16string& text) {
  if (!GetDlgItem(dialog, kLastUpdateTextId)) return kInvalidHandle;
  std::u16string shown;
  if (now) {
    shown = FormatCurrentDateTime();
  } else {
    LoadUiString(shown, GetUiResourceModule(), kLastUpdatePrefixString);
    // Appended after loading, since LoadUiString clears its target. If the prefix does not load,
    // text is shown by itself.
    shown += text;
  }
  SetDlgItemTextW(dialog, kLastUpdateTextId, shown.c_str());
  return S_OK;
}
