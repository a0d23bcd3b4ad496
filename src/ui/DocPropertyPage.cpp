/*
 * Connects a property sheet page to the control objects that run its items. The owner first gives
 * the page its driver UI, parameters and properties; AddPage hands these to each control and adds
 * the page to the sheet with DialogProc as its procedure. On WM_INITDIALOG the page is bound to
 * its window through a window property, and from then on DialogProc finds it there and passes
 * commands, spin steps, activation and apply to the page and its controls. Results of handlers are
 * traced and not returned to the sheet.
 */
#include "ui/DocPropertyPage.h"

#include "ui/ModuleState.h"
#include "ui/StatusPropertyPage.h"

namespace {

CDocPropertyPage* PageOf(HWND dialog) {
  return static_cast<CDocPropertyPage*>(GetPropW(dialog, MAKEINTATOM(kPagePropertyAtom)));
}

void TraceFailure(const char* what, HRESULT hr) {
  if (FAILED(hr)) TRACE_ERROR("property page: %s failed: 0x%08X", what, static_cast<unsigned>(hr));
}

}  // namespace

CDocPropertyPage::~CDocPropertyPage() {
  // The controls were given the driver UI, so they are destroyed while the page still holds its
  // reference; left to the member's own destruction they would go after the Release.
  _controls.clear();
  if (_driverUI) _driverUI->Release();
}

CUiControl* CDocPropertyPage::Control(DWORD controlId) const {
  auto it = _controls.find(controlId);
  return it == _controls.end() ? nullptr : it->second.get();
}

HRESULT CDocPropertyPage::AddControl(DWORD controlId, CUiControl* control) {
  if (!control) return E_POINTER;
  // The page owns the control from here on, and one registered before under the same id is
  // deleted.
  _controls[controlId].reset(control);
  return S_OK;
}

HRESULT CDocPropertyPage::SetDriverUI(IPrintOemDriverUI* driverUI) {
  if (!driverUI) return E_POINTER;
  // The new reference is taken before the old one is dropped, so setting the same object again
  // cannot destroy it in between.
  driverUI->AddRef();
  if (_driverUI) _driverUI->Release();
  _driverUI = driverUI;
  return S_OK;
}

HRESULT CDocPropertyPage::SetOemCuiParam(OEMCUIPPARAM* param) {
  if (!param) return E_POINTER;
  // Only the pointer is kept, here and in SetUiProperties: the caller must keep both objects alive
  // as long as the page uses them.
  _param = param;
  return S_OK;
}

HRESULT CDocPropertyPage::SetUiProperties(CUiProperties* properties) {
  if (!properties) return E_POINTER;
  _properties = properties;
  return S_OK;
}

HRESULT CDocPropertyPage::AddPage(PROPSHEETUI_INFO* info) {
  if (!info) return E_POINTER;
  // The three setters have to come before AddPage.
  if (!_driverUI || !_param || !_properties) return E_PENDING;
  for (auto& [id, control] : _controls) {
    CUiControl* c = control.get();
    HRESULT hr = CallControl("SetDriverUI", [&] { return c->SetDriverUI(_driverUI); });
    if (SUCCEEDED(hr)) hr = CallControl("SetUiProperties", [&] { return c->SetUiProperties(_properties); });
    if (SUCCEEDED(hr)) hr = CallControl("SetOemCuiParam", [&] { return c->SetOemCuiParam(_param); });
    // The first control that fails ends the call before the sheet has heard of the page.
    if (FAILED(hr)) return hr;
  }
  WORD templateId = 0, titleId = 0;
  HRESULT hr = GetTemplate(&templateId, &titleId);
  if (FAILED(hr)) return hr;
  // The sheet's function is checked before it is called: a null one would crash the sheet.
  if (!info->pfnComPropSheet) return E_POINTER;
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof(PROPSHEETPAGEW);
  page.dwFlags = PSP_USETITLE;
  page.hInstance = GetUiResourceModule();
  page.pszTemplate = MAKEINTRESOURCEW(templateId);
  page.pszTitle = MAKEINTRESOURCEW(titleId);
  page.pfnDlgProc = DialogProc;
  // WM_INITDIALOG gets this page description, which is how the static DialogProc finds its object.
  page.lParam = reinterpret_cast<LPARAM>(this);
  info->Result = static_cast<ULONG_PTR>(
      info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0));
  _pfnComPropSheet = info->pfnComPropSheet;
  _pageHandle = reinterpret_cast<HPROPSHEETPAGE>(info->Result);
  if (!_pageHandle) return E_HANDLE;
  _comPropSheet = info->hComPropSheet;
  if (!_comPropSheet) return E_HANDLE;
  return S_OK;
}

// A control that cannot show its value is traced with its id and keyword, and the controls after
// it still get their turn.
HRESULT CDocPropertyPage::OnSetActive(HWND dialog) {
  HRESULT result = S_OK;
  for (auto& [id, control] : _controls) {
    CUiControl* c = control.get();
    result = CallControl("OnSetActive", [&] { return c->OnSetActive(dialog); });
    if (FAILED(result))
      TRACE_WARNING("control %u (%s) could not show its value: 0x%08X", id, c->Keyword(),
                    static_cast<unsigned>(result));
  }
  return result;
}

HRESULT CDocPropertyPage::OnApply(HWND) { return S_OK; }

HRESULT CDocPropertyPage::DispatchCommand(HWND dialog, WORD controlId, WORD code) {
  CUiControl* control = Control(controlId);
  if (!control) return E_POINTER;
  return CallControl("OnCommand", [&] { return control->OnCommand(dialog, code); });
}

INT_PTR CDocPropertyPage::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const auto* description = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* page = description ? reinterpret_cast<CDocPropertyPage*>(description->lParam) : nullptr;
    if (!page) {
      TraceFailure("WM_INITDIALOG without a page", E_FAIL);
      return TRUE;
    }
    if (!SetPropW(dialog, MAKEINTATOM(kPagePropertyAtom), page)) {
      TraceFailure("binding the page to its window", E_FAIL);
      return TRUE;
    }
    // The first control that fails ends the loop, so those after it are not initialised. The
    // dialog opens all the same, and TRUE lets the system set the focus.
    for (auto& [id, control] : page->_controls) {
      CUiControl* c = control.get();
      const HRESULT hr = CallControl("OnInitDialog", [&] { return c->OnInitDialog(dialog); });
      if (FAILED(hr)) {
        TraceFailure("OnInitDialog", hr);
        break;
      }
    }
    return TRUE;
  }
  // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find no page and get the default
  // handling; only commands and notifications are worth a trace here.
  CDocPropertyPage* page = PageOf(dialog);
  if (!page) {
    if (message == WM_COMMAND || message == WM_NOTIFY) TraceFailure("a message for a window without a page", E_FAIL);
    return FALSE;
  }
  switch (message) {
    case WM_COMMAND: {
      const WORD code = HIWORD(wParam);
      // Other codes, such as EN_KILLFOCUS, stop here and so do not reach the controls.
      if (code != BN_CLICKED && code != CBN_SELCHANGE && code != EN_CHANGE) return TRUE;
      TraceFailure("WM_COMMAND", page->DispatchCommand(dialog, LOWORD(wParam), code));
      return FALSE;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (!header) return FALSE;
      switch (header->code) {
        case UDN_DELTAPOS: {
          CUiControl* control = page->Control(static_cast<DWORD>(header->idFrom));
          const HRESULT hr =
              control ? CallControl("OnNotify", [&] { return control->OnNotify(dialog, header); }) : E_POINTER;
          TraceFailure("UDN_DELTAPOS", hr);
          return FALSE;
        }
        case PSN_SETACTIVE: TraceFailure("PSN_SETACTIVE", page->OnSetActive(dialog)); return FALSE;
        case PSN_KILLACTIVE: return FALSE;
        case PSN_APPLY: {
          if (!page->_pfnComPropSheet) {
            TraceFailure("PSN_APPLY without the sheet's function", E_FAIL);
            return TRUE;
          }
          // For a notification the sheet reads the answer from DWLP_MSGRESULT, and the procedure
          // returns TRUE to make it count. It is set before OnApply runs, whose failure is only
          // traced.
          SetWindowLongPtrW(dialog, DWLP_MSGRESULT, PSNRET_NOERROR);
          // The notification's own command dispatch; only a control that handles it marks the
          // page unchanged and reports the result.
          const WORD code = HIWORD(wParam);
          // BN_CLICKED is 0, so a wParam with an empty high word passes this test; whether a
          // control is registered under the low word then decides.
          const bool routed = code == BN_CLICKED || code == CBN_SELCHANGE || code == EN_CHANGE;
          if (routed && page->Control(LOWORD(wParam)) &&
              SUCCEEDED(page->DispatchCommand(dialog, LOWORD(wParam), code))) {
            SendMessageW(GetParent(dialog), PSM_UNCHANGED, reinterpret_cast<WPARAM>(dialog), 0);
            page->_pfnComPropSheet(page->_comPropSheet, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(page->_pageHandle),
                                   CPSUI_OK);
          }
          TraceFailure("OnApply", page->OnApply(dialog));
          return TRUE;
        }
      }
      return FALSE;
    }
    case WM_DESTROY: ReleaseDialogIcons(dialog); return FALSE;
    // The binding goes with WM_NCDESTROY, the window's last message, so messages sent during the
    // destruction still find the page.
    case WM_NCDESTROY: RemovePropW(dialog, MAKEINTATOM(kPagePropertyAtom)); return FALSE;
  }
  return FALSE;
}

HRESULT CDocumentSettingsPage::OnSetActive(HWND dialog) {
  // Stored before the controls run, so code they call on the page already has the dialog.
  _dialog = dialog;
  return CDocPropertyPage::OnSetActive(dialog);
}

HRESULT CDocumentSettingsPage::RestoreDefaults() { return S_OK; }

// E_PENDING as long as the button has no page to restore.
HRESULT CRestoreDefaultsButton::OnClicked(HWND) { return _page ? _page->RestoreDefaults() : E_PENDING; }
