// Code-page conversions: MultiByteToWideChar and WideCharToMultiByte.
//
// The ANSI and OEM code pages (CP_ACP, CP_OEMCP, CP_THREAD_ACP) are UTF-8 here: the logs,
// settings and status files the driver writes through them are ASCII in practice, and UTF-8
// loses nothing. Every other code page (932 Shift-JIS, 1252, ...) converts through iconv.
//
// The Windows protocol: a destination size of 0 asks for the size needed; a destination too
// small gives 0 with ERROR_INSUFFICIENT_BUFFER; a source length of -1 means null-terminated,
// and the terminator is converted and counted; a source length of 0 or a null source is
// ERROR_INVALID_PARAMETER, as is an unknown code page.
//
// Characters the target code page cannot hold become the default character ("?" unless the
// caller gives one) and set *lpUsedDefaultChar. For the ANSI code page that happens only to an
// unpaired surrogate. For CP_UTF8 and CP_UTF7 a default character or a used-default flag is
// ERROR_INVALID_PARAMETER, as on Windows, and an unpaired surrogate becomes U+FFFD (or, with
// WC_ERR_INVALID_CHARS, fails with ERROR_NO_UNICODE_TRANSLATION). Bytes that do not decode
// become U+FFFD (with MB_ERR_INVALID_CHARS: ERROR_NO_UNICODE_TRANSLATION).
#pragma once

#include "win32/WinTypes.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_MACCP = 2;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF7 = 65000;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;
inline constexpr DWORD MB_COMPOSITE = 0x00000002;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

inline constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
inline constexpr DWORD WC_DISCARDNS = 0x00000010;
inline constexpr DWORD WC_SEPCHARS = 0x00000020;
inline constexpr DWORD WC_DEFAULTCHAR = 0x00000040;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int cbMultiByte, LPWSTR wideCharStr,
                        int cchWideChar);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int cchWideChar, LPSTR multiByteStr,
                        int cbMultiByte, LPCSTR defaultChar, LPBOOL usedDefaultChar);

// The ANSI and OEM code pages: 65001 (UTF-8), see above.
UINT GetACP();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT codePage);
