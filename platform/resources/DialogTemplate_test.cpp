// Dialog templates: what reads, and each fault named.
#include <gtest/gtest.h>

#include <string>

#include "resources/DialogTemplate.h"

namespace {

// Passes the length explicitly, so the parser does not depend on a terminating zero.
bool Parse(const std::string& text, resources::DialogTemplate& dialog, std::string& error) {
  return resources::ParseDialogTemplate(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), dialog, error);
}

// Covers the optional members from both sides: the font is given and must replace the defaults,
// while caption and style are left out and must stay empty and 0. The second and third items both
// lack an id, which shows that -1 may repeat without being reported as a duplicate.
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
  // Stops the test here on a wrong count, because the checks below index up to item 3.
  ASSERT_EQ(dialog.items.size(), 4u);
  EXPECT_EQ(dialog.items[0].id, 1159);
  EXPECT_EQ(dialog.items[0].kind, resources::DialogItemKind::Edit);
  EXPECT_TRUE(dialog.items[0].disabled);
  EXPECT_EQ(dialog.items[1].id, -1);
  // The source text is UTF-8 and the template holds UTF-16, so letters outside ASCII show that the
  // conversion took place.
  EXPECT_EQ(dialog.items[1].text, u"Größe");
  EXPECT_TRUE(dialog.items[3].dropDownList && dialog.items[3].group && dialog.items[3].hidden);
  EXPECT_EQ(dialog.caption, u"");
  EXPECT_EQ(dialog.style, 0u);
}

// Covers the members that the test above leaves out.
TEST(DialogTemplate, ReadsATopLevelDialogsCaptionFrameAndDefaultButton) {
  resources::DialogTemplate dialog;
  std::string error;
  ASSERT_TRUE(Parse(R"({ "size": [281, 141], "caption": "Start Printer Dashboard",
      "style": ["popup", "caption", "sysmenu", "modalframe"], "items": [
      { "id": 1, "kind": "button", "rect": [220, 110, 50, 14], "text": "Close", "style": ["default"] },
      { "id": 1010, "kind": "button", "rect": [150, 110, 50, 14], "text": "Start" } ] })",
                    dialog, error))
      << error;
  EXPECT_EQ(dialog.caption, u"Start Printer Dashboard");
  // Compares the whole value, so a missing bit and an extra bit both fail.
  EXPECT_EQ(dialog.style, resources::kDialogStylePopup | resources::kDialogStyleCaption |
                              resources::kDialogStyleSysMenu | resources::kDialogStyleModalFrame);
  EXPECT_TRUE(dialog.items[0].defaultButton);
  // The second button has no style list, so the flag must stay at its default and not carry over
  // from the item before it.
  EXPECT_FALSE(dialog.items[1].defaultButton);
}

// Runs a table of templates that must be refused and looks for a fragment of the expected message,
// which ties a refusal to its intended cause.
TEST(DialogTemplate, FaultsAreNamed) {
  struct Case {
    const char* text;
    // A part of the message, so wording around it can change without breaking the case.
    const char* error;
  };
  // Faults are met in the parser's reading order: the template with just an empty item list fails
  // for its missing size before the items are looked at. Some cases sit just past a limit, such as
  // a dialog width of 0 where 1 is the least and a font size of 0. The "default" on a static is
  // reported as an unknown style, since that name is known for push buttons alone.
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
      {R"({ "size": [10, 10], "caption": 5 })", "caption is not a string"},
      {R"({ "size": [10, 10], "style": ["thickframe"] })", "unknown style \"thickframe\""},
      {R"({ "size": [10, 10], "items": [ { "kind": "static", "rect": [0, 0, 1, 1], "style": ["default"] } ] })",
       "item 0 has the unknown style \"default\""},
      {R"({ "size": [10, 10], "items": [ { "id": 1, "kind": "button", "rect": [0, 0, 1, 1], "style": ["default"] },
                                         { "id": 2, "kind": "button", "rect": [0, 0, 1, 1], "style": ["default"] } ] })",
       "item 1 is a second default button"},
  };
  for (const auto& c : cases) {
    // A fresh template and message per case keep an earlier error text from satisfying a later
    // search.
    resources::DialogTemplate dialog;
    std::string error;
    EXPECT_FALSE(Parse(c.text, dialog, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
  }
}

}  // namespace
