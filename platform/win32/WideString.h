// The wide-string routines of the C runtime, the Windows API and strsafe over UTF-16 (WCHAR is
// char16_t), with their Windows semantics: return values, truncation rules and the errors of
// the "_s" forms. The printf family lives in win32/Format.h, included here.
//
// Case-insensitive routines fold A-Z and the Latin-1 capitals (U+00C0 to U+00DE except U+00D7)
// to small letters, always, whatever the process locale: the "C" locale of Windows' own
// routines as the driver's texts use them. lstrcmpiW orders by the folded code units (Windows
// orders linguistically; equality, which is what callers test, is the same).
//
// The "_s" forms never call an invalid-parameter handler: where Windows would, they empty the
// destination when they can, set errno and return the error, as the handler's "return" choice
// does.
//
// The C runtime names (wcslen, wcscmp, wcstol, ...) are overloads for char16_t beside the C
// library's own (32-bit character) ones; wcstol, wcstoul and _wtol give 32-bit results as on Windows, where
// long is 32-bit.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "win32/Format.h"
#include "win32/WinError.h"
#include "win32/WinTypes.h"

typedef int errno_t;

#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<std::size_t>(-1))
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif

// strsafe results and limit.
inline constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = MakeHresult(0x8007007A);
inline constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = MakeHresult(0x80070057);
inline constexpr HRESULT STRSAFE_E_END_OF_FILE = MakeHresult(0x80070026);
inline constexpr std::size_t STRSAFE_MAX_CCH = 2147483647;

namespace win32 {

// The case folding of every case-insensitive routine here (see above).
constexpr WCHAR FoldCase(WCHAR c) {
  if (c >= u'A' && c <= u'Z') return static_cast<WCHAR>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<WCHAR>(c + 32);
  return c;
}
constexpr WCHAR UpperCase(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WCHAR>(c - 32);
  return c;
}

// Ordinal comparison after FoldCase: negative, zero or positive.
int CompareIgnoreCaseOrdinal(std::u16string_view a, std::u16string_view b);
inline bool EqualIgnoreCaseOrdinal(std::u16string_view a, std::u16string_view b) {
  return CompareIgnoreCaseOrdinal(a, b) == 0;
}

// Equality with only the ASCII letters folded: for names that Windows compares without the
// locale's case table (monitor names, registry path components, host names, language codes).
constexpr bool EqualIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const WCHAR x = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<WCHAR>(a[i] + 32) : a[i];
    const WCHAR y = b[i] >= u'A' && b[i] <= u'Z' ? static_cast<WCHAR>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace win32

// C runtime, wide.
std::size_t wcslen(const WCHAR* s);
std::size_t wcsnlen(const WCHAR* s, std::size_t maxCount);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t count);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, std::size_t count);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find);
WCHAR* wcsstr(WCHAR* s, const WCHAR* find);

// 0 on success; EINVAL for a null or empty destination (or a null source, the destination
// emptied); ERANGE when the text does not fit (the destination emptied).
errno_t wcscpy_s(WCHAR* dest, std::size_t destSize, const WCHAR* src);
// Copies at most count characters; count _TRUNCATE copies what fits and returns STRUNCATE when
// it had to cut.
errno_t wcsncpy_s(WCHAR* dest, std::size_t destSize, const WCHAR* src, std::size_t count);
// EINVAL also when dest holds no terminator within destSize.
errno_t wcscat_s(WCHAR* dest, std::size_t destSize, const WCHAR* src);

template <std::size_t N>
errno_t wcscpy_s(WCHAR (&dest)[N], const WCHAR* src) {
  return wcscpy_s(dest, N, src);
}
template <std::size_t N>
errno_t wcsncpy_s(WCHAR (&dest)[N], const WCHAR* src, std::size_t count) {
  return wcsncpy_s(dest, N, src, count);
}
template <std::size_t N>
errno_t wcscat_s(WCHAR (&dest)[N], const WCHAR* src) {
  return wcscat_s(dest, N, src);
}

// Number parsing: leading white space, an optional sign, digits of the base (0: decimal, or
// octal after "0", hexadecimal after "0x"). Out of range clamps to the type's limit and sets
// errno to ERANGE. *end (when given) points after the last digit used, or at s when none was.
LONG wcstol(const WCHAR* s, WCHAR** end, int base);
ULONG wcstoul(const WCHAR* s, WCHAR** end, int base);
LONGLONG _wcstoi64(const WCHAR* s, WCHAR** end, int base);
ULONGLONG _wcstoui64(const WCHAR* s, WCHAR** end, int base);
int _wtoi(const WCHAR* s);
LONG _wtol(const WCHAR* s);
LONGLONG _wtoi64(const WCHAR* s);

// C runtime, narrow ("C" locale: only A-Z fold).
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, std::size_t count);
errno_t strcpy_s(char* dest, std::size_t destSize, const char* src);
errno_t strncpy_s(char* dest, std::size_t destSize, const char* src, std::size_t count);
errno_t strcat_s(char* dest, std::size_t destSize, const char* src);
template <std::size_t N>
errno_t strcpy_s(char (&dest)[N], const char* src) {
  return strcpy_s(dest, N, src);
}
template <std::size_t N>
errno_t strcat_s(char (&dest)[N], const char* src) {
  return strcat_s(dest, N, src);
}

// Windows API. lstrlenW of null is 0; lstrcmpW and lstrcmpiW return -1, 0 or 1 and treat null
// as the empty string.
int lstrlenW(LPCWSTR s);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// Copies at most maxLength - 1 characters and always terminates (when maxLength > 0).
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxLength);

// strsafe: cchDest is the destination's size in characters, 1 to STRSAFE_MAX_CCH, else
// STRSAFE_E_INVALID_PARAMETER. A result that does not fit is cut to cchDest - 1 characters,
// terminated, and STRSAFE_E_INSUFFICIENT_BUFFER returned.
HRESULT StringCchCopyW(LPWSTR dest, std::size_t cchDest, LPCWSTR src);
HRESULT StringCchCopyNW(LPWSTR dest, std::size_t cchDest, LPCWSTR src, std::size_t cchToCopy);
// STRSAFE_E_INVALID_PARAMETER also when dest holds no terminator within cchDest.
HRESULT StringCchCatW(LPWSTR dest, std::size_t cchDest, LPCWSTR src);
// The length of psz when it ends within cchMax characters, else STRSAFE_E_INVALID_PARAMETER.
HRESULT StringCchLengthW(LPCWSTR psz, std::size_t cchMax, std::size_t* pcchLength);
