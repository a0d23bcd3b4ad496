// The print mode page: the print resolution (always standard, always the best possible, or a
// custom colour and monochrome resolution) and whether cards are printed as rewritable cards.
// Which choices it offers follows what the printer reports when its dialog is made.
#pragma once

#include "ui/DocPropertyPage.h"

inline constexpr WORD kPrintModeTemplate = 181;
inline constexpr WORD kPrintModeTitle = 175;
// What a document page's set-up answers when its template lacks an item it needs.
inline constexpr HRESULT kMissingItem = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);

enum PrintModeControlId : int {
  kStandardResolutionRadio = 1176,
  kBestResolutionRadio = 1177,
  kCustomResolutionRadio = 1178,
  kCustomColorCombo = 1179,
  kCustomMonochromeCombo = 1180,
  kCustomColorLabel = 1181,
  kCustomMonochromeLabel = 1182,
  kPrintModeInitButton = 1183,
  kRewriteCardCheck = 1228,
  kRewriteCardIcon = 1224,
  kRewriteCardNotice = 251,
};

// The printer facts the page's lists and set-up follow, shared by every print mode page of the
// process: false until a query succeeds, kept when a later one fails.
struct PrintModePrinterFlags {
  bool printer600Dpi = false;
  bool uvCurableRibbon = false;
};
PrintModePrinterFlags CurrentPrintModePrinterFlags();

class CPrintModePage : public CDocumentSettingsPage {
 public:
  CPrintModePage();
  // Destroys the rewritable-card icon it showed last.
  ~CPrintModePage() override;

  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;

  // True when "Print using rewritable cards" holds 1 in the class driver's items.
  bool RewriteCardChosen() const;

  // The set-up after the lists: what the printer offers enables, hides and renames the choices.
  // E_HANDLE (0x80070006) when the dialog lacks an item it needs.
  HRESULT SetUpControls(HWND dialog, bool highResolution, bool rewritable);
  // Shows or hides the custom resolution combo boxes and their labels (the colour combo stays
  // disabled with a UV-curable ribbon).
  HRESULT ShowCustomResolution(HWND dialog, bool show);

 private:
  CUiCheckBox* _rewrite = nullptr;
  HICON _rewriteIcon = nullptr;
};
