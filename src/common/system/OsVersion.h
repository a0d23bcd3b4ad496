// The running system's version, as the version service of the system reports it.
#pragma once

#include "win32/OsVersion.h"

// The system's version record from RtlGetVersion of "ntdll.dll", found at run time, with its size
// field set; zeroed (version 0.0) when the module or the function cannot be found or the call
// fails.
RTL_OSVERSIONINFOEXW GetOsVersion();
