// INI profile files, with the semantics of the Windows profile functions: section and key names
// compare without regard to case, blanks around names and values do not count, ';' starts a
// comment line. The file is a Windows path ("c:\ProgramData\...", mapped under the machine root);
// a bare file name means a file of the Windows folder, as on Windows.
//
// UTF-16LE files (with the FF FE byte-order mark) are read and written back as UTF-16LE; other
// files are 8-bit (ANSI, which is UTF-8 here), and a file that the write function creates is 8-bit.
//
// A write replaces the whole file at once (a new file renamed over the old one) while it holds a
// lock that every writer of the machine takes for that file: two processes writing different keys
// at the same time both get their key, and a writer killed midway leaves the old file or the new,
// never a mixture.
//
// Unlike Windows, a write whose section, key or value would break the line structure is refused
// with ERROR_INVALID_PARAMETER: a CR or LF anywhere, a ']' in a section name, an '=' in a key
// name, or a key name beginning with '[' or ';'. (Windows writes such text as it is, so that a
// value can add sections and keys of its own to the file.)
#pragma once

#include "win32/WinTypes.h"

// Copies a value (or the default when the file, section or key is missing) into the buffer: at
// most nSize - 1 characters and a terminator; returns the number of characters copied. With a
// null lpAppName it lists the section names, with a null lpKeyName the keys of the section: each
// name followed by a NUL and the list by a second NUL (a list cut short by the buffer's size ends
// with two NULs and returns nSize - 2).
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName);

// The value read as a decimal integer: an optional sign and the leading digits ("12abc" is 12,
// "abc" 0, "-5" is -5 as an unsigned 32-bit pattern). nDefault when the key is missing or empty.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);

// Adds or replaces a key; a null lpString deletes the key, a null lpKeyName the whole section.
// A missing file is created (when there is something to write).
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);
