/*
 * Checks the blank test on empty, white-space and mixed text, and upper-casing under two locale
 * names.
 */
#include "filters/MSRenderer/colortrap/TextRoutines.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(TextRoutines, BlankAndUpperCase) {
  EXPECT_TRUE(IsBlank(u""));
  EXPECT_TRUE(IsBlank(u"\t\n \r\v\f"));
  EXPECT_FALSE(IsBlank(u" a "));
  // Copied at once, because a later setlocale call may overwrite the returned buffer.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  EXPECT_EQ(ToUpperWithLocale(u"lrud", "en_US.UTF-8"), u"LRUD");
  EXPECT_EQ(ToUpperWithLocale(u"lrud", "no-such-locale"), u"LRUD");
  EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
}

}  // namespace
