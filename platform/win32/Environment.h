// The process environment as Windows programs read it. Names compare without regard to ASCII
// case, as Windows' do. The machine's folders that every Windows process sees in its
// environment are given when the environment lacks them: ALLUSERSPROFILE "C:\ProgramData" and
// PUBLIC "C:\Users\Public" (drive paths, so they land under the machine root).
#pragma once

#include "win32/WinTypes.h"

// The value's length without its terminator; the size needed (with the terminator) when the
// buffer is too small; 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
