// The Win32 error code that stands for a POSIX errno value, for every layer that calls the
// C library in place of the system.
#pragma once

#include "win32/WinTypes.h"

namespace win32 {

// ENOENT gives ERROR_FILE_NOT_FOUND; callers that can tell a missing folder from a missing
// file (Windows answers ERROR_PATH_NOT_FOUND for the former) refine it themselves.
DWORD Win32ErrorFromErrno(int error);

// SetLastError(Win32ErrorFromErrno(errno)).
void SetLastErrorFromErrno();

}  // namespace win32
