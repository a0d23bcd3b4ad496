// Small shell operations of the installers: a special folder with a fallback, the all-users
// Start-menu folder, saving a shortcut, and whether a file of a driver's file list is present.
#pragma once

#include "win32/WinTypes.h"

// The path of the folder, or of the fallback folder when the first cannot be had, into `path`
// (MAX_PATH characters); non-zero when a path was obtained.
BOOL GetSpecialFolderPath(LPWSTR path, int folder, int fallbackFolder);

// The all-users Start-menu folder (else the desktop) with a trailing backslash, created when
// missing; non-zero when a path was obtained.
BOOL GetCommonStartMenuFolder(LPWSTR path);

// Saves a shortcut to the target at the link path, with the description, the arguments " " and
// the show command SW_SHOWNORMAL. A failure is only traced.
void CreateShellLink(LPCWSTR targetPath, LPCWSTR linkPath, LPCWSTR description);

// True for a null or empty path and for an existing file that is not a folder; the label names
// the file in the trace.
bool FileExistsOrEmpty(LPCWSTR path, LPCWSTR label);
