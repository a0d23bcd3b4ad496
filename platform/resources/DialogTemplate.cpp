/*
 * Turns the JSON text of a dialog into a DialogTemplate and stops at the first fault with a
 * message. ParseDialogTemplate reads the dialog's own members first, then hands the items one by
 * one to ReadItem, whose messages are half sentences ("has a bad id") that the caller completes
 * with "item N". Rules that compare items, such as unique ids and a single default button, are
 * kept by ParseDialogTemplate because ReadItem sees one item at a time. The name table serves
 * lookups in both directions.
 */
#include "resources/DialogTemplate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "win32/WideText.h"

namespace resources {

namespace {

struct KindName {
  DialogItemKind kind;
  const char* name;
};
// A kind that is missing from this table could not be read from a template, and its name would
// come back as "?".
constexpr KindName kKinds[] = {
    {DialogItemKind::Static, "static"},   {DialogItemKind::GroupBox, "groupbox"}, {DialogItemKind::Button, "button"},
    {DialogItemKind::Check, "check"},     {DialogItemKind::Radio, "radio"},       {DialogItemKind::Edit, "edit"},
    {DialogItemKind::Combo, "combo"},     {DialogItemKind::List, "list"},         {DialogItemKind::Spin, "spin"},
    {DialogItemKind::Picture, "picture"},
};

// A whole number of the JSON value within [low, high]; false for anything else.
bool IntegerIn(const nlohmann::json& value, long low, long high, int& out) {
  // A number written as 8.0 is a float to the JSON library and is refused here, as are strings and
  // booleans. On failure `out` keeps the value it had, so a default survives.
  if (!value.is_number_integer()) return false;
  const long v = value.get<long>();
  if (v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

// Absent optional members leave `out` as it is, so the caller passes a freshly constructed item.
// The returns use the comma operator: the message is assigned first, then false is returned.
bool ReadItem(const nlohmann::json& item, DialogItemTemplate& out, std::string& error) {
  if (!item.is_object()) return error = "is not an object", false;
  // The range starts at -1 so that an explicit -1 means the same as leaving the id out; 70000 is
  // above 65535 and is refused.
  if (item.contains("id") && !IntegerIn(item["id"], -1, 0xFFFF, out.id)) return error = "has a bad id", false;
  if (!item.contains("kind") || !item["kind"].is_string()) return error = "has no kind", false;
  const std::string kind = item["kind"].get<std::string>();
  if (!DialogItemKindFromName(kind, out.kind)) return error = "has the unknown kind \"" + kind + "\"", false;
  // The contains test must come first, since operator[] on a const object has undefined behaviour
  // for a missing key. A missing rect becomes a JSON null, which then fails the array test below
  // and shares its message.
  const nlohmann::json& rect = item.contains("rect") ? item["rect"] : nlohmann::json();
  // The element count is tested before the elements are indexed. A width or height of 0 is
  // accepted for an item, unlike for the dialog itself.
  if (!rect.is_array() || rect.size() != 4 || !IntegerIn(rect[0], 0, 0x7FFF, out.x) ||
      !IntegerIn(rect[1], 0, 0x7FFF, out.y) || !IntegerIn(rect[2], 0, 0x7FFF, out.width) ||
      !IntegerIn(rect[3], 0, 0x7FFF, out.height))
    return error = "needs \"rect\": [x, y, width, height] in dialog units", false;
  if (item.contains("text")) {
    if (!item["text"].is_string()) return error = "has a text that is not a string", false;
    out.text = win32::Utf8ToUtf16(item["text"].get<std::string>());
  }
  // This has to follow the reading of the kind, because "default" is accepted on a Button and
  // otherwise falls through to the unknown-style error.
  if (item.contains("style")) {
    if (!item["style"].is_array()) return error = "has a style that is not a list", false;
    for (const auto& s : item["style"]) {
      // An entry that is not a string becomes an empty one, matches no name and ends in the same
      // error.
      const std::string style = s.is_string() ? s.get<std::string>() : std::string();
      if (style == "group")
        out.group = true;
      else if (style == "hidden")
        out.hidden = true;
      else if (style == "disabled")
        out.disabled = true;
      else if (style == "dropdownlist")
        out.dropDownList = true;
      else if (style == "default" && out.kind == DialogItemKind::Button)
        out.defaultButton = true;
      else
        return error = "has the unknown style \"" + style + "\"", false;
    }
  }
  return true;
}

}  // namespace

const char* DialogItemKindName(DialogItemKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

// `kind` is left untouched when the name is not found. The comparison is exact, so "Edit" does not
// match "edit".
bool DialogItemKindFromName(const std::string& name, DialogItemKind& kind) {
  for (const auto& k : kKinds)
    if (name == k.name) return kind = k.kind, true;
  return false;
}

bool ParseDialogTemplate(const std::uint8_t* data, std::size_t size, DialogTemplate& out, std::string& error) {
  // Clearing first keeps a reused template from carrying old items over. After a failure `out` may
  // still hold the members read before the fault.
  out = DialogTemplate{};
  // The last argument turns exceptions off: malformed text gives a discarded value, which is
  // tested next.
  const nlohmann::json doc = nlohmann::json::parse(data, data + size, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return error = "the template is not a JSON object", false;
  const nlohmann::json& dialogSize = doc.contains("size") ? doc["size"] : nlohmann::json();
  if (!dialogSize.is_array() || dialogSize.size() != 2 || !IntegerIn(dialogSize[0], 1, 0x7FFF, out.width) ||
      !IntegerIn(dialogSize[1], 1, 0x7FFF, out.height))
    return error = "the template needs \"size\": [width, height] in dialog units", false;
  if (doc.contains("font")) {
    const nlohmann::json& font = doc["font"];
    // Both members are optional on their own: a font with just a size of 9 keeps the default face.
    if (!font.is_object() || (font.contains("size") && !IntegerIn(font["size"], 1, 72, out.fontSize)) ||
        (font.contains("face") && !font["face"].is_string()))
      return error = "the template's font needs a size of 1 to 72 and a face text", false;
    if (font.contains("face")) out.fontFace = win32::Utf8ToUtf16(font["face"].get<std::string>());
  }
  if (doc.contains("caption")) {
    if (!doc["caption"].is_string()) return error = "the template's caption is not a string", false;
    out.caption = win32::Utf8ToUtf16(doc["caption"].get<std::string>());
  }
  if (doc.contains("style")) {
    static constexpr std::pair<const char*, std::uint32_t> kStyles[] = {{"popup", kDialogStylePopup},
                                                                        {"caption", kDialogStyleCaption},
                                                                        {"sysmenu", kDialogStyleSysMenu},
                                                                        {"modalframe", kDialogStyleModalFrame}};
    if (!doc["style"].is_array()) return error = "the template's style is not a list", false;
    for (const auto& s : doc["style"]) {
      const std::string style = s.is_string() ? s.get<std::string>() : std::string();
      std::uint32_t bit = 0;
      for (const auto& [name, value] : kStyles)
        if (style == name) bit = value;
      // Zero can stand for "no name matched" because the bits in the table are all nonzero.
      if (!bit) return error = "the template has the unknown style \"" + style + "\"", false;
      out.style |= bit;
    }
  }
  // A template without items is valid and is treated like an empty list.
  const nlohmann::json& items = doc.contains("items") ? doc["items"] : nlohmann::json::array();
  if (!items.is_array()) return error = "the template's items are not a list", false;
  std::set<int> ids;
  for (std::size_t i = 0; i < items.size(); ++i) {
    DialogItemTemplate item;
    std::string why;
    if (!ReadItem(items[i], item, why)) return error = "item " + std::to_string(i) + " " + why, false;
    // Items with id -1 never enter the set, so they may repeat. For other ids, insert reports
    // false when the number is already present.
    if (item.id != -1 && !ids.insert(item.id).second)
      return error = "item " + std::to_string(i) + " repeats the id " + std::to_string(item.id), false;
    // The item is not in the list yet, so it is compared with its predecessors and not with
    // itself.
    if (item.defaultButton &&
        std::any_of(out.items.begin(), out.items.end(), [](const DialogItemTemplate& t) { return t.defaultButton; }))
      return error = "item " + std::to_string(i) + " is a second default button", false;
    out.items.push_back(std::move(item));
  }
  return true;
}

}  // namespace resources
