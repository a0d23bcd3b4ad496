// The shell's path routines over Windows paths ('\' separates parts; buffers of MAX_PATH
// characters). Joining puts exactly one backslash between two parts and resolves "." and ".."
// parts, as the shell does; a result of MAX_PATH characters or more fails and changes nothing.
#pragma once

#include "win32/WinTypes.h"

// Appends pszMore (its leading backslashes dropped) to pszPath.
BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);
// pszDir joined with pszFile into pszDest (which may be pszDir); a pszFile with a drive or a
// UNC start stands alone, one beginning with '\' goes under pszDir's drive. Null on failure
// (pszDest emptied).
LPWSTR PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile);
// Resolves "." and ".." parts (never above the root) into pszBuf.
BOOL PathCanonicalizeW(LPWSTR pszBuf, LPCWSTR pszPath);
BOOL PathFileExistsW(LPCWSTR pszPath);
// FILE_ATTRIBUTE_DIRECTORY when the path is a folder, else 0.
BOOL PathIsDirectoryW(LPCWSTR pszPath);
// Removes the last part and its backslash ("C:\a\b.txt" → "C:\a", "C:\a" → "C:\"); FALSE when
// nothing was removed.
BOOL PathRemoveFileSpecW(LPWSTR pszPath);
// The last part of the path (for "C:\a\" the "a\").
LPWSTR PathFindFileNameW(LPCWSTR pszPath);
// The last part's extension with its dot, or the terminator when it has none.
LPWSTR PathFindExtensionW(LPCWSTR pszPath);
// Adds a trailing backslash when there is none; returns the terminator, or null when no room.
LPWSTR PathAddBackslashW(LPWSTR pszPath);
// Removes a trailing backslash unless the path is a root ("C:\"); returns the last character.
LPWSTR PathRemoveBackslashW(LPWSTR pszPath);
