/*
 * Builds, measures and frees BSTRs, compares them, and turns text into a 32-bit integer. The
 * allocating functions all end in AllocBytes, which puts the byte length in front of the text and
 * returns a pointer just past it. SysStringByteLen and SysFreeString step back over that prefix,
 * so they work only on pointers made here. A null BSTR is accepted for measuring, freeing and
 * comparing.
 */
#include "com/OleAuto.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "win32/Locale.h"

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Null data gives a zeroed buffer of the requested size. For two characters the block takes 4 + 4
// + 3 = 11 bytes.
BSTR AllocBytes(const void* data, std::size_t bytes) {
  // Keeps the length within the 32-bit prefix, with room left for the prefix and terminator where
  // size_t is 32 bits wide.
  if (bytes > 0xFFFFFFF0u) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  const auto len = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &len, kPrefix);
  if (data)
    std::memcpy(block + kPrefix, data, bytes);
  else
    std::memset(block + kPrefix, 0, bytes);
  // Terminator: two null bytes after the text, and one more so an odd byte length stays terminated.
  std::memset(block + kPrefix + bytes, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

// Stops at the first null character. Text with inner nulls has to go through SysAllocStringLen.
BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  std::size_t n = 0;
  while (psz[n]) ++n;
  return AllocBytes(psz, n * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) { return AllocBytes(strIn, std::size_t{ui} * sizeof(OLECHAR)); }

BSTR SysAllocStringByteLen(const char* psz, UINT len) { return AllocBytes(psz, len); }

BOOL SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  // The new string is made before the old one is freed, so psz may point into the old one, and on
  // failure *pbstr stays valid.
  BSTR fresh = SysAllocStringLen(psz, len);
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

// A null psz stores an empty string of length 0, not a null BSTR.
BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  std::size_t n = 0;
  if (psz)
    while (psz[n]) ++n;
  return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(n));
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(reinterpret_cast<unsigned char*>(bstr) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  std::uint32_t len;
  std::memcpy(&len, reinterpret_cast<unsigned char*>(bstr) - kPrefix, kPrefix);
  return len;
}

// An odd byte length is rounded down: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, DWORD lcid, ULONG dwFlags) {
  static const OLECHAR kEmpty[] = {0};
  // Passing the lengths makes inner null characters part of the comparison. A null BSTR has length
  // 0 and gets a valid pointer to go with it.
  const int r = CompareStringW(lcid, dwFlags, bstrLeft ? bstrLeft : kEmpty, static_cast<int>(SysStringLen(bstrLeft)),
                               bstrRight ? bstrRight : kEmpty, static_cast<int>(SysStringLen(bstrRight)));
  switch (r) {
    case CSTR_LESS_THAN: return VARCMP_LT;
    case CSTR_EQUAL: return VARCMP_EQ;
    case CSTR_GREATER_THAN: return VARCMP_GT;
    // CompareStringW returns 0 when it fails, and that ends up here.
    default: return E_INVALIDARG;
  }
}

HRESULT VarI4FromStr(LPCOLESTR strIn, DWORD lcid, ULONG dwFlags, LONG* plOut) {
  (void)lcid;
  (void)dwFlags;
  if (!strIn || !plOut) return E_INVALIDARG;
  auto blank = [](OLECHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  auto digit = [](OLECHAR c) { return c >= u'0' && c <= u'9'; };
  const OLECHAR* p = strIn;
  while (blank(*p)) ++p;
  bool negative = false;
  // Takes at most one sign. A second one is no digit, so the text is refused further down.
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  // The magnitude, kept below 2^33 so it cannot wrap; anything larger overflows anyway.
  std::int64_t magnitude = 0;
  bool anyDigit = false;
  bool overflow = false;
  for (; digit(*p); ++p) {
    anyDigit = true;
    // After an overflow the digits are still consumed, so that text such as 99999999999x counts as
    // a type mismatch and not as an overflow.
    if (!overflow) {
      magnitude = magnitude * 10 + (*p - u'0');
      if (magnitude > 0x1FFFFFFFFLL) overflow = true;
    }
  }
  if (*p == u'.') {
    ++p;
    // Round half to even: the first fraction digit decides, later non-zero digits break a tie.
    int first = -1;
    bool laterNonZero = false;
    for (; digit(*p); ++p) {
      anyDigit = true;
      if (first < 0)
        first = *p - u'0';
      else if (*p != u'0')
        laterNonZero = true;
    }
    // 2.5 stays 2 because 2 is even, 3.5 becomes 4, and 2.51 becomes 3 because a later digit
    // breaks the tie. Rounding acts on the magnitude, so -3.5 gives -4.
    if (first > 5 || (first == 5 && (laterNonZero || (magnitude & 1)))) ++magnitude;
  }
  while (blank(*p)) ++p;
  // The form is judged before the range. A sign or a point without any digit is refused here too.
  if (!anyDigit || *p != 0) return DISP_E_TYPEMISMATCH;
  const std::int64_t value = negative ? -magnitude : magnitude;
  // Checked after rounding, since 2147483647.5 rounds up to a value that no longer fits. The
  // 64-bit value also lets -2147483648 through.
  if (overflow || value < INT32_MIN || value > INT32_MAX) return DISP_E_OVERFLOW;
  *plOut = static_cast<LONG>(value);
  return S_OK;
}
