/*
 * Runs the page that edits five colour values and previews them on a sample card. The constructor
 * registers an edit and a spin for each entry of kColorAdjustmentControls, then the restore
 * button. A changed text reaches ColorEdit::OnChanged, which has the base class handle it and then
 * calls UpdatePreview; that reads the five edits, makes a bitmap and hands it to ShowPicture. The
 * restore button only sets texts and leaves the rest to that same path.
 */
#include "ui/ColorAdjustmentPropertyPage.h"

#include "common/coloradjustment/ColorAdjustmentImage.h"
#include "trace/Trace.h"
#include "ui/ModuleState.h"

namespace {

// One preview update at a time: the edits it reads and the restore button's texts set off
// change notifications that would start it again.
bool g_previewRunning = false;

// The edit's text as a number, leading digits only ("12x" is 12, "x" is 0); -1 when it cannot be
// read.
LONG EditValue(HWND dialog, DWORD id) {
  if (!GetDlgItem(dialog, static_cast<int>(id))) return -1;
  // Room for seven characters and the terminator, so the number stays below ten million and cannot
  // overflow a LONG.
  WCHAR text[8] = {};
  GetDlgItemTextW(dialog, static_cast<int>(id), text, 8);
  const WCHAR* p = text;
  while (*p == u' ') ++p;
  const bool negative = *p == u'-';
  if (*p == u'-' || *p == u'+') ++p;
  LONG value = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) value = value * 10 + (*p - u'0');
  return negative ? -value : value;
}

HBITMAP LoadSampleCard() {
  // Without LR_SHARED each call makes a new bitmap, which the caller must delete or give to
  // ShowPicture.
  auto bitmap = static_cast<HBITMAP>(
      LoadImageW(GetPluginModule(), MAKEINTRESOURCEW(kColorAdjustmentPreviewBitmap), IMAGE_BITMAP, 0, 0, 0));
  if (!bitmap) TRACE_WARNING("colour adjustment: the sample card does not load (%u)", GetLastError());
  return bitmap;
}

class ColorEdit : public CUiNumberEdit {
 public:
  ColorEdit(const ColorAdjustmentControl& c, CColorAdjustmentPropertyPage* page)
      : CUiNumberEdit(c.feature, -10, 10, c.edit, c.spin), _page(page) {}
  HRESULT OnChanged(HWND dialog) override {
    if (g_previewRunning) return S_FALSE;
    const HRESULT hr = CUiNumberEdit::OnChanged(dialog);
    _page->UpdatePreview(dialog);
    SetFocus(GetDlgItem(dialog, static_cast<int>(_firstId)));
    if (FAILED(hr)) TRACE_WARNING("colour adjustment: %s: 0x%08X", _keyword, static_cast<unsigned>(hr));
    return hr;
  }

 private:
  CColorAdjustmentPropertyPage* _page;
};

class ColorRestoreButton : public CUiPushButton {
 public:
  ColorRestoreButton() : CUiPushButton("RestoreDefaultBtn", kColorRestoreButton) {}
  HRESULT OnClicked(HWND dialog) override {
    for (const auto& c : kColorAdjustmentControls) {
      // A missing edit ends the loop: the edits before it in the table already read 0, those after
      // it keep their text.
      if (!SetDlgItemTextW(dialog, static_cast<int>(c.edit), u"0")) {
        TRACE_WARNING("colour adjustment: edit %u is missing", c.edit);
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
      }
    }
    return S_OK;
  }
};

}  // namespace

CColorAdjustmentPropertyPage::CColorAdjustmentPropertyPage() {
  for (const auto& c : kColorAdjustmentControls) {
    Register(c.edit, [&] { return new ColorEdit(c, this); });
    // The spin is built on the edit's object, so the edit has to be registered first.
    Register(c.spin, [&] { return new CUiSpinEdit(*static_cast<CUiNumberEdit*>(Control(c.edit))); });
  }
  Register(kColorRestoreButton, [] { return new ColorRestoreButton(); });
}

CColorAdjustmentPropertyPage::~CColorAdjustmentPropertyPage() {
  // The pictures do not own their bitmaps: the last ones shown go with the page, whether or not
  // its dialog still exists.
  for (HBITMAP bitmap : {_original, _adjusted})
    if (bitmap) DeleteObject(bitmap);
}

HRESULT CColorAdjustmentPropertyPage::GetTemplate(WORD* templateId, WORD* titleId) {
  if (!templateId || !titleId) return E_POINTER;
  *templateId = kColorAdjustmentTemplate;
  *titleId = kColorAdjustmentTitle;
  return S_OK;
}

// Takes over the bitmap in either case: it is deleted here when the picture control is missing,
// and kept in the member otherwise.
void CColorAdjustmentPropertyPage::ShowPicture(HWND dialog, int pictureId, HBITMAP bitmap) {
  HBITMAP& shown = pictureId == kOriginalPicture ? _original : _adjusted;
  if (!GetDlgItem(dialog, pictureId)) {
    DeleteObject(bitmap);
    return;
  }
  // The control gets the new bitmap before the old one is deleted, so it is not left with a dead
  // handle.
  SendDlgItemMessageW(dialog, pictureId, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  if (shown && shown != bitmap) DeleteObject(shown);
  shown = bitmap;
}

HRESULT CColorAdjustmentPropertyPage::OnSetActive(HWND dialog) {
  _dialog = dialog;
  // The card is loaded once per picture because each member deletes its own bitmap; a shared
  // handle would be deleted twice.
  for (int picture : {kOriginalPicture, kAdjustedPicture})
    if (HBITMAP card = LoadSampleCard()) ShowPicture(dialog, picture, card);
  return CDocumentSettingsPage::OnSetActive(dialog);
}

void CColorAdjustmentPropertyPage::UpdatePreview(HWND dialog) {
  if (g_previewRunning) return;
  g_previewRunning = true;
  LONG values[5];
  for (int i = 0; i < 5; ++i) values[i] = EditValue(dialog, kColorAdjustmentControls[i].edit);
  // The table has blue before green, so index 3 is blue and index 4 green.
  const LONG brightness = values[0], contrast = values[1], red = values[2], blue = values[3], green = values[4];
  HBITMAP picture = nullptr;
  if (brightness == 0 && contrast == 0 && red == 0 && green == 0 && blue == 0) {
    picture = LoadSampleCard();
  } else {
    ColorAdjustmentImage image;
    if (image.LoadPreviewBitmap()) {
      // Brightness 2 and red 1 add 9 to red and 6 to green and blue; contrast -10 gives 80
      // percent.
      image.AdjustRgb((brightness + red) * 3, (brightness + green) * 3, (brightness + blue) * 3);
      image.AdjustContrast(contrast * 2 + 100);
      picture = image.CopyPreviewBitmap();
    }
    if (!picture) TRACE_WARNING("colour adjustment: the adjusted picture cannot be made");
  }
  if (picture) ShowPicture(dialog, kAdjustedPicture, picture);
  // A return added above this line must clear the flag too, or no later update would run.
  g_previewRunning = false;
}
