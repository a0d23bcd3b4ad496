#include "com/OleAuto.h"

#include <gtest/gtest.h>

TEST(Bstr, KeepsLengthAndInnerNulls) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[3], 0);  // terminated
  SysFreeString(b);

  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);

  BSTR c = SysAllocString(u"Ready");
  EXPECT_TRUE(SysReAllocString(&c, u"Busy"));
  EXPECT_EQ(std::u16string(c, SysStringLen(c)), u"Busy");
  SysFreeString(c);
}
