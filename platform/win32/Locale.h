// Locales: the user's language from the process's locale environment, locale information, the
// date and time text of a locale, and locale-named string comparison.
//
// The user's locale comes from the POSIX locale environment, read on every call: LC_ALL, else
// LC_MESSAGES, else LANG (the first that is set and not empty). "de_DE.UTF-8" is German
// (Germany, 0x0407, "DEU"); a language without its country takes the language's main country
// ("de" is 0x0407); "C", "POSIX", an unknown language and no setting at all are English
// (United States, 0x0409, "ENU"). The system locale and the user interface language are the
// same locale. SetThreadLocale overrides the locale of the calling thread only.
//
// Day and month names and the AM/PM markers are English for every locale; the default date and
// time pictures follow each locale's usual order.
#pragma once

#include "win32/WinTypes.h"

using LCID = DWORD;
using LANGID = WORD;
using LCTYPE = DWORD;

#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3ff)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)
#define MAKELCID(lgid, srtid)                                                \
  (static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(srtid)) << 16) | \
                      static_cast<DWORD>(static_cast<WORD>(lgid))))
#define LANGIDFROMLCID(lcid) (static_cast<WORD>(lcid))

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_SYS_DEFAULT = 0x02;
inline constexpr WORD SORT_DEFAULT = 0x0;

inline constexpr LCID LOCALE_NEUTRAL = 0x0000;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_CUSTOM_DEFAULT = 0x0C00;

// GetLocaleInfoW types.
inline constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;
inline constexpr LCTYPE LOCALE_USE_CP_ACP = 0x40000000;
inline constexpr LCTYPE LOCALE_RETURN_NUMBER = 0x20000000;
inline constexpr LCTYPE LOCALE_ILANGUAGE = 0x00000001;
inline constexpr LCTYPE LOCALE_SLANGUAGE = 0x00000002;
inline constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x00001001;
inline constexpr LCTYPE LOCALE_SENGLISHLANGUAGENAME = 0x00001001;
inline constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x00000003;
inline constexpr LCTYPE LOCALE_SDATE = 0x0000001D;
inline constexpr LCTYPE LOCALE_STIME = 0x0000001E;
inline constexpr LCTYPE LOCALE_SSHORTDATE = 0x0000001F;
inline constexpr LCTYPE LOCALE_SLONGDATE = 0x00000020;
inline constexpr LCTYPE LOCALE_STIMEFORMAT = 0x00001003;
inline constexpr LCTYPE LOCALE_S1159 = 0x00000028;
inline constexpr LCTYPE LOCALE_S2359 = 0x00000029;
inline constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x00000059;
inline constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x0000005A;
inline constexpr LCTYPE LOCALE_SNAME = 0x0000005C;

// GetDateFormatW / GetTimeFormatW flags.
inline constexpr DWORD DATE_SHORTDATE = 0x00000001;
inline constexpr DWORD DATE_LONGDATE = 0x00000002;
inline constexpr DWORD TIME_NOMINUTESORSECONDS = 0x00000001;
inline constexpr DWORD TIME_NOSECONDS = 0x00000002;
inline constexpr DWORD TIME_NOTIMEMARKER = 0x00000004;
inline constexpr DWORD TIME_FORCE24HOURFORMAT = 0x00000008;

// CompareStringW.
inline constexpr DWORD NORM_IGNORECASE = 0x00000001;
inline constexpr DWORD LINGUISTIC_IGNORECASE = 0x00000010;
inline constexpr int CSTR_LESS_THAN = 1;
inline constexpr int CSTR_EQUAL = 2;
inline constexpr int CSTR_GREATER_THAN = 3;

LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultUILanguage();
LANGID GetSystemDefaultUILanguage();

// The locale's value of the type into data (cchData characters with the terminator). cchData
// 0 returns the size needed; a buffer too small gives 0 with ERROR_INSUFFICIENT_BUFFER; an
// unknown locale ERROR_INVALID_PARAMETER; an unsupported type ERROR_INVALID_FLAGS.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int cchData);

// A date (the current local date when date is null) as text: the picture format, or the
// locale's short (default) or long picture by the flags. Pictures: d dd ddd dddd, M MM MMM
// MMMM, y yy yyyy, g gg (the era, "A.D."), text in single quotes ('' is a quote). Returns the
// characters written with the terminator (or needed, when cchDate is 0).
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateStr, int cchDate);
// A time (the current local time when time is null): pictures h hh H HH m mm s ss t tt, the
// flags as on Windows.
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeStr, int cchTime);

// Compares by code units (after the case folding of win32/WideString.h with NORM_IGNORECASE or
// LINGUISTIC_IGNORECASE); lengths of -1 mean null-terminated. 0 with ERROR_INVALID_PARAMETER
// for a null string.
int CompareStringW(LCID locale, DWORD flags, LPCWSTR string1, int count1, LPCWSTR string2, int count2);
// The same for text in the ANSI code page (UTF-8 here, win32/CodePage.h): both strings are
// converted (bytes that do not decode become U+FFFD) and compared as CompareStringW does; the
// counts are bytes, -1 for null-terminated.
int CompareStringA(LCID locale, DWORD flags, LPCSTR string1, int count1, LPCSTR string2, int count2);
