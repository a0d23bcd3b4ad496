/*
 * Pins down the string routines at their edges: null and empty input, inner null characters, bytes
 * outside ASCII, and sets or texts that trim to nothing. Most tests walk a table of cases; the
 * comparison test runs each pair through both the narrow and the wide overload.
 */
#include "common/text/StringRoutines.h"

#include <gtest/gtest.h>

namespace {

TEST(StringRoutines, BstrToAnsiConvertsTheWholeLength) {
  EXPECT_EQ(BstrToAnsi(nullptr), "");
  const char16_t withNul[] = {u'a', 0, u'b'};
  // Allocated by count, so the null in the middle is part of the BSTR; SysAllocString would stop
  // at it.
  BSTR text = SysAllocStringLen(withNul, 3);
  EXPECT_EQ(BstrToAnsi(text), std::string("a\0b", 3));
  SysFreeString(text);
  BSTR plain = SysAllocString(u"Orvanta");
  EXPECT_EQ(BstrToAnsi(plain), "Orvanta");
  SysFreeString(plain);
}

TEST(StringRoutines, Utf8RoundTrip) {
  // Covers two-, three- and four-byte UTF-8 sequences; the last character takes a surrogate pair
  // in UTF-16.
  const std::u16string wide = u"Gr\u00FC\u00DFe \u20AC \U0001F600";
  const std::string narrow = WideToUtf8(wide.data(), wide.size());
  // The literal is split before "e" because a hexadecimal escape would take that letter as one
  // more digit.
  EXPECT_EQ(narrow,
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide(narrow), wide);
  EXPECT_EQ(WideToUtf8(nullptr, 0), "");
  EXPECT_EQ(WideToUtf8(wide.data(), 0), "");
  EXPECT_EQ(Utf8ToWide(""), u"");
  // A counted conversion stops at the count, not at a terminator.
  EXPECT_EQ(WideToUtf8(u"abcdef", 3), "abc");
}

TEST(StringRoutines, CaseFoldingIsAsciiOnly) {
  EXPECT_EQ(ToLowerCopy("Embosser-TopperFoil"), "embosser-topperfoil");
  // "@" and "[" sit directly before "A" and after "Z", so they catch a range that is off by one;
  // the two bytes of the umlaut must stay unchanged.
  EXPECT_EQ(ToLowerCopy("\xC3\x84Z@["), "\xC3\x84z@[");
}

TEST(StringRoutines, EqualsIgnoreCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"ABC", "abc", true},
      {"abc", "abcd", false},
      {"abc", "abd", false},
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(StringRoutines, CompareIgnoreCase) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Impresser-ImpresserFoil", "impresser-impresserfoil", 0},
      {"abc", "abcd", -1},
      {"abcd", "abc", 1},
      {"", "", 0},
      {"B", "a", 1},
      // Bytes compare unsigned: a high byte orders after ASCII.
      {"\xC3", "z", 1},
  };
  // Reduces the result to -1, 0 or 1, since callers may rely only on its sign.
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(CompareIgnoreCase(c.a, c.b)), c.sign) << c.a << " / " << c.b;
    // Only b is converted, so the lone 0xC3 byte in a, which is not valid UTF-8, never reaches the
    // conversion.
    const std::u16string wide = Utf8ToWide(c.b);
    EXPECT_EQ(sign(CompareIgnoreCase(c.a, wide.c_str())), c.sign) << c.a << " / wide " << c.b;
  }
  EXPECT_EQ(CompareIgnoreCase("Embosser-TopperFoil", u"EMBOSSER-TOPPERFOIL"), 0);
}

TEST(StringRoutines, SplitWords) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> words;
  } cases[] = {
      {u"  a  bc d ", {u"a", u"bc", u"d"}}, {u"", {}}, {u" \t\r\n ", {}}, {u"one", {u"one"}},
      {u"a\tb\r\nc", {u"a", u"b", u"c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitWords(c.text), c.words);
}

TEST(StringRoutines, TrimRightTrimsBothEnds) {
  EXPECT_EQ(TrimRight(u"  \ta b \t ", u" \t"), u"a b");
  EXPECT_EQ(TrimRight(u"   ", u" "), u"");
  EXPECT_EQ(TrimRight(u"", u" "), u"");
  // With an empty set nothing matches and the text comes back whole.
  EXPECT_EQ(TrimRight(u" x ", u""), u" x ");
  // U+20AC lies above 0xFF, so this case takes the searching path; the other sets here fit the
  // lookup table.
  EXPECT_EQ(TrimRight(u"\u20ACx\u20AC", u"\u20AC"), u"x");
  EXPECT_EQ(TrimRight(u"\v\f\r\n VLQ07 USB Port \n", u" \t\n\r\v\f"), u"VLQ07 USB Port");
}

}  // namespace
