#include "net/winsock2.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_starts{0};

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

}  // namespace

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  if (!lpWSAData) return WSAEFAULT;
  const BYTE major = wVersionRequested & 0xFF, minor = wVersionRequested >> 8;
  if (major < 1) return WSAVERNOTSUPPORTED;
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  lpWSAData->wVersion = major > 2 || (major == 2 && minor >= 2) ? MAKEWORD(2, 2) : wVersionRequested;
  lpWSAData->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(lpWSAData->szDescription, "POSIX sockets");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  ++g_starts;
  return 0;
}

int WSACleanup() {
  int n = g_starts.load();
  while (n > 0 && !g_starts.compare_exchange_weak(n, n - 1)) {}
  if (n <= 0) {
    errno = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAStartupCount() { return g_starts.load(); }

int WSAGetLastError() { return MapErrno(errno); }

void WSASetLastError(int iError) { errno = iError; }

int bind(SOCKET s, const sockaddr* name, int namelen) {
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
  return Result(rc);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  if (len < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  long rc;
  do {
    rc = ::send(s, static_cast<const void*>(buf), static_cast<size_t>(len), flags | MSG_NOSIGNAL);
  } while (rc < 0 && errno == EINTR);
  return Result(rc);
}

int closesocket(SOCKET s) { return Result(::close(s)); }
