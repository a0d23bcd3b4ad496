/*
 * Runs the page on which each card side is set to be printed and coated whole or in part, or a
 * rewritable card to be erased, with an icon previewing each choice. The constructor registers a
 * factory per control id; the controls' hooks lead back into the page's handlers for a side, which
 * end in SetAreaPreviewIcon. That function replaces the icons in g_slots, which the whole process
 * shares. It shows a preview only while its reference control is enabled, so OnSetActive settles
 * which controls are enabled before it hands over to the base class.
 */
#include "ui/PrintAreaPageControls.h"

#include <array>
#include <utility>

#include "common/files/DriverFiles.h"
#include "common/files/PackageNames.h"
#include "trace/Trace.h"
#include "ui/ModuleState.h"
#include "ui/PrintModePage.h"

namespace {

// The icons the slots hold, for the process.
std::array<HICON, 5> g_slots{};

enum : int {
  kFrontGroup = 1251,
  kFrontPrintBlockingLabel = 1254,
  kFrontEntire = 1146,
  kFrontException = 1147,
  kFrontBlock = 1148,
  kFrontCustom = 1216,
  kBackEntire = 1149,
  kBackException = 1150,
  kBackBlock = 1151,
  kBackCustom = 1211,
  kEraseEntire = 1237,
  kEraseCustom = 1239,
  kErasePreview = 1242,
  kTextAndGraphics = 1338,
  kRestoreButton = 1221,
};

constexpr std::array<int, 3> kEraseSet = {kEraseEntire, kEraseCustom, kErasePreview};
// The topcoat choices and their previews, group boxes and labels (the front's group box and
// print-blocking label belong to both sets).
constexpr std::array<int, 17> kTopcoatSet = {1146, 1147, 1148, 1216, 1150, 1149, 1151, 1211, 1213,
                                             1153, 1212, 1152, 1243, 1244, 1245, 1246, 1338};

// Showing a control enables it, hiding disables it.
void ShowAndEnable(HWND dialog, int id, bool show) {
  // An absent control is passed over, so the id sets may name items that a template lacks.
  HWND item = GetDlgItem(dialog, id);
  if (!item) return;
  ShowWindow(item, show ? SW_SHOW : SW_HIDE);
  EnableWindow(item, show ? TRUE : FALSE);
}

// BM_CLICK makes the button notify its dialog as a user's click does, so hooks and settings
// follow; CheckDlgButton would change the mark alone. The result tells the caller whether anything
// was clicked.
bool ClickIfChecked(HWND dialog, int id) {
  if (!IsButtonChecked(dialog, id)) return false;
  SendDlgItemMessageW(dialog, id, BM_CLICK, 0, 0);
  return true;
}

// CB_GETCURSEL gives -1 (CB_ERR) while nothing is selected.
LONG ComboSelection(HWND dialog, int id) {
  return static_cast<LONG>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
}

// A custom-bitmap control (check box or radio button): hidden when the folder holds none of its
// files, else set from its item.
template <class Control>
class CustomBitmapControl : public Control {
 public:
  template <class... Args>
  explicit CustomBitmapControl(bool filesFound, Args&&... args)
      : Control(std::forward<Args>(args)...), _filesFound(filesFound) {}
  HRESULT OnSetActive(HWND dialog) override {
    if (_filesFound) return Control::OnSetActive(dialog);
    // Without files the base activation is skipped altogether. The call needs this-> because the
    // base class depends on the template parameter.
    ShowAndEnable(dialog, static_cast<int>(this->ControlId()), false);
    return S_OK;
  }

 private:
  bool _filesFound;
};

// "Apply topcoat to only text and graphics": for the ribbons that can, bound to its item; for
// the others cleared (the item gets 0) and hidden.
class TextAndGraphicsCheck : public CHookedCheckBox {
 public:
  explicit TextAndGraphicsCheck(bool offered)
      : CHookedCheckBox("PageApplyTopcoatToTextAndGraphicsOnly", kTextAndGraphics), _offered(offered) {}
  // When the ribbon does not offer the choice, the box is hidden even if Clear fails; the failure
  // is still returned.
  HRESULT OnSetActive(HWND dialog) override {
    if (_offered) return CHookedCheckBox::OnSetActive(dialog);
    HRESULT hr = S_OK;
    if (GetDlgItem(dialog, kTextAndGraphics)) hr = Clear(dialog);
    ShowAndEnable(dialog, kTextAndGraphics, false);
    return hr;
  }

 private:
  bool _offered;
};

// One name found is enough: a side with only its landscape bitmap still offers the custom choice.
bool BitmapsPresent(std::initializer_list<const char16_t*> names) {
  std::vector<std::u16string> list(names.begin(), names.end());
  return FolderContainsAnyFile(kCardPrinterFolder, list);
}

}  // namespace

// Takes the position in the area list: 1 gives the smart card icon, while 0, 2 and 3 share the
// stripe icon.
WORD AreaIcon(LONG position) { return position == 1 ? kSmartCardAreaIcon : kStripeAreaIcon; }

// The reference control, usually the radio button or check box behind the choice, decides by its
// enabled state whether the preview is seen. With either control missing, the slot keeps its icon;
// otherwise the old icon is destroyed even when no new one follows, so a slot holds one icon at
// most.
HRESULT SetAreaPreviewIcon(HWND dialog, AreaIconSlot slot, int previewId, int referenceId, WORD iconId) {
  HWND reference = GetDlgItem(dialog, referenceId), preview = GetDlgItem(dialog, previewId);
  if (!reference || !preview) return kMissingItem;
  const bool shown = IsWindowEnabled(reference) != FALSE;
  ShowWindow(preview, shown ? SW_SHOW : SW_HIDE);
  HICON& held = g_slots[static_cast<std::size_t>(slot)];
  if (held) DestroyIcon(held);
  held = nullptr;
  if (!shown) return S_OK;
  // Loaded without LR_SHARED, the icon is the slot's own to destroy, and the zero sizes keep the
  // resource's own size. It comes from the plug-in, not from the language module. If loading
  // fails, the preview is set to no image and the result is still S_OK.
  held = static_cast<HICON>(LoadImageW(GetPluginModule(), MAKEINTRESOURCEW(iconId), IMAGE_ICON, 0, 0, 0));
  if (!held) TRACE_WARNING("print area: icon %u does not load (%u)", iconId, GetLastError());
  SendMessageW(preview, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(held));
  return S_OK;
}

bool TextAndGraphicsRibbon(DWORD ribbonTypeCode) {
  switch (ribbonTypeCode) {
    case 0x1030001:  // KT
    case 0x1120001:  // MT
    case 0x10F0003:  // GTKT
    case 0x10F0001:  // STKT
    case 0x10F8001: return true;
    default: return false;
  }
}

// --- Controls ---

HRESULT CHookedRadioButton::OnClicked(HWND dialog) {
  // The hook only draws previews, so its failure is logged and the click still reaches the base
  // class.
  if (_hook) {
    const HRESULT hr = _hook(dialog);
    if (FAILED(hr)) TRACE_WARNING("radio button %s (%u): 0x%08X", _keyword, _controlId, static_cast<unsigned>(hr));
  }
  return CUiRadioButton::OnClicked(dialog);
}

HRESULT CListComboBox::OnInitDialog(HWND dialog) {
  // The order of _strings gives the list positions that AreaIcon later interprets. The first
  // failure ends the filling and leaves the earlier strings in place.
  for (UINT s : _strings)
    if (const HRESULT hr = AddString(dialog, s); FAILED(hr)) return hr;
  return S_OK;
}

HRESULT CListComboBox::OnSelectionChanged(HWND dialog, LONG index) { return _hook ? _hook(dialog, index) : S_OK; }

HRESULT CHookedCheckBox::OnCheckChanged(HWND dialog, LONG state) { return _hook ? _hook(dialog, state) : S_OK; }

// The box is unticked first, so it is clear even when the item is not found. The item is committed
// only if it changes: with Sel 1 it becomes 0, and a second call finds 0 and commits nothing.
HRESULT CHookedCheckBox::Clear(HWND dialog) {
  CheckDlgButton(dialog, static_cast<int>(_controlId), BST_UNCHECKED);
  OPTITEM* item = nullptr;
  const HRESULT hr = FindItem(&item);
  if (FAILED(hr)) return hr;
  return item->Sel == 0 ? S_OK : CommitItemSelection(dialog, 0);
}

// --- The topcoat and print-blocking page ---

CPrintAreaPage::CPrintAreaPage(CPrintModePage* printMode, std::u16string printerName, bool rewritable,
                               bool textAndGraphics)
    : _printMode(printMode),
      _printerName(std::move(printerName)),
      _rewritable(rewritable),
      _textAndGraphics(textAndGraphics) {
  // The folder is searched once, while the page is built; bitmaps added later are not noticed by
  // this page.
  const bool frontTopcoat = BitmapsPresent({u"CRDLandTopcoatFront.bmp", u"CRDPortTopcoatFront.bmp"});
  const bool backTopcoat = BitmapsPresent({u"CRDLandTopcoatBack.bmp", u"CRDPortTopcoatBack.bmp"});
  const bool erase = BitmapsPresent({u"CRDLandEraseFront.bmp", u"CRDPortEraseFront.bmp"});
  RegisterSide({kFrontEntire, kFrontBlock, kFrontException, kFrontCustom, 1152, 1212, AreaIconSlot::kFrontArea,
                AreaIconSlot::kFrontTopcoatArea},
               "PageFrontPrintAndTopcoat", "PageFrontTopcoatException", "PageFrontCustomTopcoatBitmap", frontTopcoat);
  RegisterSide({kBackEntire, kBackBlock, kBackException, kBackCustom, 1153, 1213, AreaIconSlot::kBackArea,
                AreaIconSlot::kBackTopcoatArea},
               "PageBackPrintAndTopcoat", "PageBackTopcoatException", "PageBackCustomTopcoatBitmap", backTopcoat);
  // Both erase buttons share one keyword and one preview slot, and differ by the values 0 and 1;
  // the icon of the one clicked last stays.
  Register(kEraseEntire, [] {
    return new CHookedRadioButton("PageFrontPrintAndErase", kEraseEntire, 0, [](HWND d) {
      return SetAreaPreviewIcon(d, AreaIconSlot::kErase, kErasePreview, kEraseEntire, kEntireSideIcon);
    });
  });
  Register(kEraseCustom, [erase] {
    return new CustomBitmapControl<CHookedRadioButton>(erase, "PageFrontPrintAndErase", kEraseCustom, 1, [](HWND d) {
      return SetAreaPreviewIcon(d, AreaIconSlot::kErase, kErasePreview, kEraseCustom, kCustomBitmapIcon);
    });
  });
  Register(kTextAndGraphics, [this] { return new TextAndGraphicsCheck(_textAndGraphics); });
  Register(kRestoreButton, [this] { return new CRestoreDefaultsButton("RestoreDefaults", kRestoreButton, this); });
}

void CPrintAreaPage::RegisterSide(const Side& side, const char* printAndTopcoat, const char* exception,
                                  const char* custom, bool customFiles) {
  // The factories and hooks copy side, because the constructor passes a temporary that is gone
  // once it returns. They also hold this, so the page must outlive its controls. The keywords are
  // kept as bare pointers, which suits string literals.
  Register(side.entireRadio, [=, this] {
    return new CHookedRadioButton(printAndTopcoat, side.entireRadio, 0,
                                  [=, this](HWND d) { return EntireSideChosen(d, side); });
  });
  Register(side.blockRadio, [=, this] {
    return new CHookedRadioButton(printAndTopcoat, side.blockRadio, 1,
                                  [=, this](HWND d) { return BlockChosen(d, side); });
  });
  Register(side.combo, [=, this] {
    // Strings 210 to 213 take positions 0 to 3, so 211 is the one AreaIcon answers with the smart
    // card icon.
    return new CListComboBox(exception, side.combo, {210, 211, 212, 213},
                             [=, this](HWND d, LONG position) { return AreaChanged(d, side, position); });
  });
  Register(side.customCheck, [=, this] {
    return new CustomBitmapControl<CHookedCheckBox>(
        customFiles, custom, side.customCheck, [=, this](HWND d, LONG state) { return CustomChanged(d, side, state); });
  });
}

HRESULT CPrintAreaPage::GetTemplate(WORD* templateId, WORD* titleId) {
  if (!templateId || !titleId) {
    TRACE_ERROR("print area: GetTemplate without an output");
    return E_POINTER;
  }
  *templateId = kPrintAreaTemplate;
  *titleId = kPrintAreaTitle;
  return S_OK;
}

// The area list has no meaning for a whole side and is hidden, which also keeps AreaChanged from
// drawing. The topcoat preview follows the print preview unless the custom bitmap is ticked; then
// its icon stays.
HRESULT CPrintAreaPage::EntireSideChosen(HWND dialog, const Side& side) {
  ShowWindow(GetDlgItem(dialog, side.combo), SW_HIDE);
  HRESULT hr = SetAreaPreviewIcon(dialog, side.printSlot, side.printPreview, side.entireRadio, kEntireSideIcon);
  if (SUCCEEDED(hr) && !IsButtonChecked(dialog, side.customCheck))
    hr = SetAreaPreviewIcon(dialog, side.topcoatSlot, side.topcoatPreview, side.entireRadio, kEntireSideIcon);
  return hr;
}

HRESULT CPrintAreaPage::BlockChosen(HWND dialog, const Side& side) {
  HWND block = GetDlgItem(dialog, side.blockRadio);
  if (!block) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  // A disabled radio button means that OnSetActive has put the topcoat set away for erasing;
  // showing the list then would bring it back alone.
  if (IsWindowEnabled(block)) ShowWindow(GetDlgItem(dialog, side.combo), SW_SHOW);
  const LONG position = ComboSelection(dialog, side.combo);
  // With no area selected there is no icon to choose, and the previews stay as they are.
  if (position < 0) return S_OK;
  HRESULT hr = SetAreaPreviewIcon(dialog, side.printSlot, side.printPreview, side.blockRadio, AreaIcon(position));
  if (SUCCEEDED(hr) && !IsButtonChecked(dialog, side.customCheck))
    hr = SetAreaPreviewIcon(dialog, side.topcoatSlot, side.topcoatPreview, side.blockRadio, AreaIcon(position));
  return hr;
}

HRESULT CPrintAreaPage::AreaChanged(HWND dialog, const Side& side, LONG position) {
  // A hidden list means the whole side is chosen, or the page itself is not visible; a change of
  // selection must not replace the icons then.
  if (!IsWindowVisible(GetDlgItem(dialog, side.combo))) return S_OK;
  HRESULT hr = SetAreaPreviewIcon(dialog, side.printSlot, side.printPreview, side.blockRadio, AreaIcon(position));
  if (SUCCEEDED(hr) && !IsButtonChecked(dialog, side.customCheck))
    hr = SetAreaPreviewIcon(dialog, side.topcoatSlot, side.topcoatPreview, side.blockRadio, AreaIcon(position));
  return hr;
}

// Touches the topcoat preview only. Unticking returns it to what the radio buttons say: with the
// block chosen and position 1 in the list, the smart card icon comes back.
HRESULT CPrintAreaPage::CustomChanged(HWND dialog, const Side& side, LONG state) {
  if (state)
    return SetAreaPreviewIcon(dialog, side.topcoatSlot, side.topcoatPreview, side.customCheck, kCustomBitmapIcon);
  if (IsButtonChecked(dialog, side.blockRadio))
    return SetAreaPreviewIcon(dialog, side.topcoatSlot, side.topcoatPreview, side.blockRadio,
                              AreaIcon(ComboSelection(dialog, side.combo)));
  return SetAreaPreviewIcon(dialog, side.topcoatSlot, side.topcoatPreview, side.entireRadio, kEntireSideIcon);
}

HRESULT CPrintAreaPage::OnSetActive(HWND dialog) {
  // The print mode page may be null, in which case the topcoat set is shown.
  const bool erase = _rewritable && _printMode && _printMode->RewriteCardChosen();
  for (int id : kEraseSet) ShowAndEnable(dialog, id, erase);
  for (int id : kTopcoatSet) ShowAndEnable(dialog, id, !erase);
  for (int id : {kFrontGroup, kFrontPrintBlockingLabel}) ShowAndEnable(dialog, id, true);
  // Comes after the loops because 1338 is also in kTopcoatSet: the ribbon has the last word on
  // this box.
  if (!_textAndGraphics) {
    // The cast relies on the factory for this id making a class derived from CHookedCheckBox; the
    // control may also be absent.
    if (auto* check = static_cast<CHookedCheckBox*>(Control(kTextAndGraphics));
        check && GetDlgItem(dialog, kTextAndGraphics))
      check->Clear(dialog);
    ShowAndEnable(dialog, kTextAndGraphics, false);
  } else {
    ShowAndEnable(dialog, kTextAndGraphics, true);
  }
  return CDocumentSettingsPage::OnSetActive(dialog);
}

// Works by clicking, so that previews and settings follow through the usual handlers; before the
// dialog exists it answers E_PENDING.
HRESULT CPrintAreaPage::RestoreDefaults() {
  HWND dialog = _dialog;
  if (!dialog) return E_PENDING;
  bool clicked = false;
  // The custom boxes go first: with them unticked, the radio handlers below redraw the topcoat
  // preview too. The |= also makes sure both boxes are tried, where || would stop at the first.
  for (int id : {kFrontCustom, kBackCustom}) clicked |= ClickIfChecked(dialog, id);
  const std::pair<int, int> radios[] = {
      {kFrontBlock, kFrontEntire}, {kBackBlock, kBackEntire}, {kEraseCustom, kEraseEntire}};
  // A pair already at its default is not clicked, so restoring an untouched page reports no
  // change.
  for (const auto& [chosen, restored] : radios)
    if (IsButtonChecked(dialog, chosen)) {
      SendDlgItemMessageW(dialog, restored, BM_CLICK, 0, 0);
      clicked = true;
    }
  clicked |= ClickIfChecked(dialog, kTextAndGraphics);
  // PSM_CHANGED tells the property sheet that this page has changes to apply.
  if (clicked) SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
  return S_OK;
}
