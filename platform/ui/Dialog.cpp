// Dialogs made from the RT_DIALOG templates of a module, modeless top-level dialogs in the
// machine's window table, and their keyboard (IsDialogMessageW).
#include "resources/Resources.h"
#include "system/Sessions.h"
#include "trace/Trace.h"
#include "ui/MessageBox.h"
#include "ui/Window.h"
#include "ui/WindowTable.h"
#include "ui/commctrl.h"
#include "win32/Thread.h"

namespace ui {

// Finds the template, then parses its bytes into dialog. A false result leaves a last error that
// separates a template not in the module (ERROR_RESOURCE_NAME_NOT_FOUND) from one that cannot be
// read (ERROR_INVALID_DATA).
bool LoadDialogTemplate(HINSTANCE module, LPCWSTR name, resources::DialogTemplate& dialog) {
  HRSRC found = FindResourceW(static_cast<HMODULE>(module), name, RT_DIALOG);
  // Serves the traces only. For a template named by a string, these are just the low bits of the
  // string's address.
  const auto number = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(name) & 0xFFFF);
  if (!found) {
    TRACE_ERROR("dialog template %u: not in the module (%u)", number, GetLastError());
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  const HGLOBAL data = LoadResource(static_cast<HMODULE>(module), found);
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(data));
  std::string error;
  if (!bytes ||
      !resources::ParseDialogTemplate(bytes, SizeofResource(static_cast<HMODULE>(module), found), dialog, error)) {
    TRACE_ERROR("dialog template %u is damaged: %s", number, error.c_str());
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

// Fills the window store from the template and sends no message; the caller sends WM_INITDIALOG
// once the dialog is complete. Controls are added in template order, which NextTabStop later
// follows. If several items are marked as default button, the last one counts.
HWND BuildDialog(const resources::DialogTemplate& dialog, HWND parent, DLGPROC procedure, HWND handle) {
  auto window = AddWindow(WindowKind::Dialog, parent, handle);
  window->dialogProc = procedure;
  window->dialogWidth = dialog.width;
  window->dialogHeight = dialog.height;
  window->fontSize = dialog.fontSize;
  window->fontFace = dialog.fontFace;
  window->style = dialog.style;
  window->text = dialog.caption;
  for (const auto& item : dialog.items) {
    // Uses the new window's handle and not the parameter, which is null for a dialog with a
    // parent.
    auto control = AddWindow(WindowKind::Control, window->handle);
    control->id = item.id;
    ControlState& c = control->control;
    c.kind = item.kind;
    c.x = item.x, c.y = item.y, c.width = item.width, c.height = item.height;
    c.text = item.text;
    c.visible = !item.hidden;
    c.enabled = !item.disabled;
    c.group = item.group;
    c.dropDownList = item.dropDownList;
    if (item.defaultButton) window->defaultId = item.id;
  }
  return window->handle;
}

bool IsTabStop(const Window& control) {
  if (control.kind != WindowKind::Control || !control.control.visible || !control.control.enabled) return false;
  switch (control.control.kind) {
    case DialogItemKind::Button:
    case DialogItemKind::Check:
    case DialogItemKind::Radio:
    case DialogItemKind::Edit:
    case DialogItemKind::Combo:
    case DialogItemKind::List: return true;
    default: return false;
  }
}

// Searches from the child after from and wraps around. With five children and from at index 3, it
// tries 4, 0, 1, 2 and then 3, so a lone tab stop is found again. A null from, or one that is no
// child, starts at the first; null comes back when nothing can take the focus.
HWND NextTabStop(HWND dialog, HWND from) {
  auto d = FindWindow(dialog);
  if (!d) return nullptr;
  const std::vector<HWND> children = d->children;
  std::size_t start = 0;
  for (std::size_t i = 0; i < children.size(); ++i)
    if (children[i] == from) start = i + 1;
  for (std::size_t n = 0; n < children.size(); ++n) {
    auto c = FindWindow(children[(start + n) % children.size()]);
    if (c && IsTabStop(*c)) return c->handle;
  }
  return nullptr;
}

namespace {

// Enters a top-level dialog in the machine's table with its push buttons.
void EnterTopLevel(const Window& dialog) {
  TableWindow entry{dialog.handle,
                    GetCurrentProcessId(),
                    sys::CurrentSessionId(),
                    kMessageBoxClass,
                    dialog.text,
                    {},
                    dialog.style,
                    {}};
  for (HWND child : dialog.children) {
    auto c = FindWindow(child);
    if (c && c->control.kind == DialogItemKind::Button) entry.buttons.push_back({c->id, c->control.text});
  }
  if (!EnterWindow(entry)) TRACE_WARNING("the dialog is not seen by other processes");
}

// Whether the window is the dialog or one of its controls.
bool BelongsTo(HWND window, HWND dialog) {
  for (int depth = 0; window && depth < 8; ++depth) {
    if (window == dialog) return true;
    auto w = FindWindow(window);
    window = w ? w->parent : nullptr;
  }
  return false;
}

// Enter: the focused push button, else the default one, else IDOK.
void PressEnter(HWND hDlg, const Window& dialog) {
  auto focused = FindWindow(CurrentFocus());
  // A focused button that cannot be clicked does not end the search; Enter then goes on to the
  // default button.
  if (focused && focused->parent == hDlg && focused->control.kind == DialogItemKind::Button &&
      UserClick(focused->handle))
    return;
  if (dialog.defaultId) {
    auto button = FindChild(hDlg, dialog.defaultId);
    if (button && UserClick(button->handle)) return;
    if (button) return;  // a default button that cannot be pressed now
  }
  SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

}  // namespace

}  // namespace ui

// The template and the parent are checked before anything is built, so a failure leaves no window
// behind. A dialog without a parent gets a machine handle and is entered in the table before
// WM_INITDIALOG, so the entry holds the template's caption and buttons. The handle is returned
// even if the procedure destroyed the dialog meanwhile.
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  resources::DialogTemplate dialog;
  if (!ui::LoadDialogTemplate(hInstance, lpTemplateName, dialog)) return nullptr;
  if (hWndParent && !ui::FindWindow(hWndParent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND machine = nullptr;
  if (!hWndParent) {
    ui::EnsureMessageState();  // posts to the dialog come to this thread's queue
    machine = ui::NewMachineHandle();
  }
  HWND window = ui::BuildDialog(dialog, hWndParent, lpDialogFunc, machine);
  if (!hWndParent) {
    auto w = ui::FindWindow(window);
    w->topLevel = true;
    // Starts hidden whatever the template's style says, so the program must show it.
    w->control.visible = false;
    if (machine) ui::EnterTopLevel(*w);
  }
  // wParam names the control that would get the focus. A procedure that returns FALSE keeps the
  // focus as it left it, and the step below is skipped.
  const INT_PTR focusDefault =
      SendMessageW(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(ui::NextTabStop(window, nullptr)), dwInitParam);
  // The procedure may have changed what can take the focus; a dialog it destroyed stays gone.
  if (focusDefault && ui::FindWindow(window)) {
    if (HWND first = ui::NextTabStop(window, nullptr)) SetFocus(first);
  }
  return window;
}

// TRUE means the message has been dealt with, including by DispatchMessageW here, so the caller's
// loop must not dispatch it again.
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
  if (!hDlg || !lpMsg || !ui::BelongsTo(lpMsg->hwnd, hDlg)) return FALSE;
  auto dialog = ui::FindWindow(hDlg);
  if (!dialog) return FALSE;
  if (lpMsg->message != WM_KEYDOWN) {
    DispatchMessageW(lpMsg);
    return TRUE;
  }
  switch (lpMsg->wParam) {
    case VK_TAB:
      // If the focus is outside this dialog, NextTabStop finds no starting child and gives the
      // first tab stop.
      if (HWND next = ui::NextTabStop(hDlg, GetFocus())) SetFocus(next);
      break;
    case VK_RETURN: ui::PressEnter(hDlg, *dialog); break;
    case VK_ESCAPE: SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); break;
    default: DispatchMessageW(lpMsg); break;
  }
  return TRUE;
}

// Nothing to register: BuildDialog makes each control from the kind in its template item.
void InitCommonControls() {}
