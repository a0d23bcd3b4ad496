// Winsock 2 as the monitor's loopback relay and its client use it, over POSIX sockets: start and
// release (counted, as on Windows: every successful WSAStartup needs one WSACleanup), the socket
// calls in their Winsock shapes, name resolution, the receive time-out and TCP keep-alive, and the
// thread's last Winsock error. A SOCKET is the POSIX descriptor.
// Sends never raise SIGPIPE (Windows has no such signal); a peer that has gone fails the send
// with WSAECONNRESET instead. A blocking receive that outlasts SO_RCVTIMEO fails with
// WSAETIMEDOUT, as on Windows.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#include "win32/WinTypes.h"

using SOCKET = int;
// Some POSIX libraries (the HTTP library among them) define their own INVALID_SOCKET macro of the
// same value; ours takes its place whichever header comes first.
#ifdef INVALID_SOCKET
#undef INVALID_SOCKET
#endif
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int SD_RECEIVE = SHUT_RD;
constexpr int SD_SEND = SHUT_WR;
constexpr int SD_BOTH = SHUT_RDWR;

// The Winsock error numbers the calls report.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSATYPE_NOT_FOUND = 10109;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;
constexpr int WSA_NOT_ENOUGH_MEMORY = 8;

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
};
using LPWSADATA = WSADATA*;

// Version 2.2 and below 2.2 down to 1.0 are accepted; 0 on success, else the error (also for a
// null data pointer).
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// 0, or SOCKET_ERROR with WSANOTINITIALISED when no start is left to release.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);
// How many starts are not yet released in this process.
int WSAStartupCount();

// socket, listen, accept and shutdown are the POSIX calls, which have the Winsock shapes; the
// calls below take Winsock's int lengths. Every call leaves its error for WSAGetLastError. A file
// that includes this header and calls the POSIX send, recv or bind with size_t lengths casts the
// buffer to void* (or the length to socklen_t), so that the call is not ambiguous.
int bind(SOCKET s, const sockaddr* name, int namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int recv(SOCKET s, char* buf, int len, int flags);
int send(SOCKET s, const char* buf, int len, int flags);
int closesocket(SOCKET s);
int connect(SOCKET s, const sockaddr* name, int namelen);

// Socket options in their Winsock shapes: SO_RCVTIMEO and SO_SNDTIMEO (SOL_SOCKET) are a DWORD of
// milliseconds (0: no time-out); every other option is passed to the system as it is.
// SO_EXCLUSIVEADDRUSE (SOL_SOCKET, an int: nonzero on) keeps every other socket off the port a
// listening socket binds. Here that is SO_REUSEADDR and never SO_REUSEPORT: a restarted server
// binds its port again past TIME_WAIT, as on Windows, and no other socket can bind it while it
// listens.
constexpr int SO_EXCLUSIVEADDRUSE = ~4;
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);

// Name resolution: the system's resolver, its answers in Winsock's record layout (freed with
// freeaddrinfo) and its errors as Winsock's (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY,
// WSATYPE_NOT_FOUND, WSAESOCKTNOSUPPORT, WSAEAFNOSUPPORT, WSAEINVAL, WSA_NOT_ENOUGH_MEMORY),
// returned and left for WSAGetLastError.
struct ADDRINFOA {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  std::size_t ai_addrlen;
  char* ai_canonname;
  sockaddr* ai_addr;
  ADDRINFOA* ai_next;
};
using PADDRINFOA = ADDRINFOA*;
int getaddrinfo(const char* pNodeName, const char* pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult);
void freeaddrinfo(PADDRINFOA pAddrInfo);

// TCP keep-alive times of a socket: WSAIoctl(SIO_KEEPALIVE_VALS) with a tcp_keepalive record
// switches keep-alive on or off and sets its idle time and probe interval (milliseconds, kept by
// the system in whole seconds, rounded up, at least 1). Only this control code is known; others fail with
// WSAEINVAL. Overlapped calls are not supported (the last two arguments must be null).
struct tcp_keepalive {
  ULONG onoff;
  ULONG keepalivetime;
  ULONG keepaliveinterval;
};
constexpr DWORD SIO_KEEPALIVE_VALS = 0x98000004;
int WSAIoctl(SOCKET s, DWORD dwIoControlCode, void* lpvInBuffer, DWORD cbInBuffer, void* lpvOutBuffer,
             DWORD cbOutBuffer, DWORD* lpcbBytesReturned, void* lpOverlapped, void* lpCompletionRoutine);
