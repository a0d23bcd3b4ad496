/*
 * Carries Winsock calls over to the system's POSIX sockets, adapting lengths, option values, flags
 * and error codes on the way. Failures travel in errno, which may hold a system code or a Winsock
 * code from 10000 up; WSAGetLastError translates it only when asked, so a library call made in
 * between can change the answer. Address lookup differs: it also returns its error directly, and
 * it hands out its own copy of the system's list, which has to go back through the freeaddrinfo
 * defined here. Start-ups are merely counted, and no socket call here looks at the count.
 */
#include "net/winsock2.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<int> g_starts{0};

// Values from 10000 up are Winsock codes already, stored in errno by this code or through
// WSASetLastError, so they pass unchanged. EWOULDBLOCK has no label of its own because on Linux it
// equals EAGAIN, and a duplicate case would not compile.
int MapErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    // A send to a vanished peer can end in either of these two, depending on what the system has
    // noticed by then; callers see one code for both.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    default: return e >= 10000 ? e : WSAEINVAL;
  }
}

int Result(long rc) { return rc < 0 ? SOCKET_ERROR : static_cast<int>(rc); }

// A blocking socket's receive that ran out of SO_RCVTIMEO ends with EAGAIN here and with a
// time-out on Windows.
bool TimedOutBlockingReceive(SOCKET s, int flags) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  if (flags & MSG_DONTWAIT) return false;
  // EAGAIN means both an expired time-out and a non-blocking socket without data, so the
  // descriptor's mode has to decide. If fcntl itself fails, the receive is not reported as timed
  // out.
  const int mode = ::fcntl(s, F_GETFL);
  return mode >= 0 && !(mode & O_NONBLOCK);
}

// These two options need converting in both directions: callers pass a DWORD of milliseconds, the
// system a timeval.
bool IsTimeOption(int level, int optname) {
  return level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO);
}

int MapResolverError(int e) {
  switch (e) {
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    // The resolver leaves the real cause in errno here, so this mapping must run before anything
    // else touches errno.
    case EAI_SYSTEM: return MapErrno(errno);
    default: return WSAHOST_NOT_FOUND;  // EAI_NONAME, EAI_NODATA, EAI_ADDRFAMILY
  }
}

// Whole seconds of a time in milliseconds, rounded up; at least 1.
int WholeSecondsUp(ULONG milliseconds) {
  // Adding 999 before the division rounds up: 1500 gives 2499 / 1000 = 2, and 1 gives 1. Only 0
  // yields 0 seconds, which becomes 1; results above 32767 are cut to that.
  const unsigned long seconds = (static_cast<unsigned long>(milliseconds) + 999) / 1000;
  return seconds == 0 ? 1 : static_cast<int>(std::min<unsigned long>(seconds, 32767));
}

}  // namespace

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  if (!lpWSAData) return WSAEFAULT;
  // The major version is the low byte and the minor the high byte, so version 2.2 is 0x0202.
  const BYTE major = wVersionRequested & 0xFF, minor = wVersionRequested >> 8;
  if (major < 1) return WSAVERNOTSUPPORTED;
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  // A request for 2.2 or later is answered with 2.2, an older one with the version asked for: 2.1
  // stays 2.1, and 3.0 becomes 2.2.
  lpWSAData->wVersion = major > 2 || (major == 2 && minor >= 2) ? MAKEWORD(2, 2) : wVersionRequested;
  lpWSAData->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(lpWSAData->szDescription, "POSIX sockets");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  ++g_starts;
  return 0;
}

int WSACleanup() {
  int n = g_starts.load();
  // A failed exchange reloads n, so the loop retries with the current count and stops at 0 instead
  // of going negative. After a successful exchange n still holds the old, positive count, which is
  // how the next test tells success from a surplus call.
  while (n > 0 && !g_starts.compare_exchange_weak(n, n - 1)) {}
  if (n <= 0) {
    errno = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAStartupCount() { return g_starts.load(); }

// Reading does not clear the error. errno belongs to the calling thread, so each thread sees its
// own last error.
int WSAGetLastError() { return MapErrno(errno); }

void WSASetLastError(int iError) { errno = iError; }

int bind(SOCKET s, const sockaddr* name, int namelen) {
  // A negative length has to be stopped before the cast, which would turn it into a huge unsigned
  // one.
  if (namelen < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  return Result(::bind(s, name, static_cast<socklen_t>(namelen)));
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  if (!namelen || *namelen < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  socklen_t length = static_cast<socklen_t>(*namelen);
  long rc = ::getsockname(s, name, &length);
  if (rc == 0) *namelen = static_cast<int>(length);
  return Result(rc);
}

int recv(SOCKET s, char* buf, int len, int flags) {
  if (len < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  long rc;
  do {
    rc = ::recv(s, static_cast<void*>(buf), static_cast<size_t>(len), flags);
  } while (rc < 0 && errno == EINTR);
  // ETIMEDOUT is stored so that WSAGetLastError later answers WSAETIMEDOUT instead of
  // WSAEWOULDBLOCK.
  if (rc < 0 && TimedOutBlockingReceive(s, flags)) errno = ETIMEDOUT;
  return Result(rc);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  if (len < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  long rc;
  do {
    // MSG_NOSIGNAL turns the SIGPIPE of a broken connection, which would end the process by
    // default, into an EPIPE error. The casts to void pointers select the system's send; the
    // overload defined here takes a char pointer and cannot match.
    rc = ::send(s, static_cast<const void*>(buf), static_cast<size_t>(len), flags | MSG_NOSIGNAL);
  } while (rc < 0 && errno == EINTR);
  return Result(rc);
}

// An interrupted close is not repeated, unlike the calls above: Linux has already released the
// descriptor, and its number may by then belong to another thread's file.
int closesocket(SOCKET s) { return Result(::close(s)); }

int connect(SOCKET s, const sockaddr* name, int namelen) {
  if (namelen < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  long rc;
  do {
    rc = ::connect(s, name, static_cast<socklen_t>(namelen));
  } while (rc < 0 && errno == EINTR);
  return Result(rc);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  if (optlen < 0 || (optlen > 0 && !optval)) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  if (IsTimeOption(level, optname)) {
    if (optlen < static_cast<int>(sizeof(DWORD))) {
      errno = EFAULT;
      return SOCKET_ERROR;
    }
    DWORD milliseconds;
    // Copied bytewise because a char pointer promises no alignment for a DWORD.
    std::memcpy(&milliseconds, optval, sizeof milliseconds);
    timeval time{};
    time.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us. A value of 0 means
    // no time-out on both sides.
    time.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return Result(::setsockopt(s, level, optname, &time, socklen_t(sizeof time)));
  }
  if (level == SOL_SOCKET && optname == SO_EXCLUSIVEADDRUSE) {
    if (optlen < static_cast<int>(sizeof(int))) {
      errno = EFAULT;
      return SOCKET_ERROR;
    }
    // On Linux SO_REUSEADDR does not let a second socket bind a port that another one is listening
    // on, yet it allows a bind while old connections sit in TIME_WAIT. The system's SO_REUSEADDR
    // therefore stands in for exclusive use.
    return Result(::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, static_cast<const void*>(optval), socklen_t(sizeof(int))));
  }
  return Result(::setsockopt(s, level, optname, static_cast<const void*>(optval), static_cast<socklen_t>(optlen)));
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  if (!optlen || *optlen < 0 || !optval) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  if (IsTimeOption(level, optname)) {
    if (*optlen < static_cast<int>(sizeof(DWORD))) {
      errno = EFAULT;
      return SOCKET_ERROR;
    }
    timeval time{};
    socklen_t length = sizeof time;
    if (::getsockopt(s, level, optname, &time, &length) != 0) return SOCKET_ERROR;
    const DWORD milliseconds = static_cast<DWORD>(time.tv_sec * 1000 + time.tv_usec / 1000);
    std::memcpy(optval, &milliseconds, sizeof milliseconds);
    *optlen = sizeof milliseconds;
    return 0;
  }
  socklen_t length = static_cast<socklen_t>(*optlen);
  long rc = ::getsockopt(s, level, optname, static_cast<void*>(optval), &length);
  if (rc == 0) *optlen = static_cast<int>(length);
  return Result(rc);
}

// Matches how getaddrinfo below allocates: nodes with new, addresses and names with malloc or
// strdup. A list from the system's resolver must not come here, nor one of these go to the
// system's function. Null is an empty list.
void freeaddrinfo(PADDRINFOA pAddrInfo) {
  while (pAddrInfo) {
    ADDRINFOA* next = pAddrInfo->ai_next;
    std::free(pAddrInfo->ai_canonname);
    std::free(pAddrInfo->ai_addr);
    delete pAddrInfo;
    pAddrInfo = next;
  }
}

int getaddrinfo(const char* pNodeName, const char* pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult) {
  if (!ppResult) {
    errno = WSAEINVAL;
    return WSAEINVAL;
  }
  *ppResult = nullptr;
  addrinfo hints{};
  if (pHints) {
    hints.ai_flags = pHints->ai_flags;
    hints.ai_family = pHints->ai_family;
    hints.ai_socktype = pHints->ai_socktype;
    hints.ai_protocol = pHints->ai_protocol;
  }
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(pNodeName, pServiceName, pHints ? &hints : nullptr, &found);
  if (rc != 0) {
    const int e = MapResolverError(rc);
    errno = e;
    return e;
  }
  ADDRINFOA* head = nullptr;
  // Always points at the link to fill next, first head and then the last node's ai_next, so the
  // copy keeps the resolver's order.
  ADDRINFOA** tail = &head;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    ADDRINFOA* copy = new (std::nothrow) ADDRINFOA{};
    if (copy) {
      *tail = copy;
      tail = &copy->ai_next;
      copy->ai_flags = a->ai_flags;
      copy->ai_family = a->ai_family;
      copy->ai_socktype = a->ai_socktype;
      copy->ai_protocol = a->ai_protocol;
      copy->ai_addrlen = a->ai_addrlen;
      if (a->ai_addr && a->ai_addrlen) {
        copy->ai_addr = static_cast<sockaddr*>(std::malloc(a->ai_addrlen));
        if (copy->ai_addr) std::memcpy(copy->ai_addr, a->ai_addr, a->ai_addrlen);
      }
      if (a->ai_canonname) copy->ai_canonname = ::strdup(a->ai_canonname);
    }
    // A node that was allocated is already linked in, with null for whatever could not be copied,
    // so freeing from head releases the partial entry too. The caller's pointer is still null at
    // this point.
    if (!copy || (a->ai_addr && a->ai_addrlen && !copy->ai_addr) || (a->ai_canonname && !copy->ai_canonname)) {
      ::freeaddrinfo(found);
      freeaddrinfo(head);
      errno = WSA_NOT_ENOUGH_MEMORY;
      return WSA_NOT_ENOUGH_MEMORY;
    }
  }
  ::freeaddrinfo(found);
  *ppResult = head;
  return 0;
}

int WSAIoctl(SOCKET s, DWORD dwIoControlCode, void* lpvInBuffer, DWORD cbInBuffer, void* /*lpvOutBuffer*/,
             DWORD /*cbOutBuffer*/, DWORD* lpcbBytesReturned, void* lpOverlapped, void* lpCompletionRoutine) {
  // Only the keep-alive setting is supported, and only as a direct call without overlapped
  // completion.
  if (dwIoControlCode != SIO_KEEPALIVE_VALS || lpOverlapped || lpCompletionRoutine) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  if (!lpvInBuffer || cbInBuffer < sizeof(tcp_keepalive)) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  tcp_keepalive values;
  std::memcpy(&values, lpvInBuffer, sizeof values);
  const int on = values.onoff ? 1 : 0;
  if (::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, socklen_t(sizeof on)) != 0) return SOCKET_ERROR;
  if (on) {
    // The system counts these times in whole seconds, so shorter values are lengthened rather than
    // lost. With keep-alive off both times are ignored.
    const int idle = WholeSecondsUp(values.keepalivetime), interval = WholeSecondsUp(values.keepaliveinterval);
    if (::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, socklen_t(sizeof idle)) != 0 ||
        ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, socklen_t(sizeof interval)) != 0)
      return SOCKET_ERROR;
  }
  if (lpcbBytesReturned) *lpcbBytesReturned = 0;
  return 0;
}
