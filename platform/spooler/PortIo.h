// Byte-stream helpers the port monitors share: waiting for input with a time-out measured on the
// platform clock, and writes that never raise SIGPIPE.
#pragma once

#include <cstddef>

#include "spooler/winsplp.h"

namespace spooler {

// The read time-out of a COMMTIMEOUTS for a read of `size` bytes (milliseconds; INFINITE when
// the port has no total time-out).
DWORD ReadTimeout(const COMMTIMEOUTS& timeouts, DWORD size);

// Waits until fd has input or its peer has gone (true), or the time-out has passed (false).
bool WaitReadable(int fd, DWORD timeoutMs);

// One write of at most size bytes: the count written, or -1 with errno.
long WriteSome(int fd, const void* data, std::size_t size);

// A port read by the Windows rules: a time-out gives TRUE with 0 bytes; a vanished peer gives
// FALSE with ERROR_DEVICE_NOT_CONNECTED.
BOOL ReadWithTimeout(int fd, const COMMTIMEOUTS& timeouts, LPBYTE buffer, DWORD size, LPDWORD read);

}  // namespace spooler
