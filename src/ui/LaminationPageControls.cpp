/*
 * Creates the debow box and one lamination list for each station, both lists offering the same
 * choices. If station 2 is missing, its list skips the base class's initialisation and activation
 * and shows a single fixed text instead. The station flag is settled when the page is constructed.
 */
#include "ui/LaminationPageControls.h"

#include "trace/Trace.h"

namespace {

enum : int { kDebowCheck = 1219, kStation1Combo = 1217, kStation2Combo = 1218 };

constexpr UINT kNotInstalledString = 167;

// Station 2's list; without the station only "Not installed", selected and disabled.
class Station2Combo : public CListComboBox {
 public:
  Station2Combo(std::vector<UINT> list, bool installed)
      : CListComboBox("JobLamination2Options", kStation2Combo, std::move(list)), _installed(installed) {}
  HRESULT OnInitDialog(HWND dialog) override {
    if (_installed) return CListComboBox::OnInitDialog(dialog);
    // The base class has not filled the list, so this text becomes entry 0, the one
    // ShowNotInstalled selects.
    const HRESULT hr = AddString(dialog, kNotInstalledString);
    if (FAILED(hr)) return hr;
    ShowNotInstalled(dialog);
    return S_OK;
  }
  // Selects and disables again on each activation but adds no text, since a second AddString would
  // duplicate the entry.
  HRESULT OnSetActive(HWND dialog) override {
    if (_installed) return CListComboBox::OnSetActive(dialog);
    ShowNotInstalled(dialog);
    return S_OK;
  }

 private:
  static void ShowNotInstalled(HWND dialog) {
    SendDlgItemMessageW(dialog, kStation2Combo, CB_SETCURSEL, 0, 0);
    EnableWindow(GetDlgItem(dialog, kStation2Combo), FALSE);
  }
  bool _installed;
};

}  // namespace

CLaminationPage::CLaminationPage(bool station2) {
  const std::vector<UINT> lamination = {240, 233, 234, 235, 236};
  Register(kDebowCheck, [] { return new CHookedCheckBox("JobDebowCard", kDebowCheck); });
  Register(kStation1Combo, [&] { return new CListComboBox("JobLamination1Options", kStation1Combo, lamination); });
  Register(kStation2Combo, [&] { return new Station2Combo(lamination, station2); });
}

HRESULT CLaminationPage::GetTemplate(WORD* templateId, WORD* titleId) {
  if (!templateId || !titleId) {
    TRACE_ERROR("lamination: GetTemplate without an output");
    return E_POINTER;
  }
  *templateId = kLaminationTemplate;
  *titleId = kLaminationTitle;
  return S_OK;
}
