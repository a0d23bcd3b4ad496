// The installation lock: the named mutex that the USB install service holds while it installs a
// printer, "Local\PrinterInstall_" + the device's instance identifier with every character that
// is not a letter or digit replaced by "_". The monitor takes it before it removes stale queues.
#pragma once

#include <string>

std::u16string MakeInstallMutexName(const std::u16string& instance);

// Takes the lock (waiting up to 30000 ms; a holder that died counts as released) and removes
// the device's queues of the other port kind (0 USB, 1 Standard TCP/IP). False when the lock was
// not obtained or nothing was removed.
bool RunUnderInstallMutex(const std::u16string& instance, int portKind);
