/*
 * Exercises the Base64 routines and, in the last test, the decimal number routines. The Decode
 * helper wraps Base64Decode in a string buffer of a chosen capacity and hands back the success
 * flag and the count, so the tests can check the stored bytes and the reported length separately.
 */
#include "common/text/Base64.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text/DecimalText.h"

namespace {

std::string Decode(const std::string& text, DWORD capacity, bool* ok, DWORD* count) {
  std::string buffer(capacity, '\0');
  *count = capacity;
  *ok = Base64Decode(text.c_str(), static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(buffer.data()), count);
  // The reported count can exceed the capacity, so the result is clipped to what the buffer can
  // hold.
  return buffer.substr(0, *count < capacity ? *count : capacity);
}

TEST(Base64, DecodesTheStandardAlphabet) {
  // The text is a std::string so that a case can carry an inner zero byte. A lone "Y" holds only 6
  // bits, too few for a byte, yet decoding it still succeeds with a count of 0.
  const struct {
    std::string text, bytes;
  } cases[] = {
      {"QUJD", "ABC"},
      {"YWJj", "abc"},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWI", "ab"},
      {"Y W\r\nJj", "abc"},
      {"Y", ""},
      {"", ""},
      {"+/+/", "\xFB\xFF\xBF"},
      {std::string("QUJD\0QUJD", 9), "ABC"},  // a zero byte between groups ends the text
  };
  for (const auto& c : cases) {
    bool ok = false;
    DWORD count = 0;
    EXPECT_EQ(Decode(c.text, 16, &ok, &count), c.bytes) << c.text;
    EXPECT_TRUE(ok);
    EXPECT_EQ(count, c.bytes.size());
  }
}

TEST(Base64, SmallBufferAndNullArguments) {
  bool ok = true;
  DWORD count = 0;
  // Eight characters decode to six bytes: four are stored, the call fails, and the count tells the
  // size needed.
  EXPECT_EQ(Decode("QUJDREVG", 4, &ok, &count), "ABCD");
  EXPECT_FALSE(ok);
  EXPECT_EQ(count, 6u);
  count = 5;
  EXPECT_FALSE(Base64Decode(nullptr, 4, nullptr, &count));
  EXPECT_FALSE(Base64Decode("QUJD", 4, nullptr, nullptr));
  // With a null buffer the incoming count of 5 is ignored and replaced by the decoded length,
  // which makes this a size query despite the false result.
  EXPECT_FALSE(Base64Decode("QUJD", 4, nullptr, &count));
  EXPECT_EQ(count, 3u);
}

TEST(Base64, EncodesWithPadding) {
  const std::string bytes =
      "\x00\xFF"
      "abcde";
  EXPECT_EQ(Base64Encode(reinterpret_cast<const BYTE*>("abc"), 3), "YWJj");
  EXPECT_EQ(Base64Encode(reinterpret_cast<const BYTE*>("ab"), 2), "YWI=");
  EXPECT_EQ(Base64Encode(reinterpret_cast<const BYTE*>("a"), 1), "YQ==");
  EXPECT_EQ(Base64Encode(nullptr, 0), "");
  const std::string text = Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
  std::string back(16, '\0');
  DWORD count = 16;
  ASSERT_TRUE(
      Base64Decode(text.c_str(), static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(back.data()), &count));
  EXPECT_EQ(back.substr(0, count), bytes);
}

TEST(DecimalText, FormatsAndParsesInTheCLocale) {
  EXPECT_EQ(FormatFixed(80.5906f, 2), u"80.59");
  // The float nearest to 324.16 lies slightly above it, and widening to double keeps that
  // difference, so six decimals show it.
  EXPECT_EQ(FormatFixed(324.16f, 6), u"324.160004");
  EXPECT_EQ(FormatFixed(215.04f, 6), u"215.039993");
  const struct {
    std::u16string text;
    bool ok;
    float value;
  } cases[] = {
      {u"12.5", true, 12.5f}, {u"  -3", true, -3}, {u"+4e1x", true, 40}, {u".5", true, 0.5f},
      {u"7,5", true, 7},      {u"nan", false, 0},  {u"inf", false, 0},   {u"0x10", true, 0},
      {u"1e99", false, 0},    {u"", false, 0},     {u"-", false, 0},     {u"abc", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects -100, so a successful parse that left the output unwritten would be noticed.
    float value = -100;
    EXPECT_EQ(ParseLeadingFloat(c.text, &value), c.ok);
    if (c.ok) EXPECT_EQ(value, c.value);
  }
}

}  // namespace
