/*
 * Exercises the automation array from creation to release, both by itself and inside a VARIANT
 * that takes over its ownership. The four tests cover byte data and locking, float elements and
 * index limits, two-dimensional string arrays, and the boundary requests that give null or an
 * empty array. Arrays are released through SafeArrayDestroy or by clearing the VARIANT that holds
 * them.
 */
#include "com/SafeArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A one-dimensional byte array in a VARIANT, as the property bag carries card lines.
TEST(SafeArray, ByteVectorInAVariant) {
  const ULONG lines = 3;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 262 * lines);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 1u);
  LONG lower = -1, upper = -1;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  // The upper bound is inclusive: 786 elements starting at 0 end at 785.
  EXPECT_EQ(upper, 262 * 3 - 1);
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);

  BYTE* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  for (ULONG i = 0; i < 262 * lines; ++i) EXPECT_EQ(data[i], 0) << i;
  // The cast keeps the low 8 bits, so element 256 holds 0 again.
  for (ULONG i = 0; i < 262 * lines; ++i) data[i] = static_cast<BYTE>(i);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);  // still accessed
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  // The single access has already been undone, so there is no lock left to release.
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);

  // From here on value owns the array, so no SafeArrayDestroy may follow; its VariantClear does
  // that work.
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &value), S_OK);
  EXPECT_EQ(copy.vt, VT_ARRAY | VT_UI1);
  ASSERT_NE(copy.parray, array);  // a deep copy
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(copy.parray, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
  EXPECT_EQ(std::memcmp(copy.parray->pvData, array->pvData, 262 * lines), 0);
  // Clearing the copy must leave the first array intact, since value still points to it.
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(copy.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&value), S_OK);  // frees the array
}

TEST(SafeArray, FloatVectorTypeIsTheAreaArrayType) {
  SAFEARRAY* areas = SafeArrayCreateVector(VT_R4, 0, 4);
  ASSERT_NE(areas, nullptr);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_R4;
  value.parray = areas;
  EXPECT_EQ(value.vt, 0x2004);
  // Four elements from 0 make the valid indices 0 to 3; 4 and -1 below are the nearest ones
  // outside.
  LONG index = 2;
  FLOAT f = 1.5f;
  EXPECT_EQ(SafeArrayPutElement(areas, &index, &f), S_OK);
  FLOAT back = 0;
  EXPECT_EQ(SafeArrayGetElement(areas, &index, &back), S_OK);
  EXPECT_EQ(back, 1.5f);
  index = 4;
  EXPECT_EQ(SafeArrayGetElement(areas, &index, &back), DISP_E_BADINDEX);
  index = -1;
  EXPECT_EQ(SafeArrayPutElement(areas, &index, &f), DISP_E_BADINDEX);
  VariantClear(&value);
}

TEST(SafeArray, OwnsItsStringElements) {
  SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 10}};  // leftmost dimension first: 1..2 x 10..12
  SAFEARRAY* names = SafeArrayCreate(VT_BSTR, 2, bounds);
  ASSERT_NE(names, nullptr);
  LONG lower = 0, upper = 0;
  SafeArrayGetLBound(names, 1, &lower);
  SafeArrayGetUBound(names, 1, &upper);
  EXPECT_EQ(lower, 1);
  // An upper bound is lower bound + count - 1: here 1 + 2 - 1 = 2, and 10 + 3 - 1 = 12 for the
  // other dimension.
  EXPECT_EQ(upper, 2);
  SafeArrayGetLBound(names, 2, &lower);
  SafeArrayGetUBound(names, 2, &upper);
  EXPECT_EQ(lower, 10);
  EXPECT_EQ(upper, 12);

  // Indices in the order of rgsabound: rightmost dimension first.
  LONG at[2] = {12, 2};
  BSTR name = SysAllocString(u"Ribbon");
  // A BSTR is passed in as itself, whereas SafeArrayGetElement below takes the address of one.
  EXPECT_EQ(SafeArrayPutElement(names, at, name), S_OK);
  SysFreeString(name);  // the array keeps its own copy
  EXPECT_EQ(SafeArrayPutElement(names, at, nullptr), S_OK);
  BSTR again = SysAllocString(u"Film");
  // The flat index is (2 - 1) + 2 * (12 - 10) = 5, the slot read from pvData below.
  EXPECT_EQ(SafeArrayPutElement(names, at, again), S_OK);
  SysFreeString(again);
  // The leftmost dimension varies fastest: (2, 12) is the last element.
  EXPECT_EQ(std::u16string(static_cast<BSTR*>(names->pvData)[5]), u"Film");

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(names, &copy), S_OK);
  BSTR got = nullptr;
  EXPECT_EQ(SafeArrayGetElement(copy, at, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"Film");
  SysFreeString(got);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(names), S_OK);
}

TEST(SafeArray, RefusesWhatItCannotHold) {
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, nullptr), nullptr);
  // The element count alone is just under 2^64, so multiplying by the element size passes 64 bits.
  SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 0, 0);
  ASSERT_NE(empty, nullptr);
  LONG upper = 0;
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  // No elements from lower bound 0 give 0 + 0 - 1 = -1.
  EXPECT_EQ(upper, -1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

}  // namespace
