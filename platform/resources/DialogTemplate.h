// Dialog templates (resource type RT_DIALOG, 5) of our modules: a JSON layout, written by hand
// beside the module's other resources and checked by the resource compiler when the module is
// built, read again when a dialog is made from it.
//
//   { "size": [400, 258],                        width and height in dialog units
//     "caption": "Start Printer Dashboard",      optional: a top-level dialog's title
//     "style": ["popup", "caption", "sysmenu", "modalframe"],   optional: the dialog's frame
//     "font": { "size": 8, "face": "MS Shell Dlg" },   optional; these are the defaults
//     "items": [
//       { "id": 1159, "kind": "edit", "rect": [x, y, width, height], "text": "0",
//         "style": ["group", "hidden", "disabled", "dropdownlist"] }, ... ] }
//
// Kinds: "static" (a text), "groupbox", "button" (a push button), "check", "radio", "edit",
// "combo", "list", "spin" (an up-down control), "picture" (a static that shows an image).
// Styles: "group" starts a group of radio buttons (a radio without it belongs to the group of
// the radio before it), "hidden" and "disabled" give the item's first state, "dropdownlist" is a
// combo box whose list is chosen from and not typed into, "default" makes a push button the one
// Enter presses (at most one per template). "text", "style" are optional; ids are
// 16-bit and unique within the template (a text without an id uses -1, which may repeat).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace resources {

enum class DialogItemKind { Static, GroupBox, Button, Check, Radio, Edit, Combo, List, Spin, Picture };

struct DialogItemTemplate {
  int id = -1;
  DialogItemKind kind = DialogItemKind::Static;
  int x = 0, y = 0, width = 0, height = 0;
  std::u16string text;
  bool group = false, hidden = false, disabled = false, dropDownList = false, defaultButton = false;
};

// The dialog's frame styles (the window style bits of the same names).
inline constexpr std::uint32_t kDialogStylePopup = 0x80000000;       // WS_POPUP
inline constexpr std::uint32_t kDialogStyleCaption = 0x00C00000;     // WS_CAPTION
inline constexpr std::uint32_t kDialogStyleSysMenu = 0x00080000;     // WS_SYSMENU
inline constexpr std::uint32_t kDialogStyleModalFrame = 0x00000080;  // DS_MODALFRAME

struct DialogTemplate {
  int width = 0, height = 0;
  int fontSize = 8;
  std::u16string fontFace = u"MS Shell Dlg";
  std::u16string caption;
  std::uint32_t style = 0;
  std::vector<DialogItemTemplate> items;
};

// Reads a template from its bytes. False with `error` naming the fault (not JSON, a member of the
// wrong type, an unknown kind or style, an id out of range, a duplicate id) and the item.
bool ParseDialogTemplate(const std::uint8_t* data, std::size_t size, DialogTemplate& out, std::string& error);

// The kind's name in the template, and the reverse (false for an unknown name).
const char* DialogItemKindName(DialogItemKind kind);
bool DialogItemKindFromName(const std::string& name, DialogItemKind& kind);

}  // namespace resources
