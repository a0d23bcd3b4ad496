#include "win32/Format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "win32/WideString.h"
#include "win32/WideText.h"

using win32::FormatNarrow;
using win32::FormatWide;

namespace {

// Each case formats in both widths; the wide format is the narrow one widened, so both must
// give the same text (narrow strings and characters are passed with %hs/%hc, wide ones with
// %ls/%lc, which mean the same in both widths).
template <class... A>
void ExpectBoth(const char* format, const char* expected, A... args) {
  const std::u16string wideFormat = win32::Utf8ToUtf16(format);
  EXPECT_EQ(FormatNarrow(format, args...), expected) << format;
  EXPECT_EQ(win32::Utf16ToUtf8(FormatWide(wideFormat.c_str(), args...)), expected) << format;
}

}  // namespace

TEST(Format, IntegerDirectives) {
  const struct {
    const char* format;
    int value;
    const char* expected;
  } cases[] = {
      {"%d", 0, "0"},
      {"%d", -42, "-42"},
      {"%i", 2147483647, "2147483647"},
      {"%d", INT_MIN, "-2147483648"},
      {"%5d", 42, "   42"},
      {"%-5d|", 42, "42   |"},
      {"%05d", -42, "-0042"},
      {"%+d", 42, "+42"},
      {"% d", 42, " 42"},
      {"%.4d", 7, "0007"},
      {"%8.4d", -7, "   -0007"},
      {"%08.4d", 7, "    0007"},  // a precision turns the '0' flag off
      {"%.0d", 0, ""},
      {"%08d", 12345, "00012345"},
      {"%04d", 12345, "12345"},  // the width is a minimum
      {"%u", -1, "4294967295"},
      {"%x", 255, "ff"},
      {"%X", 255, "FF"},
      {"%#x", 255, "0xff"},
      {"%#X", 255, "0XFF"},
      {"%#x", 0, "0"},
      {"%08X", 0xBEEF, "0000BEEF"},
      {"%#010x", 0xBEEF, "0x0000beef"},
      {"%o", 8, "10"},
      {"%#o", 8, "010"},
      {"%#o", 0, "0"},
      {"%hd", 70000, "4464"},
      {"%hu", -1, "65535"},
      {"%hhd", 300, "44"},
  };
  for (const auto& c : cases) ExpectBoth(c.format, c.expected, c.value);
  ExpectBoth("%04x%04x", "00120034", 0x12, 0x34);
}

TEST(Format, LengthPrefixesReadWindowsWidths) {
  const LONG longValue = -5;
  const DWORD dword = 4000000000u;
  ExpectBoth("%ld", "-5", longValue);
  ExpectBoth("%lu", "4000000000", dword);
  ExpectBoth("%lx", "ee6b2800", dword);
  ExpectBoth("%I32d", "-5", longValue);
  // A 64-bit long passed with %ld still prints its value when it fits in 32 bits.
  ExpectBoth("%ld", "123", 123L);
  ExpectBoth("%lld", "-9000000000", -9000000000LL);
  ExpectBoth("%I64d", "9000000000", 9000000000LL);
  ExpectBoth("%I64u", "18446744073709551615", UINT64_MAX);
  ExpectBoth("%I64X", "FFFFFFFFFFFFFFFF", UINT64_MAX);
  ExpectBoth("%Iu", "5000000000", static_cast<std::size_t>(5000000000u));
  ExpectBoth("%zu", "5000000000", static_cast<std::size_t>(5000000000u));
  // Sign-extension of a 32-bit DWORD never leaks into %u.
  ExpectBoth("%u %d", "4294967295 7", 0xFFFFFFFFu, 7);
}

TEST(Format, WidthAndPrecisionFromArguments) {
  ExpectBoth("%*d", "   42", 5, 42);
  ExpectBoth("%-*d|", "42   |", 5, 42);
  ExpectBoth("%*d|", "42   |", -5, 42);  // a negative width left-justifies
  ExpectBoth("%.*d", "00042", 5, 42);
  ExpectBoth("%.*d", "42", -1, 42);  // a negative precision is none
  ExpectBoth("%*.*f", "  3.14", 6, 2, 3.14159);
  ExpectBoth("[%.*hs]", "[abc]", 3, "abcdef");
}

TEST(Format, StringsAndCharactersFollowWindowsWidthRules) {
  // In a wide format %s is wide and %S narrow; in a narrow format the other way round.
  EXPECT_EQ(FormatWide(u"%s|%S|%ls|%hs|%ws", u"wide", "narrow", u"l", "h", u"w"), u"wide|narrow|l|h|w");
  EXPECT_EQ(FormatNarrow("%s|%S|%ls|%hs|%ws", "narrow", u"wide", u"l", "h", u"w"), "narrow|wide|l|h|w");
  EXPECT_EQ(FormatWide(u"%c%C%lc%hc", u'a', 'b', u'c', 'd'), u"abcd");
  EXPECT_EQ(FormatNarrow("%c%C%lc%hc", 'a', u'b', u'c', 'd'), "abcd");
  // Crossing widths converts through UTF-8.
  EXPECT_EQ(FormatWide(u"%S", "gr\xC3\xBC\xC3\x9F"), u"gr\u00FC\u00DF");
  EXPECT_EQ(FormatNarrow("%S", u"\u65E5\u672C"), "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(FormatWide(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)");
  EXPECT_EQ(FormatNarrow("%s", static_cast<const char*>(nullptr)), "(null)");

  ExpectBoth("%8hs|", "     abc|", "abc");
  ExpectBoth("%-8hs|", "abc     |", "abc");
  ExpectBoth("%.2ls", "ab", u"abc");
  ExpectBoth("%5hc|", "    x|", 'x');
  // A precision bounds the read: the buffer below has no terminator.
  const WCHAR unterminated[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(FormatWide(u"%.3s", unterminated), u"xyz");
}

TEST(Format, FloatingPointAndPointers) {
  ExpectBoth("%f", "3.141593", 3.14159265);
  ExpectBoth("%.2f", "3.14", 3.14159265);
  ExpectBoth("%8.3f", "   3.142", 3.14159265);
  ExpectBoth("%-8.1f|", "3.1     |", 3.14159265);
  ExpectBoth("%+.1f", "+2.5", 2.5);
  ExpectBoth("%e", "1.500000e+03", 1500.0);
  ExpectBoth("%E", "1.500000E+03", 1500.0);
  ExpectBoth("%g", "0.0001", 0.0001);
  ExpectBoth("%g", "1e+06", 1000000.0);
  ExpectBoth("%.2f", "-0.50", -0.5);
  ExpectBoth("%p", "00000000DEADBEEF", reinterpret_cast<void*>(0xDEADBEEF));
  ExpectBoth("%p", "0000000000000000", static_cast<void*>(nullptr));
  ExpectBoth("100%%", "100%");
}

TEST(Format, InvalidFormatsFail) {
  int n = 0;
  for (const char* format : {"%", "abc %", "%n", "%k", "%y"}) {
    EXPECT_EQ(FormatNarrow(format, &n), "") << format;
    EXPECT_EQ(_scprintf(format, &n), -1) << format;
  }
  EXPECT_EQ(FormatWide(u"%\u0173", 1), u"");  // not 's' after dropping the high byte
}

TEST(Format, TheFormatsOfTheDriver) {
  EXPECT_EQ(FormatWide(u"%s_%08d", u"Card", 42), u"Card_00000042");
  EXPECT_EQ(FormatWide(u"%s_%s_%08d_%08d", u"a", u"b", 1, 22), u"a_b_00000001_00000022");
  EXPECT_EQ(FormatNarrow("%s_WinJobID_%04d_pg_%04d_%s_", "Card", 12345, 2, "front"),
            "Card_WinJobID_12345_pg_0002_front_");
  EXPECT_EQ(FormatWide(u"/Documents/%i/Pages/%i.%ls.%04i.fpage", 1, 2, u"x", 3), u"/Documents/1/Pages/2.x.0003.fpage");
  EXPECT_EQ(FormatNarrow("%u-%03u", 7u, 5u), "7-005");
  EXPECT_EQ(FormatNarrow("adapter: % ws disabled", u"eth0"), "adapter: eth0 disabled");
  EXPECT_EQ(FormatWide(u"[%s]\r\n%s=%s\r\n", u"S", u"K", u"V"), u"[S]\r\nK=V\r\n");
}

TEST(Format, TruncationRulesOfTheBufferForms) {
  WCHAR w[6];
  char n[6];

  // swprintf_s / sprintf_s: all or nothing.
  EXPECT_EQ(swprintf_s(w, 6, u"%s", u"abcde"), 5);
  EXPECT_EQ(std::u16string(w), u"abcde");
  errno = 0;
  EXPECT_EQ(swprintf_s(w, 6, u"%s", u"abcdef"), -1);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(sprintf_s(n, "%d", 12345), 5);
  EXPECT_STREQ(n, "12345");
  EXPECT_EQ(sprintf_s(n, "%d", 123456), -1);
  EXPECT_STREQ(n, "");
  EXPECT_EQ(swprintf_s(nullptr, 6, u"x"), -1);

  // _snwprintf_s / _snprintf_s.
  EXPECT_EQ(_snwprintf_s(w, 6, _TRUNCATE, u"%s", u"abcdefgh"), -1);
  EXPECT_EQ(std::u16string(w), u"abcde");
  EXPECT_EQ(_snwprintf_s(w, 6, 3, u"%s", u"abcdefgh"), -1);
  EXPECT_EQ(std::u16string(w), u"abc");
  EXPECT_EQ(_snwprintf_s(w, 6, 3, u"%s", u"ab"), 2);
  EXPECT_EQ(std::u16string(w), u"ab");
  errno = 0;
  EXPECT_EQ(_snwprintf_s(w, 6, 10, u"%s", u"abcdefgh"), -1);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(_snprintf_s(n, _TRUNCATE, "%s", "abcdefgh"), -1);
  EXPECT_STREQ(n, "abcde");

  // _snwprintf / _snprintf: no terminator when the text fills or overflows the count.
  for (auto& c : w) c = u'#';
  EXPECT_EQ(_snwprintf(w, 3, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(w, 4), u"abc#");
  for (auto& c : w) c = u'#';
  EXPECT_EQ(_snwprintf(w, 3, u"%s", u"abc"), 3);
  EXPECT_EQ(std::u16string(w, 4), u"abc#");
  EXPECT_EQ(_snwprintf(w, 6, u"%s", u"ab"), 2);
  EXPECT_EQ(std::u16string(w), u"ab");
  for (auto& c : n) c = '#';
  EXPECT_EQ(_snprintf(n, 2, "%d", 123), -1);
  EXPECT_EQ(std::string(n, 3), "12#");
  EXPECT_EQ(_snprintf(nullptr, 0, "%d", 12345), 5);

  // swprintf / vswprintf: the ISO form cuts and terminates.
  EXPECT_EQ(swprintf(w, 6, u"%s", u"abcdefgh"), -1);
  EXPECT_EQ(std::u16string(w), u"abcde");
  EXPECT_EQ(swprintf(w, 6, u"%d", 42), 2);

  // The counting forms.
  EXPECT_EQ(_scwprintf(u"%s=%d", u"key", 1234), 8);
  EXPECT_EQ(_scprintf("%08d", 1), 8);
}

TEST(Format, StringCchPrintfW) {
  WCHAR w[6];
  EXPECT_EQ(StringCchPrintfW(w, 6, u"%d", 12345), S_OK);
  EXPECT_EQ(std::u16string(w), u"12345");
  EXPECT_EQ(StringCchPrintfW(w, 6, u"%d", 123456), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(w), u"12345");
  EXPECT_EQ(StringCchPrintfW(w, 0, u"%d", 1), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchPrintfW(w, STRSAFE_MAX_CCH + 1, u"%d", 1), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchPrintfW(w, 6, u"%n", nullptr), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(w[0], 0);
}

TEST(Format, LongTextsAreWhole) {
  const std::string big(20000, 'x');
  EXPECT_EQ(FormatNarrow("<%s>", big.c_str()).size(), big.size() + 2);
  EXPECT_EQ(FormatWide(u"%10000d", 1).size(), 10000u);
}
