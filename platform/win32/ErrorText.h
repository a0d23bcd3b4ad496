// The system's message texts of error codes (FormatMessage with FORMAT_MESSAGE_FROM_SYSTEM).
//
// The texts are the English ones of Windows, each ending in "\r\n", for the Win32 error codes
// this platform reports and the HRESULTs of the COM layer (an HRESULT of FACILITY_WIN32 has the
// text of its Win32 code). Every language gets the English text. A code without a text fails
// with ERROR_MR_MID_NOT_FOUND. Only system messages are offered; a message from a string or a
// module (FORMAT_MESSAGE_FROM_STRING, FROM_HMODULE) fails with ERROR_NOT_SUPPORTED. System texts
// have no inserts, so FORMAT_MESSAGE_IGNORE_INSERTS changes nothing. The width mask
// FORMAT_MESSAGE_MAX_WIDTH_MASK drops the line end; other widths do not wrap here.
#pragma once

#include <cstdarg>

#include "win32/WinTypes.h"

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

// Writes the text into buffer (size characters with the terminator) and returns its length
// without the terminator; 0 on failure (ERROR_INSUFFICIENT_BUFFER when it does not fit). With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really an LPWSTR* that receives a block from
// LocalAlloc, which the caller frees with LocalFree.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);
// The same text in UTF-8 (the ANSI code page here).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
