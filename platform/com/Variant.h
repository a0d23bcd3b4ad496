// VARIANT: the tagged value of COM automation, as far as the driver uses it.
#pragma once

#include "com/OleAuto.h"
#include "com/Unknwn.h"

using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

struct IDispatch;
struct tagSAFEARRAY;
using SAFEARRAY = tagSAFEARRAY;

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    BYTE bVal;
    CHAR cVal;
    SHORT iVal;
    USHORT uiVal;
    FLOAT fltVal;
    double dblVal;
    double date;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    void* byref;
  };
} VARIANT, VARIANTARG;

void VariantInit(VARIANT* pvarg);
// Frees what the variant owns (its BSTR, its interface reference, its array) and empties it.
HRESULT VariantClear(VARIANT* pvarg);
// Deep copy: a BSTR is duplicated, an interface AddRef'd.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);

// VariantChangeType flags (accepted; the conversions below behave the same with any of them).
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;

// Converts src to the type vt into dest (dest may be src). Supported: VT_EMPTY (as 0), the integer
// types, VT_BOOL, VT_R4, VT_R8 and VT_BSTR (decimal text, surrounding spaces allowed) to each
// other. Floating-point values round to the nearest integer, halves to even. A value outside the
// target's range gives DISP_E_OVERFLOW, text that is no number and any other pair of types
// DISP_E_TYPEMISMATCH; dest is then left as it was.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
