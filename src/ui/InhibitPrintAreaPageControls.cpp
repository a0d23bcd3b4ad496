#include "ui/InhibitPrintAreaPageControls.h"

#include "trace/Trace.h"

namespace {

enum : int {
  kFrontEntire = 1265,
  kFrontBlock = 1266,
  kFrontArea = 1268,
  kFrontPreview = 1269,
  kFrontPasses = 1323,
  kBackEntire = 1256,
  kBackBlock = 1257,
  kBackArea = 1259,
  kBackPreview = 1260,
  kBackPasses = 1324,
  kRestoreButton = 1262,
};

bool HasSelection(HWND dialog, int combo) { return SendDlgItemMessageW(dialog, combo, CB_GETCURSEL, 0, 0) >= 0; }

}  // namespace

CRetransferPrintAreaPage::CRetransferPrintAreaPage() {
  Register(kFrontEntire, [] {
    return new CHookedRadioButton("PageFrontRetransferPrint", kFrontEntire, 0, [](HWND d) {
      ShowWindow(GetDlgItem(d, kFrontArea), SW_HIDE);
      return SetAreaPreviewIcon(d, AreaIconSlot::kFrontArea, kFrontPreview, kFrontEntire, kEntireSideIcon);
    });
  });
  Register(kFrontBlock, [] {
    return new CHookedRadioButton("PageFrontRetransferPrint", kFrontBlock, 1, [](HWND d) {
      if (IsWindowEnabled(GetDlgItem(d, kFrontBlock))) ShowWindow(GetDlgItem(d, kFrontArea), SW_SHOW);
      if (!HasSelection(d, kFrontArea)) return S_OK;
      return SetAreaPreviewIcon(d, AreaIconSlot::kFrontArea, kFrontPreview, kFrontBlock, kSmartCardAreaIcon);
    });
  });
  Register(kFrontArea, [] {
    return new CListComboBox("PageFrontRetransferBlockPrint", kFrontArea, {211}, [](HWND d, LONG) {
      if (!IsButtonChecked(d, kFrontBlock)) return S_OK;
      return SetAreaPreviewIcon(d, AreaIconSlot::kFrontArea, kFrontPreview, kFrontBlock, kSmartCardAreaIcon);
    });
  });
  Register(kFrontPasses, [] { return new CHookedCheckBox("JobRetransferPassFront", kFrontPasses); });
  Register(kBackPasses, [this] {
    _backPasses = new CHookedCheckBox("JobRetransferPassBack", kBackPasses);
    return _backPasses;
  });
  Register(kBackEntire, [] {
    return new CHookedRadioButton("PageBackRetransferPrint", kBackEntire, 0, [](HWND d) {
      ShowWindow(GetDlgItem(d, kBackArea), SW_HIDE);
      HWND passes = GetDlgItem(d, kBackPasses);
      if (passes && !IsWindowEnabled(passes)) EnableWindow(passes, TRUE);
      return SetAreaPreviewIcon(d, AreaIconSlot::kBackArea, kBackPreview, kBackEntire, kEntireSideIcon);
    });
  });
  // Blocking an area of the back leaves no room for additional passes there: the box is cleared
  // and disabled.
  Register(kBackBlock, [this] {
    return new CHookedRadioButton("PageBackRetransferPrint", kBackBlock, 1, [this](HWND d) {
      if (IsWindowEnabled(GetDlgItem(d, kBackBlock))) {
        ShowWindow(GetDlgItem(d, kBackArea), SW_SHOW);
        if (_backPasses && GetDlgItem(d, kBackPasses)) {
          const HRESULT hr = _backPasses->Clear(d);
          if (FAILED(hr)) TRACE_WARNING("retransfer print area: the back's passes: 0x%08X", static_cast<unsigned>(hr));
          EnableWindow(GetDlgItem(d, kBackPasses), FALSE);
        }
      }
      if (!HasSelection(d, kBackArea)) return S_OK;
      return SetAreaPreviewIcon(d, AreaIconSlot::kBackArea, kBackPreview, kBackBlock, kStripeAreaIcon);
    });
  });
  Register(kBackArea, [] {
    return new CListComboBox("PageBackRetransferInhibitPrint", kBackArea, {210, 212, 213}, [](HWND d, LONG) {
      if (!IsButtonChecked(d, kBackBlock)) return S_OK;
      return SetAreaPreviewIcon(d, AreaIconSlot::kBackArea, kBackPreview, kBackBlock, kStripeAreaIcon);
    });
  });
  Register(kRestoreButton, [this] { return new CRestoreDefaultsButton("RestoreDefaults", kRestoreButton, this); });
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

HRESULT CRetransferPrintAreaPage::RestoreDefaults() {
  HWND dialog = _dialog;
  if (!dialog) return E_PENDING;
  bool clicked = false;
  for (const auto& [chosen, restored] : {std::pair{kFrontBlock, kFrontEntire}, std::pair{kBackBlock, kBackEntire}})
    if (IsButtonChecked(dialog, chosen)) {
      SendDlgItemMessageW(dialog, restored, BM_CLICK, 0, 0);
      clicked = true;
    }
  if (clicked) SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
  return S_OK;
}
