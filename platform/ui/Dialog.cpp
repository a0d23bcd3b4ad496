// Dialogs made from the RT_DIALOG templates of a module.
#include "resources/Resources.h"
#include "trace/Trace.h"
#include "ui/Window.h"

namespace ui {

bool LoadDialogTemplate(HINSTANCE module, LPCWSTR name, resources::DialogTemplate& dialog) {
  HRSRC found = FindResourceW(static_cast<HMODULE>(module), name, RT_DIALOG);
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

HWND BuildDialog(const resources::DialogTemplate& dialog, HWND parent, DLGPROC procedure) {
  auto window = AddWindow(WindowKind::Dialog, parent);
  window->dialogProc = procedure;
  window->dialogWidth = dialog.width;
  window->dialogHeight = dialog.height;
  window->fontSize = dialog.fontSize;
  window->fontFace = dialog.fontFace;
  for (const auto& item : dialog.items) {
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
  }
  return window->handle;
}

}  // namespace ui

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  resources::DialogTemplate dialog;
  if (!ui::LoadDialogTemplate(hInstance, lpTemplateName, dialog)) return nullptr;
  HWND window = ui::BuildDialog(dialog, hWndParent, lpDialogFunc);
  SendMessageW(window, WM_INITDIALOG, 0, dwInitParam);
  return window;
}
