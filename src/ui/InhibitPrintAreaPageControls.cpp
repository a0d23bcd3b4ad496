/*
 * Sets up the controls of the print-area dialog and keeps each side's area list and preview
 * picture in step with its two radio buttons. Choosing the entire side hides the list and shows
 * the whole-side picture; choosing to block shows the list and, once an area is selected, the
 * area's picture. The back's buttons also govern its passes box, which the page reaches through a
 * pointer kept when that control is created. Restoring the defaults clicks the entire-side
 * buttons, so the dialog changes by the same route as when the user chooses them.
 */
#include "ui/InhibitPrintAreaPageControls.h"

#include "trace/Trace.h"

namespace {

enum : int {
  kRetransferFrontEntire = 1265,
  kRetransferFrontBlock = 1266,
  kRetransferFrontArea = 1268,
  kRetransferFrontPreview = 1269,
  kRetransferFrontPasses = 1323,
  kRetransferBackEntire = 1256,
  kRetransferBackBlock = 1257,
  kRetransferBackArea = 1259,
  kRetransferBackPreview = 1260,
  kRetransferBackPasses = 1324,
  kRetransferRestoreButton = 1262,
};

// CB_GETCURSEL gives a zero-based index or CB_ERR, which is -1, so the first entry at index 0
// counts as a selection.
bool HasSelection(HWND dialog, int combo) { return SendDlgItemMessageW(dialog, combo, CB_GETCURSEL, 0, 0) >= 0; }

}  // namespace

CRetransferPrintAreaPage::CRetransferPrintAreaPage() {
  Register(kRetransferFrontEntire, [] {
    return new CHookedRadioButton("PageFrontRetransferPrint", kRetransferFrontEntire, 0, [](HWND d) {
      ShowWindow(GetDlgItem(d, kRetransferFrontArea), SW_HIDE);
      return SetAreaPreviewIcon(d, AreaIconSlot::kFrontArea, kRetransferFrontPreview, kRetransferFrontEntire,
                                kEntireSideIcon);
    });
  });
  Register(kRetransferFrontBlock, [] {
    return new CHookedRadioButton("PageFrontRetransferPrint", kRetransferFrontBlock, 1, [](HWND d) {
      if (IsWindowEnabled(GetDlgItem(d, kRetransferFrontBlock)))
        ShowWindow(GetDlgItem(d, kRetransferFrontArea), SW_SHOW);
      // Without a selected area the preview keeps its picture; the list's own callback sets it
      // once an area is chosen.
      if (!HasSelection(d, kRetransferFrontArea)) return S_OK;
      return SetAreaPreviewIcon(d, AreaIconSlot::kFrontArea, kRetransferFrontPreview, kRetransferFrontBlock,
                                kSmartCardAreaIcon);
    });
  });
  Register(kRetransferFrontArea, [] {
    return new CListComboBox("PageFrontRetransferBlockPrint", kRetransferFrontArea, {211}, [](HWND d, LONG) {
      // The list may report a selection while the entire side is chosen. The whole-side picture
      // must then stay.
      if (!IsButtonChecked(d, kRetransferFrontBlock)) return S_OK;
      return SetAreaPreviewIcon(d, AreaIconSlot::kFrontArea, kRetransferFrontPreview, kRetransferFrontBlock,
                                kSmartCardAreaIcon);
    });
  });
  Register(kRetransferFrontPasses,
           [] { return new CHookedCheckBox("JobRetransferPassFront", kRetransferFrontPasses); });
  Register(kRetransferBackPasses, [this] {
    // Kept for the block button's callback, which needs the control object to clear the box. The
    // pointer is null until this function has run, hence the test there.
    _backPasses = new CHookedCheckBox("JobRetransferPassBack", kRetransferBackPasses);
    return _backPasses;
  });
  Register(kRetransferBackEntire, [] {
    return new CHookedRadioButton("PageBackRetransferPrint", kRetransferBackEntire, 0, [](HWND d) {
      ShowWindow(GetDlgItem(d, kRetransferBackArea), SW_HIDE);
      HWND passes = GetDlgItem(d, kRetransferBackPasses);
      // Undoes the disabling done by the block choice. The check mark cleared at that time is not
      // put back.
      if (passes && !IsWindowEnabled(passes)) EnableWindow(passes, TRUE);
      return SetAreaPreviewIcon(d, AreaIconSlot::kBackArea, kRetransferBackPreview, kRetransferBackEntire,
                                kEntireSideIcon);
    });
  });
  // Blocking an area of the back leaves no room for additional passes there: the box is cleared
  // and disabled.
  Register(kRetransferBackBlock, [this] {
    return new CHookedRadioButton("PageBackRetransferPrint", kRetransferBackBlock, 1, [this](HWND d) {
      if (IsWindowEnabled(GetDlgItem(d, kRetransferBackBlock))) {
        ShowWindow(GetDlgItem(d, kRetransferBackArea), SW_SHOW);
        if (_backPasses && GetDlgItem(d, kRetransferBackPasses)) {
          const HRESULT hr = _backPasses->Clear(d);
          // A failed clear is traced and goes no further: the box is still disabled and the
          // preview still updated.
          if (FAILED(hr)) TRACE_WARNING("retransfer print area: the back's passes: 0x%08X", static_cast<unsigned>(hr));
          EnableWindow(GetDlgItem(d, kRetransferBackPasses), FALSE);
        }
      }
      if (!HasSelection(d, kRetransferBackArea)) return S_OK;
      return SetAreaPreviewIcon(d, AreaIconSlot::kBackArea, kRetransferBackPreview, kRetransferBackBlock,
                                kStripeAreaIcon);
    });
  });
  Register(kRetransferBackArea, [] {
    return new CListComboBox("PageBackRetransferInhibitPrint", kRetransferBackArea, {210, 212, 213}, [](HWND d, LONG) {
      if (!IsButtonChecked(d, kRetransferBackBlock)) return S_OK;
      return SetAreaPreviewIcon(d, AreaIconSlot::kBackArea, kRetransferBackPreview, kRetransferBackBlock,
                                kStripeAreaIcon);
    });
  });
  Register(kRetransferRestoreButton,
           [this] { return new CRestoreDefaultsButton("RestoreDefaults", kRetransferRestoreButton, this); });
}

HRESULT CRetransferPrintAreaPage::GetTemplate(WORD* templateId, WORD* titleId) {
  if (!templateId || !titleId) {
    TRACE_ERROR("retransfer print area: GetTemplate without an output");
    return E_POINTER;
  }
  *templateId = kRetransferPrintAreaTemplate;
  *titleId = kPrintAreaTitle;
  return S_OK;
}

// Touches only a side whose block button is checked, so a side already at its default gets no
// click. With just the back blocked, 1256 is clicked and 1265 is not. Without a dialog there is
// nothing to click and the result is E_PENDING.
HRESULT CRetransferPrintAreaPage::RestoreDefaults() {
  HWND dialog = _dialog;
  if (!dialog) return E_PENDING;
  bool clicked = false;
  for (const auto& [chosen, restored] : {std::pair{kRetransferFrontBlock, kRetransferFrontEntire},
                                         std::pair{kRetransferBackBlock, kRetransferBackEntire}})
    if (IsButtonChecked(dialog, chosen)) {
      SendDlgItemMessageW(dialog, restored, BM_CLICK, 0, 0);
      clicked = true;
    }
  // Tells the property sheet that the page has unsaved changes. One message covers both sides, and
  // none is sent if no button was clicked.
  if (clicked) SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
  return S_OK;
}
