// The colour-adjustment page: brightness, contrast, red, green and blue in steps from -10 to 10,
// each an edit with a spin control, a "Restore Defaults" button, and the sample card as it is
// ("Original") and as the values change it ("Adjusted").
#pragma once

#include "ui/DocPropertyPage.h"

inline constexpr WORD kColorAdjustmentTemplate = 139;
inline constexpr WORD kColorAdjustmentTitle = 137;
inline constexpr int kOriginalPicture = 1154;
inline constexpr int kAdjustedPicture = 1155;
inline constexpr int kColorRestoreButton = 1163;

struct ColorAdjustmentControl {
  const char* feature;
  DWORD edit;
  DWORD spin;
};
// In the order the page registers them: brightness, contrast, red, blue, green.
inline constexpr ColorAdjustmentControl kColorAdjustmentControls[] = {
    {"JobColorAdjustmentBrightness", 1159, 1161}, {"JobColorAdjustmentContrast", 1160, 1162},
    {"JobColorAdjustmentRed", 1165, 1166},        {"JobColorAdjustmentBlue", 1169, 1170},
    {"JobColorAdjustmentGreen", 1167, 1168},
};

class CColorAdjustmentPropertyPage : public CDocumentSettingsPage {
 public:
  CColorAdjustmentPropertyPage();
  // Deletes the pictures the page showed last.
  ~CColorAdjustmentPropertyPage() override;

  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;
  HRESULT OnSetActive(HWND dialog) override;

  // Shows the sample card with the edits' values in "Adjusted"; a picture that cannot be made
  // leaves the one shown.
  void UpdatePreview(HWND dialog);

 private:
  // Shows the bitmap in the picture and deletes the one it held.
  void ShowPicture(HWND dialog, int pictureId, HBITMAP bitmap);

  HBITMAP _original = nullptr;
  HBITMAP _adjusted = nullptr;
};
