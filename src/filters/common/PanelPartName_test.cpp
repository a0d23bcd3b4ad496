/*
 * Runs ParsePanelPartName over a table of names, comparing all three pieces for those it accepts
 * and only the refusal for the others.
 */
#include "filters/common/PanelPartName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParsePanelPartName, SplitsTheSeparatorsNames) {
  // The refused rows each break one rule: "1..0000" has an empty panel word, ".K.0000" an empty
  // page name, and "K.0000" no second dot. The pair 4294967295 and 4294967296 marks the counter's
  // upper limit, and "a.b.UV.0001" shows that a dot may stay in the page name.
  const struct {
    const char16_t* name;
    bool parsed;
    const char16_t* page;
    const char16_t* panel;
    std::uint32_t counter;
  } cases[] = {
      {u"/Documents/1/Pages/1.K.0000.fpage", true, u"/Documents/1/Pages/1", u"K", 0},
      {u"/Documents/1/Pages/12.Color.0012.fpage", true, u"/Documents/1/Pages/12", u"Color", 12},
      {u"/Documents/1/Pages/12.Color.10012.fpage", true, u"/Documents/1/Pages/12", u"Color", 10012},
      {u"/pages/p1.Color.0000.fpage", true, u"/pages/p1", u"Color", 0},
      {u"/Documents/1/Pages/a.b.UV.0001.fpage", true, u"/Documents/1/Pages/a.b", u"UV", 1},
      {u"/Documents/1/Pages/1.K.4294967295.fpage", true, u"/Documents/1/Pages/1", u"K", 4294967295u},
      {u"/Documents/1/Pages/1.K.4294967296.fpage", false, u"", u"", 0},
      {u"/Documents/1/Pages/1.K.012.fpage", false, u"", u"", 0},
      {u"/Documents/1/Pages/1.K.00a0.fpage", false, u"", u"", 0},
      {u"/Documents/1/Pages/1.K.0000.FPAGE", false, u"", u"", 0},
      {u"/Documents/1/Pages/1.fpage", false, u"", u"", 0},
      {u"/Documents/1/Pages/1..0000.fpage", false, u"", u"", 0},
      {u".K.0000.fpage", false, u"", u"", 0},
      {u"/Documents/1.x/Pages/1.0000.fpage", false, u"", u"", 0},
      {u"K.0000.fpage", false, u"", u"", 0},
      {u".fpage", false, u"", u"", 0},
      {u"", false, u"", u"", 0},
  };
  for (const auto& c : cases) {
    // The returned views point into the table's string literals, which outlive the comparisons.
    const auto part = ParsePanelPartName(c.name);
    ASSERT_EQ(part.has_value(), c.parsed) << std::u16string(c.name).size();
    if (!part) continue;
    EXPECT_EQ(part->page, c.page);
    EXPECT_EQ(part->panel, c.panel);
    EXPECT_EQ(part->counter, c.counter);
  }
}

}  // namespace
