// VariantChangeType between the scalar types and decimal text.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "com/Variant.h"
#include "win32/WideText.h"

namespace {

// A scalar value in the widest form that holds it exactly.
struct Scalar {
  // Tells which of s, u and r holds the value; the other two are not read.
  enum class Kind { Signed, Unsigned, Real } kind = Kind::Signed;
  std::int64_t s = 0;
  std::uint64_t u = 0;
  double r = 0;
};

HRESULT ParseText(BSTR text, Scalar& out) {
  // A null BSTR reads as empty text and so ends as a type mismatch below.
  std::u16string_view t(text ? text : u"", text ? SysStringLen(text) : 0);
  while (!t.empty() && (t.front() == u' ' || t.front() == u'\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == u' ' || t.back() == u'\t')) t.remove_suffix(1);
  // Checked after trimming, so surrounding spaces do not count towards the 64 characters.
  if (t.empty() || t.size() > 64) return DISP_E_TYPEMISMATCH;
  std::string narrow;
  for (char16_t c : t) {
    if (c > 0x7F) return DISP_E_TYPEMISMATCH;
    narrow.push_back(static_cast<char>(c));
  }
  std::size_t i = 0;
  bool negative = false;
  if (narrow[i] == '+' || narrow[i] == '-') negative = narrow[i++] == '-';
  if (i == narrow.size()) return DISP_E_TYPEMISMATCH;
  bool integral = true;
  for (std::size_t j = i; j < narrow.size(); ++j)
    if (narrow[j] < '0' || narrow[j] > '9') integral = false;
  // Whole numbers are parsed digit by digit because a double cannot hold every integer above 2^53;
  // 9007199254740993 stays exact here.
  if (integral) {
    std::uint64_t value = 0;
    for (std::size_t j = i; j < narrow.size(); ++j) {
      const unsigned digit = static_cast<unsigned>(narrow[j] - '0');
      // Checks that value * 10 + digit fits before computing it. For 18446744073709551615 the last
      // digit meets value 1844674407370955161, which equals the limit and passes; with a last
      // digit of 6 the limit falls to 1844674407370955160 and the text overflows.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return DISP_E_OVERFLOW;
      value = value * 10 + digit;
    }
    if (negative) {
      // The negative side reaches one further than the positive: -9223372036854775808 is accepted,
      // -9223372036854775809 overflows.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return DISP_E_OVERFLOW;
      out.kind = Scalar::Kind::Signed;
      // Unsigned subtraction wraps instead of overflowing: 5 becomes 2^64 - 5, which converts to
      // -5.
      out.s = static_cast<std::int64_t>(0 - value);
    } else {
      out.kind = Scalar::Kind::Unsigned;
      out.u = value;
    }
    return S_OK;
  }
  char* end = nullptr;
  // The sign is still in narrow, so strtod applies it and negative is not needed on this path.
  const double value = std::strtod(narrow.c_str(), &end);
  // Leftover characters, as in 1.5x, mean the text is not a number.
  if (!end || *end != '\0' || !std::isfinite(value)) return DISP_E_TYPEMISMATCH;
  out.kind = Scalar::Kind::Real;
  out.r = value;
  return S_OK;
}

HRESULT ReadScalar(const VARIANT& v, Scalar& out) {
  using K = Scalar::Kind;
  switch (v.vt) {
    case VT_EMPTY: out = {K::Signed, 0, 0, 0}; return S_OK;
    case VT_I1: out = {K::Signed, v.cVal, 0, 0}; return S_OK;
    case VT_I2: out = {K::Signed, v.iVal, 0, 0}; return S_OK;
    case VT_I4: out = {K::Signed, v.lVal, 0, 0}; return S_OK;
    case VT_INT: out = {K::Signed, v.intVal, 0, 0}; return S_OK;
    case VT_I8: out = {K::Signed, v.llVal, 0, 0}; return S_OK;
    // Any nonzero boolean becomes -1, matching VARIANT_TRUE.
    case VT_BOOL: out = {K::Signed, v.boolVal ? -1 : 0, 0, 0}; return S_OK;
    case VT_UI1: out = {K::Unsigned, 0, v.bVal, 0}; return S_OK;
    case VT_UI2: out = {K::Unsigned, 0, v.uiVal, 0}; return S_OK;
    case VT_UI4: out = {K::Unsigned, 0, v.ulVal, 0}; return S_OK;
    case VT_UINT: out = {K::Unsigned, 0, v.uintVal, 0}; return S_OK;
    case VT_UI8: out = {K::Unsigned, 0, v.ullVal, 0}; return S_OK;
    case VT_R4: out = {K::Real, 0, 0, v.fltVal}; return S_OK;
    case VT_R8: out = {K::Real, 0, 0, v.dblVal}; return S_OK;
    case VT_BSTR: return ParseText(v.bstrVal, out);
    // By-reference, array and interface tags match no case above and are refused here.
    default: return DISP_E_TYPEMISMATCH;
  }
}

// The value as an integer within [low, high].
HRESULT ToInteger(const Scalar& v, std::int64_t low, std::uint64_t high, bool& negative, std::uint64_t& magnitude) {
  switch (v.kind) {
    case Scalar::Kind::Signed:
      negative = v.s < 0;
      // Negating in unsigned form also handles the lowest 64-bit value, whose positive counterpart
      // has no signed form.
      magnitude =
          negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v.s) : static_cast<std::uint64_t>(v.s);
      break;
    case Scalar::Kind::Unsigned:
      negative = false;
      magnitude = v.u;
      break;
    case Scalar::Kind::Real: {
      // Under the default rounding mode halves go to even: 2.5 gives 2 and 3.5 gives 4.
      const double rounded = std::nearbyint(v.r);
      // The range is checked before the casts, since converting a double the integer type cannot
      // hold is undefined. The upper limit is 2^64 itself, excluded, because 2^64 - 1 has no exact
      // double. NaN and infinity also stop here.
      if (!std::isfinite(rounded) || rounded >= 18446744073709551616.0 || rounded < -9223372036854775808.0)
        return DISP_E_OVERFLOW;
      negative = rounded < 0;
      magnitude = negative ? static_cast<std::uint64_t>(-(rounded + 1)) + 1 : static_cast<std::uint64_t>(rounded);
      break;
    }
  }
  if (negative) {
    // An unsigned target has low 0, so its limit is 0 and any negative value overflows. For low
    // -128 the limit is 128, one more than the positive side allows.
    const std::uint64_t limit = low < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(low) : 0;
    if (magnitude > limit) return DISP_E_OVERFLOW;
  } else if (magnitude > high) {
    return DISP_E_OVERFLOW;
  }
  return S_OK;
}

template <class T>
HRESULT Integer(const Scalar& v, T& out) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  const HRESULT hr = ToInteger(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), negative, magnitude);
  if (FAILED(hr)) return hr;
  // For -5 the magnitude is 5, and 0 - 5 wraps to 2^64 - 5, whose low bits read as -5 in a signed
  // T.
  out = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
  return S_OK;
}

double Real(const Scalar& v) {
  switch (v.kind) {
    case Scalar::Kind::Signed: return static_cast<double>(v.s);
    case Scalar::Kind::Unsigned: return static_cast<double>(v.u);
    case Scalar::Kind::Real: return v.r;
  }
  return 0;
}

std::string Text(const Scalar& v) {
  switch (v.kind) {
    case Scalar::Kind::Signed: return std::to_string(v.s);
    case Scalar::Kind::Unsigned: return std::to_string(v.u);
    case Scalar::Kind::Real: {
      char buffer[64];
      // Fifteen significant digits hide binary rounding noise, so the double 0.1 + 0.2 prints as
      // 0.3.
      std::snprintf(buffer, sizeof buffer, "%.15g", v.r);
      return buffer;
    }
  }
  return {};
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  // This shortcut also serves types that ReadScalar refuses, such as arrays and interfaces.
  if (src->vt == vt && vt != VT_BSTR) {
    if (dest != src) return VariantCopy(dest, src);
    return S_OK;
  }
  Scalar value;
  HRESULT hr = ReadScalar(*src, value);
  if (FAILED(hr)) return hr;
  // Built apart from dest, so a conversion that fails leaves dest untouched, and dest may be src.
  VARIANT result;
  VariantInit(&result);
  result.vt = vt;
  switch (vt) {
    case VT_I1: hr = Integer(value, result.cVal); break;
    case VT_I2: hr = Integer(value, result.iVal); break;
    case VT_I4: hr = Integer(value, result.lVal); break;
    case VT_INT: hr = Integer(value, result.intVal); break;
    case VT_I8: hr = Integer(value, result.llVal); break;
    case VT_UI1: hr = Integer(value, result.bVal); break;
    case VT_UI2: hr = Integer(value, result.uiVal); break;
    case VT_UI4: hr = Integer(value, result.ulVal); break;
    case VT_UINT: hr = Integer(value, result.uintVal); break;
    case VT_UI8: hr = Integer(value, result.ullVal); break;
    case VT_R8: result.dblVal = Real(value); break;
    case VT_R4: {
      const double d = Real(value);
      // A double infinity also exceeds the largest float and overflows.
      if (std::fabs(d) > std::numeric_limits<float>::max()) hr = DISP_E_OVERFLOW;
      result.fltVal = static_cast<float>(d);
      break;
    }
    // Compared without rounding, so 0.5 counts as true.
    case VT_BOOL: result.boolVal = Real(value) != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: {
      if (src->vt == VT_BSTR) return dest == src ? S_OK : VariantCopy(dest, src);
      const std::u16string text = win32::Utf8ToUtf16(Text(value));
      result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!result.bstrVal) return E_OUTOFMEMORY;
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  // Clearing waits until the value has been read, because dest may be src. It fails when dest
  // holds a locked array, and result must then free its own string. On success the plain
  // assignment hands that string to dest, so result is not cleared.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}
