/*
 * Checks BSTR allocation, comparison and number parsing. The comparison and parsing tests run over
 * tables of cases, so a new case is one more row. Strings made by a test are freed by that test,
 * since a BSTR has no owner that would do it.
 */
#include "com/OleAuto.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/Locale.h"

TEST(Bstr, KeepsLengthAndInnerNulls) {
  // The array has no terminator of its own, so the null found at index 3 must come from the
  // allocation.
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
  // Replaces c and frees the old string, so one SysFreeString at the end is enough.
  EXPECT_TRUE(SysReAllocString(&c, u"Busy"));
  EXPECT_EQ(std::u16string(c, SysStringLen(c)), u"Busy");
  SysFreeString(c);
}

TEST(VarBstrCmp, ComparesWholeTextsWithCase) {
  BSTR on = SysAllocString(u"ON");
  BSTR lower = SysAllocString(u"on");
  BSTR longer = SysAllocString(u"ONE");
  BSTR empty = SysAllocString(u"");
  // Without flags the order goes by code unit: O is 0x4F and o is 0x6F, so ON comes before on. A
  // text that is a prefix of another comes first.
  const struct {
    BSTR left;
    BSTR right;
    ULONG flags;
    HRESULT expected;
  } cases[] = {
      {on, on, 0, VARCMP_EQ},         {on, lower, 0, VARCMP_LT},   {lower, on, 0, VARCMP_GT},
      {on, longer, 0, VARCMP_LT},     {longer, on, 0, VARCMP_GT},  {on, lower, NORM_IGNORECASE, VARCMP_EQ},
      {nullptr, empty, 0, VARCMP_EQ}, {nullptr, on, 0, VARCMP_LT},
  };
  // The null rows show that a null BSTR equals an empty one and sorts before any other text.
  for (const auto& c : cases) EXPECT_EQ(VarBstrCmp(c.left, c.right, LOCALE_USER_DEFAULT, c.flags), c.expected);
  for (BSTR b : {on, lower, longer, empty}) SysFreeString(b);
}

TEST(VarI4FromStr, ReadsDecimalNumbers) {
  // The rows cover both ends of the 32-bit range, the first value above it, ties in both
  // directions and texts that are not numbers.
  const struct {
    const char16_t* text;
    HRESULT expected;
    LONG value;
  } cases[] = {
      {u"2", S_OK, 2},
      {u"  -17 ", S_OK, -17},
      {u"+4", S_OK, 4},
      {u"2147483647", S_OK, 2147483647},
      {u"-2147483648", S_OK, INT32_MIN},
      {u"2.5", S_OK, 2},
      {u"3.5", S_OK, 4},
      {u"2.51", S_OK, 3},
      {u"2147483648", DISP_E_OVERFLOW, 0},
      {u"99999999999999999999", DISP_E_OVERFLOW, 0},
      {u"", DISP_E_TYPEMISMATCH, 0},
      {u"-", DISP_E_TYPEMISMATCH, 0},
      {u"r1", DISP_E_TYPEMISMATCH, 0},
      {u"Exception", DISP_E_TYPEMISMATCH, 0},
      {u"12ab", DISP_E_TYPEMISMATCH, 0},
  };
  for (const auto& c : cases) {
    LONG value = 0;
    // The text's length is printed on failure to help find the row.
    EXPECT_EQ(VarI4FromStr(c.text, LOCALE_USER_DEFAULT, 0, &value), c.expected) << std::u16string(c.text).size();
    // Rows that fail expect 0, the value set before the call, so this also shows that a failed
    // parse writes nothing.
    EXPECT_EQ(value, c.value);
  }
  LONG value = 0;
  EXPECT_EQ(VarI4FromStr(nullptr, LOCALE_USER_DEFAULT, 0, &value), E_INVALIDARG);
  EXPECT_EQ(VarI4FromStr(u"1", LOCALE_USER_DEFAULT, 0, nullptr), E_INVALIDARG);
}
