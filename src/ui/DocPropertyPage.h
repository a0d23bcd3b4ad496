// The base of every property page of the plug-in: it adds the page to the class driver's common
// property sheet, owns the page's controls and routes the page dialog's messages to them.
#pragma once

#include <map>
#include <memory>

#include "ui/compstui.h"
#include "ui/uictrl.h"

// The window property (an integer atom) that binds a page dialog to its page object.
inline constexpr WORD kPagePropertyAtom = 1000;

class CDocPropertyPage {
 public:
  CDocPropertyPage() = default;
  virtual ~CDocPropertyPage();
  CDocPropertyPage(const CDocPropertyPage&) = delete;
  CDocPropertyPage& operator=(const CDocPropertyPage&) = delete;

  // The page's dialog template and title string in the UI resource module.
  virtual HRESULT GetTemplate(WORD* templateId, WORD* titleId) = 0;
  // Adds the page to the sheet: binds the controls, fills the page description and calls the
  // sheet's function.
  virtual HRESULT AddPage(PROPSHEETUI_INFO* info);
  virtual HRESULT SetDriverUI(IPrintOemDriverUI* driverUI);
  virtual HRESULT SetOemCuiParam(OEMCUIPPARAM* param);
  virtual HRESULT SetUiProperties(CUiProperties* properties);
  // Every control's activation in ascending id order; the last control's result.
  virtual HRESULT OnSetActive(HWND dialog);
  // The page's own step after the notification's dispatch on PSN_APPLY; nothing here.
  virtual HRESULT OnApply(HWND dialog);

  // Registers the control under its id, replacing (and deleting) an earlier one. E_POINTER for
  // null.
  HRESULT AddControl(DWORD controlId, CUiControl* control);

  // The dialog procedure of every page.
  static INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

  HPROPSHEETPAGE PageHandle() const { return _pageHandle; }
  CUiControl* Control(DWORD controlId) const;

 protected:
  // Registers a control made by `make` (which may throw); a failure deletes the controls so far
  // and throws CXDException (E_OUTOFMEMORY when the control could not be made).
  template <class Make>
  void Register(DWORD controlId, Make make);
  // WM_COMMAND's dispatch to the control under the id; E_POINTER when there is none.
  HRESULT DispatchCommand(HWND dialog, WORD controlId, WORD code);

  OEMCUIPPARAM* _param = nullptr;
  std::map<DWORD, std::unique_ptr<CUiControl>> _controls;
  IPrintOemDriverUI* _driverUI = nullptr;
  HPROPSHEETPAGE _pageHandle = nullptr;
  HANDLE _comPropSheet = nullptr;
  PFNCOMPROPSHEET _pfnComPropSheet = nullptr;
  CUiProperties* _properties = nullptr;
};

// The base of the document pages that edit settings: it keeps the page's dialog on every
// activation and can restore the page's defaults.
class CDocumentSettingsPage : public CDocPropertyPage {
 public:
  HRESULT OnSetActive(HWND dialog) override;
  virtual HRESULT RestoreDefaults();

 protected:
  HWND _dialog = nullptr;
};

// A "Restore Defaults" button: its click restores its page's defaults.
class CRestoreDefaultsButton : public CUiPushButton {
 public:
  CRestoreDefaultsButton(const char* keyword, DWORD controlId, CDocumentSettingsPage* page)
      : CUiPushButton(keyword, controlId), _page(page) {}
  HRESULT OnClicked(HWND dialog) override;

 private:
  CDocumentSettingsPage* _page;
};

// A control's call with every exception turned into E_FAIL (traced).
template <class Call>
HRESULT CallControl(const char* what, Call call);

#include "ui/DocPropertyPage.inl"
