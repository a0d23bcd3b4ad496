/*
 * Runs the version parser over a table of complete, partial and odd texts, then over texts that
 * end too early and must throw.
 */
#include "common/text/VersionText.h"

#include <gtest/gtest.h>

#include "common/system/HrError.h"

namespace {

TEST(VersionText, Parses) {
  struct Case {
    std::u16string text;
    std::u16string prefix;
    int major, minor, build;
  } cases[] = {
      {u"K6.11.2-15", u"K6", 11, 2, 15},
      {u"J6.51.2", u"J6", 51, 2, 0},
      {u".J6.51.2", u"J6", 51, 2, 0},
      {u"J6.51.2.9-7", u"J6", 51, 2, 7},
      {u"J6.70000.1", u"J6", 4464, 1, 0},
      {u"J6.x.y-z", u"J6", 0, 0, 0},
      {u"J6. -3.4", u"J6", -3, 4, 0},
      // A run of digits far beyond 64 bits stays defined.
      {u"J6.999999999999999999999999.1", u"J6", -1, 1, 0},
      {u"", u"", 0, 0, 0},
  };
  // 70000 is 0x11170, and its low 16 bits, 0x1170, are 4464. The long digit run saturates at
  // 0x7FFFFFFFFFFFFFFF, whose low bits 0xFFFF read as -1.
  for (const Case& c : cases) {
    const VersionParts parts = ParseVersionText(c.text);
    EXPECT_EQ(parts.Prefix, c.prefix);
    EXPECT_EQ(parts.Major, c.major);
    EXPECT_EQ(parts.Minor, c.minor);
    EXPECT_EQ(parts.Build, c.build);
  }
}

TEST(VersionText, TextRunningOutBeforeMinorIsInvalid) {
  // "..." already fails at the prefix, because leading dots are skipped.
  for (const std::u16string text : {u"J6", u"J6.51", u"J6.51.", u"...", u"J6.."}) {
    try {
      ParseVersionText(text);
      ADD_FAILURE() << "no failure";
    } catch (const QZV::hr_error& error) {
      EXPECT_EQ(error.hr, E_INVALIDARG);
    }
  }
}

}  // namespace
