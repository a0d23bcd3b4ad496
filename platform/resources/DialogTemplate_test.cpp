// Dialog templates: what reads, and each fault named.
#include <gtest/gtest.h>

#include <string>

#include "resources/DialogTemplate.h"

namespace {

bool Parse(const std::string& text, resources::DialogTemplate& dialog, std::string& error) {
  return resources::ParseDialogTemplate(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), dialog, error);
}

TEST(DialogTemplate, ReadsSizeFontAndItems) {
  resources::DialogTemplate dialog;
  std::string error;
  ASSERT_TRUE(Parse(R"({ "size": [400, 258], "font": { "size": 9, "face": "Tahoma" }, "items": [
      { "id": 1159, "kind": "edit", "rect": [70, 18, 30, 13], "text": "0", "style": ["disabled"] },
      { "kind": "static", "rect": [1, 2, 3, 4], "text": "Größe" },
      { "kind": "static", "rect": [1, 2, 3, 4] },
      { "id": 7, "kind": "combo", "rect": [0, 0, 9, 9], "style": ["dropdownlist", "group", "hidden"] } ] })",
                    dialog, error))
      << error;
  EXPECT_EQ(dialog.width, 400);
  EXPECT_EQ(dialog.height, 258);
  EXPECT_EQ(dialog.fontSize, 9);
  EXPECT_EQ(dialog.fontFace, u"Tahoma");
  ASSERT_EQ(dialog.items.size(), 4u);
  EXPECT_EQ(dialog.items[0].id, 1159);
  EXPECT_EQ(dialog.items[0].kind, resources::DialogItemKind::Edit);
  EXPECT_TRUE(dialog.items[0].disabled);
  EXPECT_EQ(dialog.items[1].id, -1);
  EXPECT_EQ(dialog.items[1].text, u"Größe");
  EXPECT_TRUE(dialog.items[3].dropDownList && dialog.items[3].group && dialog.items[3].hidden);
}

TEST(DialogTemplate, FaultsAreNamed) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"not json", "not a JSON object"},
      {R"({ "items": [] })", "needs \"size\""},
      {R"({ "size": [0, 10] })", "needs \"size\""},
      {R"({ "size": [10, 10], "items": [ { "id": 1, "kind": "slider", "rect": [0, 0, 1, 1] } ] })",
       "item 0 has the unknown kind \"slider\""},
      {R"({ "size": [10, 10], "items": [ { "id": 1, "kind": "edit", "rect": [0, 0, 1, 1] },
                                         { "id": 1, "kind": "check", "rect": [0, 0, 1, 1] } ] })",
       "item 1 repeats the id 1"},
      {R"({ "size": [10, 10], "items": [ { "id": 70000, "kind": "edit", "rect": [0, 0, 1, 1] } ] })", "bad id"},
      {R"({ "size": [10, 10], "items": [ { "kind": "edit", "rect": [0, 0, 1] } ] })", "needs \"rect\""},
      {R"({ "size": [10, 10], "items": [ { "kind": "edit", "rect": [0, 0, 1, 1], "style": ["bold"] } ] })",
       "unknown style \"bold\""},
      {R"({ "size": [10, 10], "font": { "size": 0 } })", "font"},
      {R"({ "size": [10, 10], "items": { } })", "not a list"},
  };
  for (const auto& c : cases) {
    resources::DialogTemplate dialog;
    std::string error;
    EXPECT_FALSE(Parse(c.text, dialog, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
  }
}

}  // namespace
