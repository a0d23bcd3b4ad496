/*
 * Fills the About page from the version block of the loaded plug-in, and lets the user pick the
 * language that is kept in the printer settings file. The About texts are gathered in the
 * constructor and written when the dialog is initialised. On the language page the list is filled
 * at the first Refresh, a choice only marks the sheet as changed, and OnApply stores the selected
 * position as a code. Reading and writing both depend on list positions matching LanguageCodeList.
 */
#include "ui/AboutPage.h"

#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "common/files/FileVersionInfo.h"
#include "win32/CodePage.h"
#include "win32/Module.h"

namespace {

constexpr char16_t kSection[] = u"Global";
constexpr char16_t kKey[] = u"Locale";
constexpr UINT kStringRestart = 232;

std::u16string AnsiToWide(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. The length is passed explicitly, so no terminator is counted and
  // the string gets exactly the converted characters; a failed conversion gives an empty text.
  const int length = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// The language list: a choice tells the sheet and shows that a restart is needed; the choice is
// stored when the sheet applies its changes.
class CLanguageComboBox : public CUiComboBox {
 public:
  explicit CLanguageComboBox(CLanguagePage* page) : CUiComboBox("LanguageComboBox", kLanguageList), _page(page) {}
  HRESULT OnSetActive(HWND) override { return S_OK; }
  HRESULT OnInitDialog(HWND) override { return S_OK; }
  HRESULT OnSelChange(HWND dialog) override {
    // Marks this page as changed in the property sheet, which enables its Apply button. Nothing is
    // written to the settings file here.
    SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
    _page->SetItemText(kLanguageNotice, LoadPageString(kStringRestart));
    return S_OK;
  }

 private:
  CLanguagePage* _page;
};

}  // namespace

int ReadLanguageSelection() {
  std::u16string value = u"ENU";
  ReadIniString(GetPrinterSettingsFilePath(), kSection, kKey, value);
  // The preset above covers a missing setting; this line covers one that is present but empty.
  // Both end at position 5.
  if (value.empty()) value = u"ENU";
  for (int i = 0; i < 16; ++i)
    if (value == LanguageCodeList[i]) return i;
  return 0;
}

void WriteLanguageSelection(int position) {
  // A list without a selection reports CB_ERR, which is -1, so OnApply then leaves the stored
  // language as it was.
  if (position < 0 || position > 15) return;
  WriteIniString(GetPrinterSettingsFilePath(), kSection, kKey, LanguageCodeList[position]);
}

std::string AboutProductLine(const std::string& name, const std::string& version, const std::string& comment) {
  std::string line = name + " " + version;
  if (!comment.empty()) line += " - " + comment;
  return line;
}

HRESULT CAboutText::OnInitDialog(HWND dialog) {
  HWND item = GetDlgItem(dialog, static_cast<int>(ControlId()));
  if (!item) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  return SetWindowTextW(item, _text.c_str()) ? S_OK : E_INVALIDARG;
}

CAboutPage::CAboutPage() {
  // The module is only looked up, not loaded, so there is no reference to free. The plug-in must
  // already be loaded when the page is built, or the page gets neither text.
  HMODULE module = GetModuleHandleW(u"vlq07UI.dll");
  if (!module) {
    TRACE_ERROR("about page: vlq07UI.dll is not loaded (%u)", GetLastError());
    return;
  }
  char path[260] = {};
  if (GetModuleFileNameA(module, path, sizeof path) == 0) {
    TRACE_ERROR("about page: no file name for the module (%u)", GetLastError());
    return;
  }
  CFileVersionInfo version;
  if (!version.Load(path)) {
    TRACE_ERROR("about page: no version block in %s", path);
    return;
  }
  try {
    const std::string line = AboutProductLine(version.QueryString("ProductName"), version.QueryString("ProductVersion"),
                                              version.QueryString("Comments"));
    try {
      if (FAILED(AddControl(kAboutProductLine, new CAboutText(kAboutProductLine, AnsiToWide(line)))))
        TRACE_ERROR("about page: the product line is left out");
    } catch (const std::bad_alloc&) {
      TRACE_ERROR("about page: the product line is left out (no memory)");
    }
    const std::u16string copyright = AnsiToWide(version.QueryString("LegalCopyright"));
    Register(kAboutCopyright, [&] { return new CAboutText(kAboutCopyright, copyright); });
  } catch (const CXDException& e) {
    TRACE_ERROR("about page: 0x%08X", static_cast<unsigned>(e.Hr()));
    // Unlike the early returns above, this error reaches the caller, and the controls added so far
    // are dropped first.
    _controls.clear();
    throw;
  }
}

HRESULT CAboutPage::GetTemplate(WORD* templateId, WORD* titleId) {
  if (!templateId || !titleId) return E_POINTER;
  *templateId = kAboutTemplate;
  *titleId = kAboutTitle;
  return S_OK;
}

CLanguagePage::CLanguagePage(HANDLE printer, std::u16string printerName)
    : CStatusPropertyPage(printer, std::move(printerName)) {
  Register(kLanguageList, [this] { return new CLanguageComboBox(this); });
  Register(kUpdateButtonId, [this] { return new CUpdateButton(this); });
}

HRESULT CLanguagePage::GetTemplate(WORD* templateId, WORD* titleId) {
  if (!templateId || !titleId) return E_POINTER;
  *templateId = kLanguageTemplate;
  *titleId = kLanguageTitle;
  return S_OK;
}

// Fills the list once only. A later activation returns at the first test, so a choice that is not
// yet applied survives switching to another page and back.
HRESULT CLanguagePage::Refresh() {
  if (!_notFilled) return S_OK;
  FillLanguageList();
  SendDlgItemMessageW(_window, kLanguageList, CB_SETCURSEL, static_cast<WPARAM>(ReadLanguageSelection()), 0);
  HWND update = GetDlgItem(_window, kUpdateButtonId);
  EnableWindow(update, FALSE);
  HideItem(kUpdateButtonId);
  _notFilled = false;
  return S_OK;
}

HRESULT CLanguagePage::OnApply(HWND dialog) {
  // Only a page that was shown holds a list to store.
  if (_notFilled) return S_OK;
  WriteLanguageSelection(static_cast<int>(SendDlgItemMessageW(dialog, kLanguageList, CB_GETCURSEL, 0, 0)));
  return S_OK;
}

void CLanguagePage::FillLanguageList() {
  HWND list = GetDlgItem(_window, kLanguageList);
  // Emptied first, because a second call would otherwise append another 16 entries and break the
  // match with the code list.
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  // Every position is kept, an empty one for a string that does not load, so list positions
  // and the code list stay equal.
  for (UINT id : {134u, 114u, 115u, 116u, 117u, 118u, 119u, 120u, 121u, 122u, 123u, 124u, 125u, 126u, 127u, 128u}) {
    // The order of the ids is the order of LanguageCodeList: 134 is position 0, 114 is position 1,
    // and 118 lands at position 5, where the code is ENU.
    const std::u16string text = LoadPageString(id);
    const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (at == CB_ERR || at == CB_ERRSPACE) TRACE_WARNING("language page: the list refused string %u", id);
  }
}
