// The installation lock: the named mutex that serialises all work on one printer across the
// processes of the machine (the USB install service around an install, the language monitor
// around its removal of stale queues): "Local\PrinterInstall_" + the printer's USB serial number
// with every character that is not a letter or digit replaced by "_".
#pragma once

#include <string>

#include "win32/WinTypes.h"

std::u16string MakeInstallMutexName(const std::u16string& instance);

// Creates (or opens) the named mutex and waits for it up to 30000 ms; a holder that died counts
// as released. On success the handle, owned by the calling thread, goes to `mutex` and the
// result is 0; otherwise no handle is kept and the result is the Win32 error (ERROR_TIMEOUT
// when another holder kept it). `who` names the caller in the trace.
DWORD AcquireInstallMutex(const std::u16string& name, HANDLE& mutex, const char16_t* who);
// Releases the mutex taken by AcquireInstallMutex and closes its handle.
void ReleaseInstallMutex(HANDLE mutex, const char16_t* who);

// Takes the lock (see AcquireInstallMutex) and removes the device's queues of the other port kind
// (0 USB, 1 Standard TCP/IP). False when the lock was not obtained or nothing was removed.
bool RunUnderInstallMutex(const std::u16string& instance, int portKind);
