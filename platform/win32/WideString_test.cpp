/*
 * Checks the string routines through tables of cases and through small buffers whose sizes sit
 * right at the limits. The comparison and parsing tables run each row through one loop, so a new
 * case is a new row. The copy tests reuse one buffer from step to step, so their lines depend on
 * the order in which they stand. Parsing tests look at the value, the end position and errno
 * together.
 */
#include "win32/WideString.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>

// The expected value is a sign, because _wcsicmp returns a code unit difference of any size while
// lstrcmpiW returns exactly -1, 0 or 1.
TEST(WideString, CaseInsensitiveCompare) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    int sign;  // of _wcsicmp
  } cases[] = {
      {u"Impresser-ImpresserFoil", u"impresser-impresserfoil", 0},
      {u"USB001", u"usb001", 0},
      {u"abc", u"abcd", -1},
      {u"abcd", u"ABC", 1},
      {u"", u"", 0},
      {u"", u"a", -1},
      {u"\u00C4RGER", u"\u00E4rger", 0},  // Latin-1 capitals fold
      {u"\u00D7", u"\u00F7", -1},         // the multiplication sign is no capital
      {u"\u0100", u"\u0101", -1},         // beyond Latin-1 nothing folds
      {u"a_b", u"A_B", 0},
      {u"Z", u"a", 1},  // compared after folding: 'z' > 'a'
  };
  for (const auto& c : cases) {
    const int r = _wcsicmp(c.a, c.b);
    // (r > 0) - (r < 0) reduces the result to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << win32::FormatNarrow("%ls vs %ls", c.a, c.b);
    EXPECT_EQ(lstrcmpiW(c.a, c.b), c.sign);
    EXPECT_EQ(win32::CompareIgnoreCaseOrdinal(c.a, c.b) == 0, c.sign == 0);
  }
  // The first four characters agree after folding; the fifth pair, 'a' and 'x', must count only
  // when the limit reaches it.
  EXPECT_EQ(_wcsnicmp(u"PORTabc", u"portXYZ", 4), 0);
  EXPECT_NE(_wcsnicmp(u"PORTabc", u"portXYZ", 5), 0);
  EXPECT_EQ(lstrcmpiW(nullptr, u""), 0);
  EXPECT_EQ(_stricmp("Embosser-TopperFoil", "EMBOSSER-topperfoil"), 0);
  EXPECT_LT(_stricmp("abc", "abcd"), 0);
  EXPECT_EQ(_strnicmp("ABCx", "abcy", 3), 0);
}

TEST(WideString, AsciiCaseInsensitiveEquality) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  } cases[] = {
      {u"USB Monitor", u"usb monitor", true},
      {u"PrinterDriverData", u"PRINTERDRIVERDATA", true},
      {u"abc", u"abcd", false},
      {u"", u"", true},
      {u"\u00C4RGER", u"\u00E4rger", false},  // only ASCII letters fold
      {u"[\\]", u"{|}", false},               // nor the signs 32 apart from them
      {u"a_b", u"A_B", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win32::EqualIgnoreAsciiCase(c.a, c.b), c.equal) << win32::FormatNarrow("%ls vs %ls", c.a, c.b);
}

TEST(WideString, FoldingIgnoresTheProcessLocale) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  // The name is copied because a later setlocale call may overwrite the string that the first one
  // returned.
  const std::string saved = before ? before : "C";
  std::setlocale(LC_ALL, "tr_TR.UTF-8");  // where present, this locale folds 'I' differently
  EXPECT_EQ(_wcsicmp(u"FILE", u"file"), 0);
  EXPECT_EQ(_stricmp("FILE", "file"), 0);
  // Puts the locale back, since it belongs to the whole process and would affect tests that run
  // afterwards.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(WideString, SearchAndLength) {
  // The backslashes stand at 2 and 15, "log" starts at 16 and the terminator is at 23; the
  // expected pointers below are built from these offsets.
  const WCHAR* s = u"c:\\XPSDriverLog\\log.txt";
  EXPECT_EQ(wcslen(s), 23u);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(wcsnlen(s, 5), 5u);
  EXPECT_EQ(wcschr(s, u'\\'), s + 2);
  EXPECT_EQ(wcsrchr(s, u'\\'), s + 15);
  EXPECT_EQ(wcschr(s, u'#'), nullptr);
  // Searching for the terminator gives its position, not null.
  EXPECT_EQ(wcschr(s, 0), s + 23);
  // The "Log" inside the directory name is passed over because of its capital, so the match is the
  // file name.
  EXPECT_EQ(wcsstr(s, u"log"), s + 16);
  EXPECT_EQ(wcsstr(s, u"LOG"), nullptr);  // case counts
  EXPECT_EQ(wcsstr(s, u""), s);
  EXPECT_LT(wcscmp(u"abc", u"abd"), 0);
  EXPECT_EQ(wcsncmp(u"abc", u"abd", 2), 0);
  EXPECT_EQ(lstrcmpW(u"b", u"a"), 1);
}

TEST(WideString, SafeCopyAndConcatenate) {
  // Room for four characters and the terminator, so "abcd" is the longest text that fits.
  WCHAR b[5];
  EXPECT_EQ(wcscpy_s(b, u"abcd"), 0);
  EXPECT_EQ(std::u16string(b), u"abcd");
  EXPECT_EQ(wcscpy_s(b, u"abcde"), ERANGE);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(wcscpy_s(b, 5, nullptr), EINVAL);
  EXPECT_EQ(wcscpy_s(nullptr, 5, u"a"), EINVAL);

  // A count below the source length is no truncation error: two characters are copied, terminated,
  // and 0 returned.
  EXPECT_EQ(wcsncpy_s(b, u"abcdef", 2), 0);
  EXPECT_EQ(std::u16string(b), u"ab");
  EXPECT_EQ(wcsncpy_s(b, u"abcdef", _TRUNCATE), STRUNCATE);
  EXPECT_EQ(std::u16string(b), u"abcd");
  // The same source with an ordinary count of 5 needs six places, so it fails and empties the
  // buffer where _TRUNCATE would have cut it.
  EXPECT_EQ(wcsncpy_s(b, u"abcdef", 5), ERANGE);
  EXPECT_EQ(b[0], 0);

  EXPECT_EQ(wcscpy_s(b, u"ab"), 0);
  EXPECT_EQ(wcscat_s(b, u"cd"), 0);
  EXPECT_EQ(std::u16string(b), u"abcd");
  EXPECT_EQ(wcscat_s(b, u"e"), ERANGE);
  EXPECT_EQ(b[0], 0);
  // Fills all five places, so the append finds no end of string within the array.
  for (auto& c : b) c = u'x';  // no terminator
  EXPECT_EQ(wcscat_s(b, u"e"), EINVAL);

  char n[4];
  EXPECT_EQ(strcpy_s(n, "abc"), 0);
  // Three characters plus one more would fill all four places and leave none for the terminator.
  EXPECT_EQ(strcat_s(n, "d"), ERANGE);

  WCHAR d[4];
  EXPECT_EQ(lstrcpynW(d, u"abcdef", 4), d);
  EXPECT_EQ(std::u16string(d), u"abc");
}

TEST(WideString, StrsafeCopyAndConcatenate) {
  WCHAR b[5];
  EXPECT_EQ(StringCchCopyW(b, 5, u"abcd"), S_OK);
  // Unlike wcscpy_s, which empties the buffer in this case, the strsafe copy keeps the part that
  // fits.
  EXPECT_EQ(StringCchCopyW(b, 5, u"abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(b), u"abcd");  // cut and terminated
  EXPECT_EQ(StringCchCopyW(b, 0, u"a"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchCopyNW(b, 5, u"abcdef", 2), S_OK);
  EXPECT_EQ(std::u16string(b), u"ab");
  EXPECT_EQ(StringCchCatW(b, 5, u"c"), S_OK);
  EXPECT_EQ(std::u16string(b), u"abc");
  // Builds on the "abc" left by the step before: one more character fits, so only the "d" of "def"
  // arrives.
  EXPECT_EQ(StringCchCatW(b, 5, u"def"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(b), u"abcd");
  for (auto& c : b) c = u'x';
  EXPECT_EQ(StringCchCatW(b, 5, u"e"), STRSAFE_E_INVALID_PARAMETER);

  // Starts at a value that no call here produces, so the check for 3 proves that the length was
  // written.
  std::size_t length = 99;
  EXPECT_EQ(StringCchLengthW(u"abc", 4, &length), S_OK);
  EXPECT_EQ(length, 3u);
  // The limit must cover the terminator too, so three characters need a cchMax of at least 4.
  EXPECT_EQ(StringCchLengthW(u"abc", 3, &length), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchLengthW(nullptr, 3, &length), STRSAFE_E_INVALID_PARAMETER);
}

TEST(WideString, NumberParsing) {
  const struct {
    const char16_t* text;
    int base;
    LONG value;
    // Counts from the start of the text, including white space, sign and prefix: "  -17xyz" uses
    // 5. It is 0 when no digit was found.
    std::size_t used;  // characters consumed
    bool range;        // ERANGE expected
  } cases[] = {
      {u"42", 10, 42, 2, false},
      {u"  -17xyz", 10, -17, 5, false},
      {u"+8", 10, 8, 2, false},
      {u"0x1F", 16, 31, 4, false},
      {u"0x1F", 0, 31, 4, false},
      {u"017", 0, 15, 3, false},
      {u"ff", 16, 255, 2, false},
      {u"0xg", 16, 0, 1, false},  // "0" is the number
      {u"abc", 10, 0, 0, false},
      {u"", 10, 0, 0, false},
      {u"2147483647", 10, 2147483647, 10, false},
      {u"2147483648", 10, 2147483647, 10, true},
      {u"-2147483648", 10, -2147483647 - 1, 11, false},
      {u"-2147483649", 10, -2147483647 - 1, 11, true},
      {u"99999999999999999999999", 10, 2147483647, 23, true},
  };
  for (const auto& c : cases) {
    WCHAR* end = nullptr;
    // Cleared for each row, because a successful parse leaves errno as it was and an earlier
    // ERANGE would show through.
    errno = 0;
    EXPECT_EQ(wcstol(c.text, &end, c.base), c.value) << win32::FormatNarrow("%ls", c.text);
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.used) << win32::FormatNarrow("%ls", c.text);
    EXPECT_EQ(errno == ERANGE, c.range) << win32::FormatNarrow("%ls", c.text);
  }
  EXPECT_EQ(wcstoul(u"4294967295", nullptr, 10), 4294967295u);
  errno = 0;
  // One above the 32-bit maximum: the value is clamped to the same number as the line before, so
  // only errno tells the two apart.
  EXPECT_EQ(wcstoul(u"4294967296", nullptr, 10), 4294967295u);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(wcstoul(u"-1", nullptr, 10), 4294967295u);  // negated, as the C runtime does
  EXPECT_EQ(_wtoi(u" 123abc"), 123);
  EXPECT_EQ(_wtoi(u"-5"), -5);
  EXPECT_EQ(_wtoi(u"x"), 0);
  // Beyond 32 bits _wtol clamps, while _wtoi64 returns the same text in full.
  EXPECT_EQ(_wtol(u"3000000000"), 2147483647);
  EXPECT_EQ(_wtoi64(u"3000000000"), 3000000000LL);
  EXPECT_EQ(_wcstoui64(u"18446744073709551615", nullptr, 10), UINT64_MAX);
  WCHAR* end = nullptr;
  errno = 0;
  // Base 1 is rejected before any digit is read, which gives 0 with EINVAL rather than ERANGE.
  EXPECT_EQ(wcstol(u"12", &end, 1), 0);
  EXPECT_EQ(errno, EINVAL);
}
