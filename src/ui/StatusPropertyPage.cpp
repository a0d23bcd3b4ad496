/*
 * Puts texts, icons and visibility on dialog items by id, and runs the activation and update
 * button that the device pages share. On activation a page keeps its window, activates its
 * controls and then calls its own Refresh, which shows the printer's answer through SetItemText
 * and SetItemIcon. These pass the kept window to free functions that work on any dialog. Loaded
 * icons are recorded in one locked table per dialog, so ReleaseDialogIcons has to run for a dialog
 * once its icons are no longer needed.
 */
#include "ui/StatusPropertyPage.h"

#include <map>
#include <mutex>

#include "ui/ModuleState.h"

namespace {

constexpr HRESULT kNoItem = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
constexpr int kIconSize = 24;

}  // namespace

std::u16string LoadPageString(UINT stringId) {
  std::u16string text;
  LoadUiString(text, GetUiResourceModule(), stringId);
  return text;
}

std::u16string NotAvailableText(UINT reasonId) {
  return LoadPageString(kLastUpdatePrefixString) + LoadPageString(reasonId);
}

CWaitCursor::CWaitCursor() : _previous(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
CWaitCursor::~CWaitCursor() { SetCursor(_previous); }

HRESULT CStatusPropertyPage::OnSetActive(HWND dialog) {
  try {
    // Set before anything else, since the item methods that Refresh uses look their controls up in
    // _window.
    _window = dialog;
    HRESULT hr = ActivateControls(dialog);
    if (SUCCEEDED(hr)) hr = Refresh();
    return hr;
  } catch (const CXDException& e) {
    TRACE_ERROR("status page: activation failed: 0x%08X", static_cast<unsigned>(e.Hr()));
    return e.Hr();
  }
}

void ShowDialogText(HWND dialog, int item, const std::u16string& text) {
  HWND control = GetDlgItem(dialog, item);
  if (!control) {
    TRACE_WARNING("status page: item %d is not in the dialog", item);
    return;
  }
  ShowWindow(control, SW_SHOW);
  SetWindowTextW(control, text.c_str());
}

namespace {

// The icons ShowDialogIcon put on each dialog's items: a static control does not destroy the
// image it shows, so they go with their dialog (ReleaseDialogIcons).
std::mutex g_iconLock;
// Dialog, then item id, then the icon now on that item: one handle per item.
std::map<HWND, std::map<int, HANDLE>> g_dialogIcons;

}  // namespace

void ReleaseDialogIcons(HWND dialog) {
  std::map<int, HANDLE> icons;
  {
    std::lock_guard lock(g_iconLock);
    auto found = g_dialogIcons.find(dialog);
    if (found == g_dialogIcons.end()) return;
    // The dialog's entries are moved out under the lock and handled after it is released, so no
    // window message is sent while the mutex is held.
    icons = std::move(found->second);
    g_dialogIcons.erase(found);
  }
  for (const auto& [item, image] : icons) {
    // The control lets go of the icon before it is destroyed; when the control is already gone,
    // the icon is still destroyed.
    if (HWND control = GetDlgItem(dialog, item)) SendMessageW(control, STM_SETIMAGE, IMAGE_ICON, 0);
    DestroyIcon(static_cast<HICON>(image));
  }
}

void ShowDialogIcon(HWND dialog, int item, int icon) {
  HWND control = GetDlgItem(dialog, item);
  if (!control) {
    TRACE_WARNING("status page: icon item %d is not in the dialog", item);
    return;
  }
  ShowWindow(control, SW_SHOW);
  // Status icons always come from the plug-in's own module, whatever language module is current.
  HANDLE image =
      LoadImageW(GetPluginModule(), MAKEINTRESOURCEW(icon), IMAGE_ICON, kIconSize, kIconSize, LR_DEFAULTCOLOR);
  if (!image) {
    TRACE_WARNING("status page: icon %d does not load (%u)", icon, GetLastError());
    return;
  }
  auto previous =
      reinterpret_cast<HICON>(SendMessageW(control, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(image)));
  if (previous && previous != image) DestroyIcon(previous);
  std::lock_guard lock(g_iconLock);
  // Overwrites the entry of the icon destroyed above, so that ReleaseDialogIcons does not destroy
  // that handle a second time.
  g_dialogIcons[dialog][item] = image;
}

void CStatusPropertyPage::SetItemText(int item, const std::u16string& text) { ShowDialogText(_window, item, text); }
void CStatusPropertyPage::SetItemIcon(int item, int icon) { ShowDialogIcon(_window, item, icon); }

void CStatusPropertyPage::ShowItemAs(int item, int command) {
  HWND control = GetDlgItem(_window, item);
  if (!control) {
    TRACE_WARNING("status page: item %d is not in the dialog", item);
    return;
  }
  ShowWindow(control, command);
}

void CStatusPropertyPage::HideItem(int item) { ShowItemAs(item, SW_HIDE); }
void CStatusPropertyPage::ShowItem(int item) { ShowItemAs(item, SW_SHOW); }

HRESULT CUpdateButton::OnClicked(HWND dialog) {
  HWND button = GetDlgItem(dialog, kUpdateButtonId);
  if (!button) {
    TRACE_ERROR("update button: item %d is not in the dialog", kUpdateButtonId);
    return kNoItem;
  }
  EnableWindow(button, FALSE);
  // Stands until Refresh writes the new last update text over it.
  _owner->SetItemText(kLastUpdateTextId, LoadPageString(kAskingPrinterString));
  const HRESULT hr = _owner->Refresh();
  if (FAILED(hr)) TRACE_WARNING("update button: the refresh failed: 0x%08X", static_cast<unsigned>(hr));
  EnableWindow(button, TRUE);
  // A failed refresh is traced, but the click itself counts as handled.
  return S_OK;
}
