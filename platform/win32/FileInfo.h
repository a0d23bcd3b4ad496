// What the file API reports about a Linux file in Windows terms: attributes, times and the
// error of a failed call on a path.
#pragma once

#include <sys/stat.h>

#include <string>

#include "win32/WinTypes.h"

namespace win32 {

// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_ARCHIVE for a file, with
// FILE_ATTRIBUTE_READONLY when the owner may not write and FILE_ATTRIBUTE_REPARSE_POINT for a
// symbolic link.
DWORD FileAttributesOf(const struct stat& st, bool isLink);

FILETIME ToFileTime(const struct timespec& t);

// The Win32 error for errno after a call on the mapped path: a missing name is
// ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND when it does not.
DWORD PathError(int error, const std::string& mappedPath);

// SetLastError(PathError(errno, mappedPath)).
void SetLastPathError(const std::string& mappedPath);

}  // namespace win32
