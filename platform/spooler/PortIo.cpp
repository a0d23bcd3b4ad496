#include "spooler/PortIo.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "win32/Clock.h"
#include "win32/WinError.h"

namespace spooler {

DWORD ReadTimeout(const COMMTIMEOUTS& t, DWORD size) {
  if (t.ReadTotalTimeoutConstant == 0 && t.ReadTotalTimeoutMultiplier == 0)
    return t.ReadIntervalTimeout == MAXDWORD ? 0 : INFINITE;
  std::uint64_t total = std::uint64_t(t.ReadTotalTimeoutMultiplier) * size + t.ReadTotalTimeoutConstant;
  return static_cast<DWORD>(std::min<std::uint64_t>(total, INFINITE - 1));
}

bool WaitReadable(int fd, DWORD timeoutMs) {
  win32::Clock& clock = win32::CurrentClock();
  ULONGLONG deadline = timeoutMs == INFINITE ? ~0ull : clock.TickCount64() + timeoutMs;
  for (;;) {
    // The clock decides how long one real wait may be (a test clock moves time itself); a
    // short slice keeps a moved clock noticed.
    ULONGLONG now = clock.TickCount64();
    if (timeoutMs != INFINITE && now >= deadline) {
      pollfd p{fd, POLLIN, 0};
      return ::poll(&p, 1, 0) > 0;
    }
    DWORD budget = timeoutMs == INFINITE ? 100 : std::min<DWORD>(clock.RealWaitBudget(deadline), 100);
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(budget));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // the read reports the error
  }
}

long WriteSome(int fd, const void* data, std::size_t size) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return ::send(fd, data, size, MSG_NOSIGNAL);
  return ::write(fd, data, size);
}

BOOL ReadWithTimeout(int fd, const COMMTIMEOUTS& timeouts, LPBYTE buffer, DWORD size, LPDWORD read) {
  if (read) *read = 0;
  if (fd < 0) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  if (!buffer || !read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (size == 0) return TRUE;
  if (!WaitReadable(fd, ReadTimeout(timeouts, size))) return TRUE;  // timed out: no bytes
  long n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // End of stream or a reset: the device is gone.
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  *read = static_cast<DWORD>(n);
  return TRUE;
}

}  // namespace spooler
