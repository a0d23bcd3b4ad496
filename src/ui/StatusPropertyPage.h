// The base of the device pages that show what the printer reports (status, hoppers, supplies,
// language): it knows the sheet's printer, asks the printer again on every activation and offers
// the operations with which the pages show texts and status icons.
#pragma once

#include <string>

#include "ui/DocPropertyPage.h"

// Status icons of the plug-in's own module (24 x 24).
inline constexpr int kIconSupplyNormal = 156;
inline constexpr int kIconSupplyLow = 157;
inline constexpr int kIconSupplyUnknown = 158;
inline constexpr int kIconPrinterBusy = 160;
inline constexpr int kIconPrinterInitialising = 170;
inline constexpr int kIconPrinterPaused = 171;
inline constexpr int kIconPrinterReady = 172;
inline constexpr int kIconPrinterUnavailable = 175;
inline constexpr int kIconPrinterWarning = 185;

// Texts the device pages share.
inline constexpr UINT kStringPrinterPooling = 176;
inline constexpr UINT kStringPrinterUnavailable = 206;

// The string of the UI resource module; empty (traced) when it does not load.
std::u16string LoadPageString(UINT stringId);
// String 165 ("Information not available - ") followed by the string.
std::u16string NotAvailableText(UINT reasonId);

// Shows the dialog's item and sets its text, or the icon of the plug-in's module on it (deleting
// the icon it held; an icon that does not load leaves the item as it was). An item not in the
// dialog is traced and skipped.
void ShowDialogText(HWND dialog, int item, const std::u16string& text);
void ShowDialogIcon(HWND dialog, int item, int icon);
// Destroys the icons ShowDialogIcon left on the dialog's items (the dialog is going).
void ReleaseDialogIcons(HWND dialog);

// The wait cursor while the object lives; the previous cursor comes back at its end.
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  HCURSOR _previous;
};

class CStatusPropertyPage : public CDocPropertyPage {
 public:
  CStatusPropertyPage(HANDLE printer, std::u16string printerName)
      : _printer(printer), _printerName(std::move(printerName)) {}

  // Keeps the window, runs the controls' activation and, when that succeeds, Refresh. A
  // CXDException on the way becomes the result.
  HRESULT OnSetActive(HWND dialog) override;
  // Shows the item and sets its text; an item not in the dialog is traced and skipped.
  virtual void SetItemText(int item, const std::u16string& text);
  // Asks the printer again and shows the answer (ends with UpdateDisplay).
  virtual HRESULT Refresh() = 0;
  // Shows the data the page holds.
  virtual HRESULT UpdateDisplay() = 0;
  // Shows the item and sets the icon of the plug-in's module on it, deleting the one it held; an
  // icon that does not load leaves the item as it was.
  virtual void SetItemIcon(int item, int icon);
  virtual void HideItem(int item);
  virtual void ShowItem(int item);

  HANDLE Printer() const { return _printer; }
  const std::u16string& PrinterName() const { return _printerName; }
  HWND Window() const { return _window; }

 protected:
  // ShowWindow of the item; a missing item is traced.
  void ShowItemAs(int item, int command);
  // The controls' activation (the base's), run before Refresh.
  HRESULT ActivateControls(HWND dialog) { return CDocPropertyPage::OnSetActive(dialog); }

  HANDLE _printer;
  std::u16string _printerName;
  HWND _window = nullptr;
};

// "Ask Printer for Update" (item 1105): disables itself, shows "Requesting update from
// printer..." and refreshes its page, then enables itself again.
class CUpdateButton : public CUiPushButton {
 public:
  explicit CUpdateButton(CStatusPropertyPage* owner)
      : CUiPushButton("AskForPrinterUpdate", kUpdateButtonId), _owner(owner) {}
  HRESULT OnClicked(HWND dialog) override;

 private:
  CStatusPropertyPage* _owner;
};
