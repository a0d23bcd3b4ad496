/*
 * Checks the conversions in both directions: well-formed text must survive a round trip unchanged,
 * and ill-formed text must give an exact number of replacement characters.
 */
#include "win32/WideText.h"

#include <gtest/gtest.h>

using win32::Utf16ToUtf8;
using win32::Utf8ToUtf16;

TEST(WideTextConversion, RoundTripsEveryPlane) {
  // The samples cover sequences of one to four bytes. Literals are split after some escapes
  // because a hexadecimal escape would otherwise take in a following letter such as "e".
  const std::string samples[] = {"", "PrinterInfo",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e",
                                 "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x96\xA8 printer"};
  for (const auto& s : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x96\xA8"), (std::u16string{0xD83D, 0xDDA8}));
}

TEST(WideTextConversion, IllFormedInputBecomesReplacementCharacters) {
  // The strings are std::string objects so that the row with an embedded zero can carry its
  // length.
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},          // truncated sequence
      {"\xC0\xAF", u"\uFFFD"},      // overlong
      {"\xED\xA0\x80", u"\uFFFD"},  // encoded surrogate
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
  // Only the unpaired surrogate is replaced; the "x" after it must survive.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
}
