// BSTR: a UTF-16 buffer preceded by its length in bytes (4 bytes) and followed by a null
// character. It may hold inner null characters; a null BSTR is the empty text.
#pragma once

#include <string_view>

#include "win32/WinError.h"
#include "win32/WinTypes.h"

using OLECHAR = WCHAR;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
BSTR SysAllocStringByteLen(const char* psz, UINT len);
BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
BOOL SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);

// VarBstrCmp results.
constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;

// Compares two texts whole, in the order of the locale's comparison (win32/Locale.h
// CompareStringW: code units, case folded with NORM_IGNORECASE among the flags). A null BSTR is
// the empty text. VARCMP_LT, VARCMP_EQ or VARCMP_GT.
HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, DWORD lcid, ULONG dwFlags);

// The decimal number of the text: surrounding blanks, an optional sign, digits and an optional
// fraction after a point (rounded half to even). DISP_E_TYPEMISMATCH for any other text (also an
// empty one), DISP_E_OVERFLOW for a value outside the 32-bit range, E_INVALIDARG for a null
// argument; *plOut is set only on success.
HRESULT VarI4FromStr(LPCOLESTR strIn, DWORD lcid, ULONG dwFlags, LONG* plOut);

namespace com {

// The text of a BSTR, without copying it (empty for a null BSTR).
inline std::u16string_view BstrView(BSTR text) { return std::u16string_view(text ? text : u"", SysStringLen(text)); }

}  // namespace com
