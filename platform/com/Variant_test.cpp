/*
 * Checks VariantChangeType for integer ranges, for text and for types that must be refused. The
 * tests compare the HRESULT first and then the target's type tag and the field that belongs to it.
 * A successful conversion must set both, while a refused one must leave the output as it was.
 */
#include "com/Variant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The bits go in through the widest integer field, so callers whose value lives in another field
// pass 0 and set that field afterwards.
VARIANT Of(VARTYPE vt, LONGLONG bits) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.llVal = bits;
  return v;
}

}  // namespace

TEST(VariantChangeType, IntegerConversionsCheckTheTargetRange) {
  struct Case {
    VARIANT source;
    VARTYPE target;
    HRESULT hr;
    LONGLONG value;  // read through the target's field
  };
  VARIANT i2 = Of(VT_I2, 0);
  i2.iVal = -5;
  VARIANT boolTrue = Of(VT_BOOL, 0);
  boolTrue.boolVal = VARIANT_TRUE;
  VARIANT real = Of(VT_R8, 0);
  real.dblVal = 2.5;
  const Case cases[] = {
      {i2, VT_I4, S_OK, -5},
      {i2, VT_UI4, DISP_E_OVERFLOW, 0},
      {Of(VT_UI4, 0xFFFFFFFF), VT_I4, DISP_E_OVERFLOW, 0},
      {Of(VT_UI4, 7), VT_I4, S_OK, 7},
      {Of(VT_I4, 300), VT_UI1, DISP_E_OVERFLOW, 0},
      {Of(VT_I4, 255), VT_UI1, S_OK, 255},
      {boolTrue, VT_I4, S_OK, -1},
      {real, VT_I4, S_OK, 2},  // halves round to even
      {Of(VT_EMPTY, 0), VT_I4, S_OK, 0},
  };
  for (const Case& c : cases) {
    VARIANT out;
    VariantInit(&out);
    // This stops the test on a mismatch, because the checks below read a field chosen by the
    // expected target type.
    ASSERT_EQ(VariantChangeType(&out, &c.source, 0, c.target), c.hr) << "source type " << c.source.vt;
    if (FAILED(c.hr)) {
      EXPECT_EQ(out.vt, VT_EMPTY);
      continue;
    }
    EXPECT_EQ(out.vt, c.target);
    // The target picks the union field to read. The unsigned field is widened as unsigned, so
    // 0xFFFFFFFF would read as 4294967295 and not as -1.
    LONGLONG got = c.target == VT_UI1 ? out.bVal : c.target == VT_UI4 ? static_cast<LONGLONG>(out.ulVal) : out.lVal;
    EXPECT_EQ(got, c.value);
  }
}

TEST(VariantChangeType, TextConvertsBothWays) {
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u" 42 ");
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &text, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 42);
  // This frees the old string and stores the new one in the same variant, so one VariantClear at
  // the end is enough.
  SysReAllocString(&text.bstrVal, u"4x");
  EXPECT_EQ(VariantChangeType(&out, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(out.lVal, 42);  // left as it was
  VARIANT number = Of(VT_I4, 0);
  number.lVal = -17;
  ASSERT_EQ(VariantChangeType(&out, &number, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"-17");
  // In place.
  ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_I2), S_OK);
  // The source string "-17" was held by the output itself, so the conversion has to read it before
  // replacing it.
  EXPECT_EQ(out.vt, VT_I2);
  EXPECT_EQ(out.iVal, -17);
  VariantClear(&text);
}

TEST(VariantChangeType, InterfacesAndArraysDoNotConvert) {
  VARIANT unknown = Of(VT_UNKNOWN, 0);
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &unknown, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VARIANT number = Of(VT_I4, 1);
  EXPECT_EQ(VariantChangeType(&out, &number, 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH);
}
