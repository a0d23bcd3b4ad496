// printf-style formatting in both widths with the Windows C runtime's format rules, the one
// formatter of the project.
//
// Directives: %d %i %u %x %X %o with the flags - + space # 0, a width, a precision, '*' for
// either; %c %C %s %S; %p; %e %E %f %F %g %G %a %A; %%. Length prefixes: hh, h, l, ll, I32,
// I64, I, z, j, t, L, w.
// - Strings and characters follow Windows: in a wide format %s and %c are wide and %S and %C
//   narrow; in a narrow format %s and %c are narrow and %S and %C wide; h always means narrow,
//   l and w always wide. A null string prints "(null)". Narrow text is UTF-8 (the ANSI code
//   page here); crossing widths converts it. A precision limits how many code units of the
//   argument are read, so "%.*s" takes a counted, unterminated buffer.
// - Integers: no prefix, h, hh, l and I32 read a 32-bit argument (with l, because the driver's
//   LONG and DWORD arguments are 32-bit, as a Windows long is); ll, I64, I, z, j and t read 64
//   bits.
// - %p prints the pointer as 16 upper-case hexadecimal digits, as Windows does on 64 bits.
// - %n and any unknown directive make the format invalid: the routines then return -1 (or
//   STRSAFE_E_INVALID_PARAMETER) and FormatWide/FormatNarrow return an empty string.
//
// Truncation rules, as on Windows:
// - _snwprintf/_snprintf (and _vsn...): at most count characters; a terminator only when room
//   is left; -1 when the text was cut.
// - swprintf/vswprintf: the ISO form: cut to count - 1, always terminated, -1 when cut.
// - swprintf_s/sprintf_s (and vs..._s): the whole text or nothing: when it does not fit, the
//   buffer is emptied, errno is ERANGE and the result -1.
// - _snwprintf_s/_snprintf_s: count _TRUNCATE cuts to what fits (terminated, -1); a count below
//   the buffer size cuts to count (terminated, -1); a text that fits neither empties the buffer
//   (errno ERANGE, -1).
// - StringCchPrintfW: see win32/WideString.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "win32/WinTypes.h"

namespace win32 {

// Appends the formatted text to out; false (out unchanged) when the format is invalid.
bool FormatAppendV(std::u16string& out, const WCHAR* format, va_list args);
bool FormatAppendV(std::string& out, const char* format, va_list args);

// The formatted text; empty when the format is invalid.
std::u16string FormatWide(const WCHAR* format, ...);
std::u16string FormatWideV(const WCHAR* format, va_list args);
std::string FormatNarrow(const char* format, ...);
std::string FormatNarrowV(const char* format, va_list args);

}  // namespace win32

// Wide.
int swprintf_s(WCHAR* buffer, std::size_t sizeOfBuffer, const WCHAR* format, ...);
int vswprintf_s(WCHAR* buffer, std::size_t sizeOfBuffer, const WCHAR* format, va_list args);
int _snwprintf_s(WCHAR* buffer, std::size_t sizeOfBuffer, std::size_t count, const WCHAR* format, ...);
int _vsnwprintf_s(WCHAR* buffer, std::size_t sizeOfBuffer, std::size_t count, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...);
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args);
int swprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...);
int vswprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args);
int _scwprintf(const WCHAR* format, ...);
int _vscwprintf(const WCHAR* format, va_list args);
HRESULT StringCchPrintfW(LPWSTR dest, std::size_t cchDest, LPCWSTR format, ...);
HRESULT StringCchVPrintfW(LPWSTR dest, std::size_t cchDest, LPCWSTR format, va_list args);

// Narrow.
int sprintf_s(char* buffer, std::size_t sizeOfBuffer, const char* format, ...);
int vsprintf_s(char* buffer, std::size_t sizeOfBuffer, const char* format, va_list args);
int _snprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, ...);
int _vsnprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, va_list args);
int _snprintf(char* buffer, std::size_t count, const char* format, ...);
int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args);
int _scprintf(const char* format, ...);
int _vscprintf(const char* format, va_list args);

// The array forms of the C++ runtime.
template <std::size_t N>
int swprintf_s(WCHAR (&buffer)[N], const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vswprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
template <std::size_t N>
int _snwprintf_s(WCHAR (&buffer)[N], std::size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf_s(buffer, N, count, format, args);
  va_end(args);
  return n;
}
template <std::size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
template <std::size_t N>
int _snprintf_s(char (&buffer)[N], std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnprintf_s(buffer, N, count, format, args);
  va_end(args);
  return n;
}
