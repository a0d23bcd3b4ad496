/*
 * Checks the conversions in both directions through the calls a user makes: a size query, then a
 * conversion into a buffer of exactly that size. Two helpers wrap this pair of calls and return
 * "<fail>" when the query gives 0, so a test can compare a refusal like any other text. The tests
 * cover exact mappings, the size protocol and its errors, characters the target page lacks, and
 * bytes that do not decode.
 */
#include "win32/CodePage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "win32/WinError.h"

namespace {

// The two-call protocol of the callers: ask for the size, then convert.
std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  // An empty input also ends in "<fail>", because a source length of 0 is refused.
  const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n == 0) return u"<fail>";
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  return out;
}

// usedDefault goes to both calls and ends with the answer of the second. For CP_UTF8 both optional
// arguments must stay null, or the call is refused.
std::string ToBytes(UINT cp, const std::u16string& text, BOOL* usedDefault = nullptr,
                    const char* defaultChar = nullptr) {
  const int n =
      WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar, usedDefault);
  if (n == 0) return "<fail>";
  std::string out(static_cast<std::size_t>(n), '\0');
  EXPECT_EQ(
      WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, defaultChar, usedDefault),
      n);
  return out;
}

}  // namespace

// Each text has an exact counterpart in its page, so the same pair can be checked both ways.
TEST(CodePage, RoundTrips) {
  const struct {
    UINT cp;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {CP_UTF8, u"gr\u00FC\u00DF \U0001F600", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"},
      {CP_ACP, u"Caf\u00E9", "Caf\xC3\xA9"},  // the ANSI code page is UTF-8 here
      {CP_OEMCP, u"x", "x"},
      {1252, u"Caf\u00E9 \u20AC", "Caf\xE9 \x80"},
      {932, u"\u65E5\u672C\u8A9E", "\x93\xFA\x96\x7B\x8C\xEA"},  // Nihongo in Shift-JIS
      {932, u"\uFF76\uFF85 ABC", "\xB6\xC5 ABC"},                // half-width katakana are one byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToBytes(c.cp, c.text), c.bytes) << c.cp;
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.text) << c.cp;
  }
}

TEST(CodePage, SizeQueryAndBufferProtocol) {
  // -1: null-terminated, the terminator converted and counted.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  // Filled with x so that the terminator in w[3] can only come from the conversion; the string
  // built from w below depends on it.
  WCHAR w[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 4), 4);
  EXPECT_EQ(std::u16string(w), u"abc");
  // An explicit length converts no terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);
  // A buffer too small.
  SetLastError(0);
  // The text needs 4 characters with its terminator and gets 3.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Each U+00E9 takes two bytes in UTF-8, so the pair needs 4 and one byte is missing.
  char b[3];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9\u00E9", 2, b, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
  // Bad arguments.
  const struct {
    // A callable per row lets one table hold calls of both functions with different arguments.
    const char* name;
    std::function<int()> call;
    DWORD error;
  } bad[] = {
      {"zero length", [] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {"null source", [] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {"null target", [] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 4); }, ERROR_INVALID_PARAMETER},
      {"unknown page", [] { return MultiByteToWideChar(12345, 0, "abc", -1, nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {"UTF-8 flags", [] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", -1, nullptr, 0); },
       ERROR_INVALID_FLAGS},
      {"UTF-8 default", [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : bad) {
    // Cleared before each row, so an error left by the row before cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The flag pointer alone is enough for a refusal, even with a null default character.
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePage, UnmappableCharactersBecomeTheDefaultCharacter) {
  BOOL used = FALSE;
  EXPECT_EQ(ToBytes(1252, u"a\u65E5b", &used), "a?b");
  EXPECT_TRUE(used);
  // Starts as TRUE to show that a conversion without replacements writes FALSE.
  used = TRUE;
  EXPECT_EQ(ToBytes(1252, u"plain", &used), "plain");
  EXPECT_FALSE(used);
  // The caller's "*" takes the place of the usual "?" for a character Shift-JIS lacks.
  EXPECT_EQ(ToBytes(932, u"\u0100", &used, "*"), "*");
  EXPECT_TRUE(used);
  // A surrogate pair that the code page cannot hold is one character.
  EXPECT_EQ(ToBytes(1252, u"\U0001F600", &used), "?");
  // An unpaired surrogate is all that UTF-8 cannot hold.
  EXPECT_EQ(ToBytes(CP_ACP, std::u16string(u"a") + char16_t(0xD800) + u"b", &used), "a?b");
  EXPECT_TRUE(used);
  // An unpaired low half is replaced just like an unpaired high one. No flag is passed, since
  // CP_UTF8 would refuse it.
  EXPECT_EQ(ToBytes(CP_UTF8, std::u16string(u"a") + char16_t(0xDC00)), "a\xEF\xBF\xBD");
  const std::u16string lone(1, char16_t(0xD800));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePage, InvalidInputBytes) {
  // The literal is split because \xFFb would be read as one longer hex escape.
  EXPECT_EQ(ToWide(CP_UTF8,
                   "a\xFF"
                   "b"),
            u"a\uFFFDb");
  EXPECT_EQ(ToWide(CP_UTF8, "a\xEF\xBF\xBD"), u"a\uFFFD");  // a real U+FFFD is valid
  // Strict mode must tell a genuine U+FFFD in the input from one that replaced a bad byte; the
  // next check is the opposite case.
  EXPECT_EQ(ToWide(CP_UTF8, "a\xEF\xBF\xBD", MB_ERR_INVALID_CHARS), u"a\uFFFD");
  EXPECT_EQ(ToWide(CP_UTF8, "a\xFF", MB_ERR_INVALID_CHARS), u"<fail>");
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // iconv reports this as an incomplete sequence rather than an invalid one, and the decoder must
  // replace both.
  EXPECT_EQ(ToWide(932, "a\x81"), u"a\uFFFD");  // a lead byte without its trail byte
  EXPECT_EQ(ToWide(932, "a\x81", MB_ERR_INVALID_CHARS), u"<fail>");
  EXPECT_EQ(GetACP(), CP_UTF8);
  EXPECT_TRUE(IsValidCodePage(932));
  EXPECT_FALSE(IsValidCodePage(12345));
}
