/*
 * Copies, joins, compares, searches and parses null-terminated strings by sending the public
 * functions through a few shared helpers. The copy and concatenate helpers are templates, so the
 * wide and narrow "_s" forms follow one set of rules. Number parsing runs in two steps:
 * ParseInteger reads the text into a 64-bit magnitude with sign and overflow flags, then ToSigned
 * or ToUnsigned clamps that to the result type and sets errno. The strsafe functions measure with
 * BoundedLength as well, but cut the text where the "_s" forms refuse it. No state is kept here
 * between calls; errno is the one side channel.
 */
#include "win32/WideString.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

template <class Char>
std::size_t Length(const Char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Returns max when no terminator lies among the first max characters, which callers use to detect
// an unterminated or too long string. The bound is tested before the character is read, so s[max]
// is never touched.
template <class Char>
std::size_t BoundedLength(const Char* s, std::size_t max) {
  std::size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Returns the difference of the first folded pair that differs, so only the sign has meaning. A
// zero in both strings ends the loop early, which lets callers pass SIZE_MAX for an unlimited
// comparison.
int CompareFolded(const WCHAR* a, const WCHAR* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int ca = win32::FoldCase(a[i]);
    const int cb = win32::FoldCase(b[i]);
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

int CompareNarrowFolded(const char* a, const char* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // The cast to unsigned char makes bytes from 0x80 up sort after ASCII, even where plain char
    // is signed.
    const int ca = static_cast<unsigned char>(FoldAscii(a[i]));
    const int cb = static_cast<unsigned char>(FoldAscii(b[i]));
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Copies all or nothing unless count is _TRUNCATE. With size 5, "abcd" fits (4 < 5); "abcde" gives
// n = 5, so dest is emptied and ERANGE returned, while _TRUNCATE keeps "abcd" and returns
// STRUNCATE.
template <class Char>
errno_t CopyS(Char* dest, std::size_t size, const Char* src, std::size_t count) {
  if (!dest || size == 0) return EINVAL;
  if (!src) {
    dest[0] = 0;
    return EINVAL;
  }
  // For _TRUNCATE the scan stops at size, since a longer source is cut anyway; n == size then
  // means that the text does not fit with its terminator.
  const std::size_t n = BoundedLength(src, count == _TRUNCATE ? size : count);
  if (n < size) {
    // memmove rather than memcpy, so source and destination may overlap.
    std::memmove(dest, src, n * sizeof(Char));
    dest[n] = 0;
    return 0;
  }
  if (count == _TRUNCATE) {
    std::memmove(dest, src, (size - 1) * sizeof(Char));
    dest[size - 1] = 0;
    return STRUNCATE;
  }
  dest[0] = 0;
  return ERANGE;
}

template <class Char>
errno_t CatS(Char* dest, std::size_t size, const Char* src) {
  if (!dest || size == 0) return EINVAL;
  const std::size_t used = BoundedLength(dest, size);
  // used == size means that dest has no terminator, so there is no end to append at. Emptying it
  // leaves a terminated string behind.
  if (used == size || !src) {
    dest[0] = 0;
    return EINVAL;
  }
  const std::size_t n = Length(src);
  // The sum must stay below size to leave room for the terminator: 4 characters plus 1 in a buffer
  // of 5 is refused.
  if (used + n >= size) {
    dest[0] = 0;
    return ERANGE;
  }
  std::memmove(dest + used, src, n * sizeof(Char));
  dest[used + n] = 0;
  return 0;
}

bool IsSpace(WCHAR c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 lies above the largest base, 36, so a character that is no digit ends the loop in
  // ParseInteger for whatever base is in use.
  return 99;
}

// The common parse of the wcsto* family: the magnitude (saturated at UINT64_MAX, overflow
// set), its sign, and where the digits ended.
struct Parsed {
  std::uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
};

// Sets errno only for a null string or a bad base; range errors are left to ToSigned and
// ToUnsigned, which know the width of the result.
Parsed ParseInteger(const WCHAR* s, WCHAR** end, int base) {
  Parsed r;
  // Set first, so that each early return leaves *end at the start of the text, before any white
  // space or sign.
  if (end) *end = const_cast<WCHAR*>(s);
  if (!s || base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    return r;
  }
  const WCHAR* p = s;
  while (IsSpace(*p)) ++p;
  if (*p == '+' || *p == '-') r.negative = *p++ == '-';
  // The prefix counts only when a hexadecimal digit follows. In "0xg" the number is therefore the
  // "0" and parsing ends at the "x". The tests run left to right and stop at a terminator, so
  // nothing is read past it.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  const WCHAR* digits = p;
  while (DigitValue(*p) < base) {
    const auto d = static_cast<std::uint64_t>(DigitValue(*p));
    // Tests before multiplying whether magnitude * base + d would exceed 64 bits. In base 10,
    // after 1844674407370955161 a digit 5 still fits (the result is UINT64_MAX), but a 6 makes the
    // limit 1844674407370955160 and sets overflow.
    if (r.magnitude > (UINT64_MAX - d) / static_cast<std::uint64_t>(base)) {
      r.overflow = true;
      r.magnitude = UINT64_MAX;
    } else if (!r.overflow) {
      r.magnitude = r.magnitude * static_cast<std::uint64_t>(base) + d;
    }
    // Digits are consumed even after an overflow, so *end lands behind the whole number.
    ++p;
  }
  // A fresh result drops a sign already read, so "-" alone gives plain zero.
  if (p == digits) return Parsed{};
  if (end) *end = const_cast<WCHAR*>(p);
  return r;
}

// The negative range reaches one further than the positive one. For a 32-bit type, 2147483648 is
// accepted with a minus sign and clamped to 2147483647 without it.
template <class T>
T ToSigned(const Parsed& r) {
  using Limits = std::numeric_limits<T>;
  const auto maxPositive = static_cast<std::uint64_t>(Limits::max());
  if (r.negative) {
    if (r.overflow || r.magnitude > maxPositive + 1) {
      errno = ERANGE;
      return Limits::min();
    }
    // The minimum is returned by name because, for a 64-bit type, its magnitude 2^63 cannot be
    // held in int64_t and then negated.
    return r.magnitude == maxPositive + 1 ? Limits::min() : static_cast<T>(-static_cast<std::int64_t>(r.magnitude));
  }
  if (r.overflow || r.magnitude > maxPositive) {
    errno = ERANGE;
    return Limits::max();
  }
  return static_cast<T>(r.magnitude);
}

// The range check looks at the magnitude alone; the sign is applied afterwards by unsigned
// wraparound, so "-1" gives the type's maximum without ERANGE.
template <class T>
T ToUnsigned(const Parsed& r) {
  if (r.overflow || r.magnitude > std::numeric_limits<T>::max()) {
    errno = ERANGE;
    return std::numeric_limits<T>::max();
  }
  const T v = static_cast<T>(r.magnitude);
  return r.negative ? static_cast<T>(0 - v) : v;
}

}  // namespace

namespace win32 {

int CompareIgnoreCaseOrdinal(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = FoldCase(a[i]);
    const int cb = FoldCase(b[i]);
    if (ca != cb) return ca - cb;
  }
  // When the common part is equal, the shorter string sorts first. Lengths come from the views, so
  // an embedded zero is compared like any other character.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace win32

std::size_t wcslen(const WCHAR* s) { return Length(s); }
std::size_t wcsnlen(const WCHAR* s, std::size_t maxCount) { return s ? BoundedLength(s, maxCount) : 0; }

int wcscmp(const WCHAR* a, const WCHAR* b) { return wcsncmp(a, b, SIZE_MAX); }

int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (a[i] != b[i] || a[i] == 0) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  }
  return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) { return CompareFolded(a, b, SIZE_MAX); }
int _wcsnicmp(const WCHAR* a, const WCHAR* b, std::size_t count) { return CompareFolded(a, b, count); }

const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
  for (;; ++s) {
    // The match is tested before the terminator, so searching for 0 finds the end of the string.
    // wcsrchr keeps the same order for the same reason.
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}
// The cast to const selects the other overload; without it the function would call itself forever.
WCHAR* wcschr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c)); }

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
  const WCHAR* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (*s == 0) return found;
  }
}
WCHAR* wcsrchr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c)); }

const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find) {
  const std::size_t n = Length(find);
  if (n == 0) return s;
  for (; *s; ++s) {
    // wcsncmp stops at the first difference, including the terminator of s, so a match attempt
    // near the end does not read beyond it.
    if (*s == find[0] && wcsncmp(s, find, n) == 0) return s;
  }
  return nullptr;
}
WCHAR* wcsstr(WCHAR* s, const WCHAR* find) { return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(s), find)); }

errno_t wcscpy_s(WCHAR* dest, std::size_t destSize, const WCHAR* src) {
  // SIZE_MAX - 1 means no limit. SIZE_MAX itself equals _TRUNCATE and would turn an overlong
  // source into a silent cut instead of ERANGE.
  return CopyS(dest, destSize, src, SIZE_MAX - 1);
}
errno_t wcsncpy_s(WCHAR* dest, std::size_t destSize, const WCHAR* src, std::size_t count) {
  return CopyS(dest, destSize, src, count);
}
errno_t wcscat_s(WCHAR* dest, std::size_t destSize, const WCHAR* src) { return CatS(dest, destSize, src); }

LONG wcstol(const WCHAR* s, WCHAR** end, int base) { return ToSigned<LONG>(ParseInteger(s, end, base)); }
ULONG wcstoul(const WCHAR* s, WCHAR** end, int base) { return ToUnsigned<ULONG>(ParseInteger(s, end, base)); }
LONGLONG _wcstoi64(const WCHAR* s, WCHAR** end, int base) { return ToSigned<LONGLONG>(ParseInteger(s, end, base)); }
ULONGLONG _wcstoui64(const WCHAR* s, WCHAR** end, int base) {
  return ToUnsigned<ULONGLONG>(ParseInteger(s, end, base));
}
int _wtoi(const WCHAR* s) { return wcstol(s, nullptr, 10); }
LONG _wtol(const WCHAR* s) { return wcstol(s, nullptr, 10); }
LONGLONG _wtoi64(const WCHAR* s) { return _wcstoi64(s, nullptr, 10); }

int _stricmp(const char* a, const char* b) { return CompareNarrowFolded(a, b, SIZE_MAX); }
int _strnicmp(const char* a, const char* b, std::size_t count) { return CompareNarrowFolded(a, b, count); }
errno_t strcpy_s(char* dest, std::size_t destSize, const char* src) { return CopyS(dest, destSize, src, SIZE_MAX - 1); }
errno_t strncpy_s(char* dest, std::size_t destSize, const char* src, std::size_t count) {
  return CopyS(dest, destSize, src, count);
}
errno_t strcat_s(char* dest, std::size_t destSize, const char* src) { return CatS(dest, destSize, src); }

int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(Length(s)) : 0; }

int lstrcmpW(LPCWSTR a, LPCWSTR b) { return Sign(wcscmp(a ? a : u"", b ? b : u"")); }
int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return Sign(_wcsicmp(a ? a : u"", b ? b : u"")); }

LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxLength) {
  if (!dest || !src || maxLength <= 0) return maxLength == 0 ? dest : nullptr;
  // One place is held back for the terminator: maxLength 4 copies "abc" from "abcdef".
  const std::size_t n = BoundedLength(src, static_cast<std::size_t>(maxLength) - 1);
  std::memmove(dest, src, n * sizeof(WCHAR));
  dest[n] = 0;
  return dest;
}

HRESULT StringCchCopyNW(LPWSTR dest, std::size_t cchDest, LPCWSTR src, std::size_t cchToCopy) {
  if (!dest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH || cchToCopy > STRSAFE_MAX_CCH)
    return STRSAFE_E_INVALID_PARAMETER;
  if (!src) src = u"";
  // The source is read no further than cchToCopy, so it needs no terminator when it holds at least
  // that many characters.
  const std::size_t n = BoundedLength(src, cchToCopy);
  if (n < cchDest) {
    std::memmove(dest, src, n * sizeof(WCHAR));
    dest[n] = 0;
    return S_OK;
  }
  std::memmove(dest, src, (cchDest - 1) * sizeof(WCHAR));
  dest[cchDest - 1] = 0;
  return STRSAFE_E_INSUFFICIENT_BUFFER;
}

HRESULT StringCchCopyW(LPWSTR dest, std::size_t cchDest, LPCWSTR src) {
  return StringCchCopyNW(dest, cchDest, src, STRSAFE_MAX_CCH);
}

HRESULT StringCchCatW(LPWSTR dest, std::size_t cchDest, LPCWSTR src) {
  if (!dest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  const std::size_t used = BoundedLength(dest, cchDest);
  if (used == cchDest) return STRSAFE_E_INVALID_PARAMETER;
  // The remaining room is at least 1 here, so the copy can always terminate. With "abc" in a
  // buffer of 5, 2 places remain, and appending "def" leaves "abcd" and the insufficient-buffer
  // result.
  return StringCchCopyW(dest + used, cchDest - used, src);
}

HRESULT StringCchLengthW(LPCWSTR psz, std::size_t cchMax, std::size_t* pcchLength) {
  if (!psz || cchMax > STRSAFE_MAX_CCH) {
    if (pcchLength) *pcchLength = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  const std::size_t n = BoundedLength(psz, cchMax);
  // The terminator must lie within cchMax: "abc" passes with 4 and fails with 3. A cchMax of 0
  // always fails.
  if (n == cchMax) {
    if (pcchLength) *pcchLength = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  if (pcchLength) *pcchLength = n;
  return S_OK;
}
