/*
 * Checks the text functions at their limits: the longest formatted text that still fits, the fixed
 * failure text, and only the shape of the clock and system texts, whose wording depends on the
 * user's settings.
 */
#include "common/text/TextFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/WinError.h"

namespace {

TEST(TextFormat, FormatAnsiString) {
  EXPECT_EQ(FormatAnsiString("%s_%04d", "Card", 7), "Card_0007");
  // An empty result is a result, not a failure.
  EXPECT_EQ(FormatAnsiString(""), "");
  EXPECT_EQ(FormatAnsiString("%s", ""), "");
  const std::string fits(10239, 'x');
  EXPECT_EQ(FormatAnsiString("%s", fits.c_str()), fits);
}

TEST(TextFormat, FormatAnsiStringFailureText) {
  // One character more than the 10,239 that fit: the failure text replaces the whole result, and
  // none of the argument is kept.
  const std::string full(10240, 'x');
  EXPECT_EQ(FormatAnsiString("%s", full.c_str()), "format failure; fmt=%s");
  const std::string longer(20000, 'x');
  EXPECT_EQ(FormatAnsiString("<%s>", longer.c_str()), "format failure; fmt=<%s>");
  EXPECT_EQ(FormatAnsiString(nullptr), "format failure; fmt=");
}

TEST(TextFormat, FormatCurrentDateTimeHasDateAndTime) {
  const std::u16string text = FormatCurrentDateTime();
  ASSERT_NE(text.find(u' '), std::u16string::npos);
  EXPECT_GT(text.find(u' '), 0u);
  // With a space that is neither first nor last, there is text on both sides of it.
  EXPECT_LT(text.find(u' ') + 1, text.size());
}

TEST(TextFormat, FormatSystemMessageIsTrimmed) {
  const std::u16string text = FormatSystemMessage(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.front(), u' ');
  EXPECT_NE(text.back(), u'\n');
  EXPECT_NE(text.back(), u'\r');
  EXPECT_EQ(FormatSystemMessage(0x7FFF1234u), u"");
}

}  // namespace
