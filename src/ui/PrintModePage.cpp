/*
 * Builds the print mode page from controls registered by id and shapes them by what the printer's
 * status query reports. The colour combo's initialisation stores the 600 dpi and UV-curable facts
 * in two process-wide flags. The monochrome combo and SetUpControls read those flags without
 * asking again, so they match this dialog's answer only when the colour combo is initialised
 * first. The hidden button's initialisation runs a query of its own and passes the result to
 * SetUpControls, which enables, hides and renames the choices. Later radio clicks switch the
 * custom resolution controls around the base class's own handling.
 */
#include "ui/PrintModePage.h"

#include <atomic>
#include <initializer_list>

#include "common/BidiPrinterInfo.h"
#include "trace/Trace.h"
#include "ui/ModuleState.h"

namespace {

constexpr char16_t kStatusQuery[] = u"\\Printer.PrinterStatus:Read";

constexpr UINT kStandard300x600String = 170;
constexpr UINT kStandard600x600String = 348;
constexpr UINT kRewriteNoticeString = 251;
constexpr WORD kRewriteIcon = 1229;

// Shared by the print mode pages of the process.
std::atomic<bool> g_printer600Dpi{false};
std::atomic<bool> g_uvCurableRibbon{false};

// A null parameter block or a null name becomes an empty string, so the query is not handed a null
// pointer.
const char16_t* PrinterName(const OEMCUIPPARAM* param) {
  return param && param->pPrinterName ? param->pPrinterName : u"";
}

// The printer's status record; false (traced) when the query fails.
bool QueryPrinterStatus(const OEMCUIPPARAM* param, CPrinterInfo& record) {
  const HRESULT hr = BidiGetPrinterInfo(PrinterName(param), kStatusQuery, record);
  if (FAILED(hr)) TRACE_WARNING("print mode: the printer's status cannot be read: 0x%08X", static_cast<unsigned>(hr));
  return SUCCEEDED(hr);
}

HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }

void Show(HWND item, bool show) { ShowWindow(item, show ? SW_SHOW : SW_HIDE); }

// A string that does not load comes back empty and is not written, so the control keeps the text
// it has.
void SetText(HWND dialog, int id, UINT stringId) {
  std::u16string text;
  LoadUiString(text, GetUiResourceModule(), stringId);
  if (!text.empty()) SetDlgItemTextW(dialog, id, text.c_str());
}

class ResolutionRadio : public CUiRadioButton {
 public:
  ResolutionRadio(LONG option, DWORD id, CPrintModePage* page)
      : CUiRadioButton("JobPrintMode", id, option), _page(page) {}
  HRESULT OnClicked(HWND dialog) override {
    // Option 0 hides the custom controls before the base class handles the click. Options 1 and 2
    // let the base class go first, and 2 alone shows the controls. The answer is the base class's
    // result; a missing item found by ShowCustomResolution is not reported here.
    if (_optionIndex == 0) {
      _page->ShowCustomResolution(dialog, false);
      return CUiRadioButton::OnClicked(dialog);
    }
    const HRESULT hr = CUiRadioButton::OnClicked(dialog);
    _page->ShowCustomResolution(dialog, _optionIndex == 2);
    return hr;
  }

 private:
  CPrintModePage* _page;
};

class ResolutionCombo : public CUiComboBox {
 public:
  using CUiComboBox::CUiComboBox;
  // Stops at the first string that fails; those added before it stay in the list.
  HRESULT AddStrings(HWND dialog, std::initializer_list<UINT> strings) {
    for (UINT s : strings)
      if (const HRESULT hr = AddString(dialog, s); FAILED(hr)) return hr;
    return S_OK;
  }
};

// The colour list; its initialisation asks the printer first and keeps what it reports.
class ColorResolutionCombo : public ResolutionCombo {
 public:
  ColorResolutionCombo() : ResolutionCombo("JobPrintModeCustomColorDpi", kCustomColorCombo) {}
  HRESULT OnInitDialog(HWND dialog) override {
    CPrinterInfo record;
    if (QueryPrinterStatus(_param, record)) {
      // Either capability is enough: colour 0 and monochrome 1 still set the flag. Both flags are
      // stored before a string is added, because the choice of strings below depends on them.
      g_printer600Dpi = record.Color600x600 != 0 || record.Monochrome600x600 != 0;
      g_uvCurableRibbon = record.UVCurableRibbon != 0;
    }
    if (g_printer600Dpi) return AddStrings(dialog, {347, 346});
    // The 600 dpi case is tested first, so a printer with both flags gets its strings. With the
    // UV-curable flag alone the list stays empty, and ShowCustomResolution disables the combo.
    if (g_uvCurableRibbon) return S_OK;
    return AddStrings(dialog, {171, 172});
  }
};

class MonochromeResolutionCombo : public ResolutionCombo {
 public:
  MonochromeResolutionCombo() : ResolutionCombo("JobPrintModeCustomMonochromeDpi", kCustomMonochromeCombo) {}
  HRESULT OnInitDialog(HWND dialog) override {
    // Uses the flags the colour combo stored, in the same order of precedence: 600 dpi before the
    // UV-curable ribbon.
    if (g_printer600Dpi) return AddStrings(dialog, {1300});
    if (g_uvCurableRibbon) return AddStrings(dialog, {174});
    return AddStrings(dialog, {171, 172, 174});
  }
};

// The hidden button whose initialisation does the page's set-up; a click does nothing.
class PrintModeInitControl : public CUiPushButton {
 public:
  explicit PrintModeInitControl(CPrintModePage* page)
      : CUiPushButton("PrintModeInitButtonString", kPrintModeInitButton), _page(page) {}
  HRESULT OnInitDialog(HWND dialog) override {
    CPrinterInfo record;
    // Both stay false when the query fails, so the page then falls back to the standard resolution
    // with the rewritable choice disabled.
    bool highResolution = false, rewritable = false;
    if (QueryPrinterStatus(_param, record)) {
      // 300x600 counts only when colour and monochrome both have it, while 600x600 colour is
      // enough alone. Colour 300x600 without monochrome 300x600, and no 600x600 colour, gives
      // false.
      highResolution = (record.Color300x600 != 0 && record.Monochrome300x600 != 0) || record.Color600x600 != 0;
      rewritable = record.OptionRewritable != 0;
    }
    return _page->SetUpControls(dialog, highResolution, rewritable);
  }
  HRESULT OnClicked(HWND) override { return S_OK; }

 private:
  CPrintModePage* _page;
};

class RewriteCardCheck : public CUiCheckBox {
 public:
  RewriteCardCheck() : CUiCheckBox("JobRewriteCard", kRewriteCardCheck) {}
  // An item that cannot be found counts as not chosen.
  bool Chosen() const {
    OPTITEM* item = nullptr;
    return SUCCEEDED(FindItem(&item)) && item->Sel == 1;
  }
};

}  // namespace

PrintModePrinterFlags CurrentPrintModePrinterFlags() { return {g_printer600Dpi.load(), g_uvCurableRibbon.load()}; }

// The factories capture the page, and the radios and the hidden button keep a raw pointer to it,
// so the page must outlive its controls.
CPrintModePage::CPrintModePage() {
  Register(kStandardResolutionRadio, [this] { return new ResolutionRadio(0, kStandardResolutionRadio, this); });
  Register(kBestResolutionRadio, [this] { return new ResolutionRadio(1, kBestResolutionRadio, this); });
  Register(kCustomResolutionRadio, [this] { return new ResolutionRadio(2, kCustomResolutionRadio, this); });
  Register(kCustomColorCombo, [] { return new ColorResolutionCombo(); });
  Register(kCustomMonochromeCombo, [] { return new MonochromeResolutionCombo(); });
  Register(kPrintModeInitButton, [this] { return new PrintModeInitControl(this); });
  Register(kRewriteCardCheck, [this] {
    auto* check = new RewriteCardCheck();
    _rewrite = check;
    return check;
  });
}

CPrintModePage::~CPrintModePage() {
  if (_rewriteIcon) DestroyIcon(_rewriteIcon);
}

HRESULT CPrintModePage::GetTemplate(WORD* templateId, WORD* titleId) {
  if (!templateId || !titleId) {
    TRACE_ERROR("print mode: GetTemplate without an output");
    return E_POINTER;
  }
  *templateId = kPrintModeTemplate;
  *titleId = kPrintModeTitle;
  return S_OK;
}

bool CPrintModePage::RewriteCardChosen() const {
  // The cast holds because the factory above is where _rewrite is set, and it stores a
  // RewriteCardCheck. Before that factory has run the answer is false.
  return _rewrite && static_cast<const RewriteCardCheck*>(_rewrite)->Chosen();
}

HRESULT CPrintModePage::ShowCustomResolution(HWND dialog, bool show) {
  HWND color = Item(dialog, kCustomColorCombo), monochrome = Item(dialog, kCustomMonochromeCombo);
  HWND colorLabel = Item(dialog, kCustomColorLabel), monochromeLabel = Item(dialog, kCustomMonochromeLabel);
  // All four items are checked before one is changed, so an incomplete dialog is left as it was.
  if (!color || !monochrome || !colorLabel || !monochromeLabel) return kMissingItem;
  if (g_uvCurableRibbon)
    EnableWindow(color, FALSE);
  else
    Show(color, show);
  for (HWND item : {monochrome, colorLabel, monochromeLabel}) Show(item, show);
  return S_OK;
}

HRESULT CPrintModePage::SetUpControls(HWND dialog, bool highResolution, bool rewritable) {
  HWND standard = Item(dialog, kStandardResolutionRadio), best = Item(dialog, kBestResolutionRadio);
  HWND custom = Item(dialog, kCustomResolutionRadio);
  if (!standard || !best || !custom) return kMissingItem;
  if (!highResolution) {
    EnableWindow(best, FALSE);
    EnableWindow(custom, FALSE);
    // SendMessageW returns after the click has been handled, so the standard choice is made as if
    // the user had clicked it before the set-up goes on.
    SendMessageW(standard, BM_CLICK, 0, 0);
  }
  if (g_uvCurableRibbon) {
    TRACE_INFO("print mode: the printer has a UV-curable ribbon");
    SetText(dialog, kStandardResolutionRadio, kStandard300x600String);
    EnableWindow(best, FALSE);
  }
  // Runs after the UV-curable step, so with both flags set the 600x600 text is the one that
  // remains.
  if (g_printer600Dpi) {
    SetText(dialog, kStandardResolutionRadio, kStandard600x600String);
    Show(best, false);
  }
  HWND rewrite = Item(dialog, kRewriteCardCheck), icon = Item(dialog, kRewriteCardIcon);
  if (!rewrite || !icon) return kMissingItem;
  if (rewritable) {
    HWND notice = Item(dialog, kRewriteCardNotice);
    if (!notice) return kMissingItem;
    EnableWindow(rewrite, TRUE);
    SetText(dialog, kRewriteCardNotice, kRewriteNoticeString);
    Show(notice, true);
    auto* loaded =
        static_cast<HICON>(LoadImageW(GetPluginModule(), MAKEINTRESOURCEW(kRewriteIcon), IMAGE_ICON, 24, 24, 0));
    // A failed load does not stop the set-up: the picture is given a null image and the notice is
    // still shown.
    if (!loaded) TRACE_WARNING("print mode: icon %u does not load (%u)", kRewriteIcon, GetLastError());
    // The picture's image before is the one this page loaded last (on an earlier dialog too).
    HICON before = _rewriteIcon;
    _rewriteIcon = loaded;
    SendMessageW(icon, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(loaded));
    // Destroyed only after the control has been given the new image, so the control is not left
    // drawing a dead handle.
    if (before) DestroyIcon(before);
    Show(icon, true);
  } else {
    EnableWindow(rewrite, FALSE);
    Show(icon, false);
  }
  return ShowCustomResolution(dialog, highResolution);
}
