// The print-area pages: per card side, where the card is printed, where printing and topcoat are
// blocked, whether the user's own topcoat or erase bitmaps are used (retransfer printers have
// their own page of blocking areas and retransfer passes), and how the laminator treats the card.
// Every choice is a class driver item; the controls below bind the dialog to them and the pages
// keep the previews and the controls' states in step.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ui/DocPropertyPage.h"

class CPrintModePage;

inline constexpr WORD kPrintAreaTitle = 133;
inline constexpr WORD kPrintAreaTemplate = 137;
inline constexpr WORD kRetransferPrintAreaTemplate = 338;
inline constexpr WORD kLaminationTemplate = 189;
inline constexpr WORD kLaminationTitle = 241;

// Preview icons of the plug-in.
inline constexpr WORD kStripeAreaIcon = 168;
inline constexpr WORD kSmartCardAreaIcon = 174;
inline constexpr WORD kEntireSideIcon = 178;
inline constexpr WORD kCustomBitmapIcon = 187;

// The icon slots the pages of a process share; a preview item shows the icon of its slot.
enum class AreaIconSlot { kFrontArea, kBackArea, kFrontTopcoatArea, kBackTopcoatArea, kErase };

// The icon of a position of the topcoat or print-blocking area list: the smart card (1) or a
// magnetic stripe (0, 2, 3).
WORD AreaIcon(LONG position);

// Shows the preview item when the reference control is enabled (with the icon loaded into the
// slot) and hides it otherwise; the icon the slot held before is destroyed. E_HANDLE when the
// reference control or the preview item is missing.
HRESULT SetAreaPreviewIcon(HWND dialog, AreaIconSlot slot, int previewId, int referenceId, WORD iconId);

// A ribbon whose topcoat can go on text and graphics only: KT, MT, GTKT and STKT.
bool TextAndGraphicsRibbon(DWORD ribbonTypeCode);

// --- The bound controls of the pages, each with the page's hook ---

// A radio button whose hook runs before the choice is written.
class CHookedRadioButton : public CUiRadioButton {
 public:
  using Hook = std::function<HRESULT(HWND)>;
  CHookedRadioButton(const char* keyword, DWORD id, LONG option, Hook hook)
      : CUiRadioButton(keyword, id, option), _hook(std::move(hook)) {}
  HRESULT OnClicked(HWND dialog) override;

 private:
  Hook _hook;
};

// A combo box of module strings in a fixed order; the hook follows the selection.
class CListComboBox : public CUiComboBox {
 public:
  using Hook = std::function<HRESULT(HWND, LONG)>;
  CListComboBox(const char* keyword, DWORD id, std::vector<UINT> strings, Hook hook = {})
      : CUiComboBox(keyword, id), _strings(std::move(strings)), _hook(std::move(hook)) {}
  HRESULT OnInitDialog(HWND dialog) override;
  HRESULT OnSelectionChanged(HWND dialog, LONG index) override;

 private:
  std::vector<UINT> _strings;
  Hook _hook;
};

// A check box whose hook follows its state; Clear writes 0 into the item when it holds another
// value (the sheet is told), unchecking the box.
class CHookedCheckBox : public CUiCheckBox {
 public:
  using Hook = std::function<HRESULT(HWND, LONG)>;
  CHookedCheckBox(const char* keyword, DWORD id, Hook hook = {}) : CUiCheckBox(keyword, id), _hook(std::move(hook)) {}
  HRESULT OnCheckChanged(HWND dialog, LONG state) override;
  HRESULT Clear(HWND dialog);

 private:
  Hook _hook;
};

// The topcoat and print-blocking page of direct-to-card printers.
class CPrintAreaPage : public CDocumentSettingsPage {
 public:
  // printMode: the sheet's print mode page, or null. rewritable: the printer has rewritable
  // cards enabled. textAndGraphics: its ribbon can topcoat text and graphics only. The bitmap
  // folder is looked at here, once.
  CPrintAreaPage(CPrintModePage* printMode, std::u16string printerName, bool rewritable, bool textAndGraphics);

  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;
  HRESULT OnSetActive(HWND dialog) override;
  HRESULT RestoreDefaults() override;

 private:
  struct Side {
    int entireRadio, blockRadio, combo, customCheck, printPreview, topcoatPreview;
    AreaIconSlot printSlot, topcoatSlot;
  };
  HRESULT EntireSideChosen(HWND dialog, const Side& side);
  HRESULT BlockChosen(HWND dialog, const Side& side);
  HRESULT AreaChanged(HWND dialog, const Side& side, LONG position);
  HRESULT CustomChanged(HWND dialog, const Side& side, LONG state);
  void RegisterSide(const Side& side, const char* printAndTopcoat, const char* exception, const char* custom,
                    bool customFiles);

  CPrintModePage* _printMode;
  std::u16string _printerName;
  bool _rewritable;
  bool _textAndGraphics;
};
