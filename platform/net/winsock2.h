// Winsock 2 as the monitor's loopback relay uses it, over POSIX sockets: start and release
// (counted, as on Windows: every successful WSAStartup needs one WSACleanup), the socket calls in
// their Winsock shapes, and the thread's last Winsock error. A SOCKET is the POSIX descriptor.
// Sends never raise SIGPIPE (Windows has no such signal); a peer that has gone fails the send
// with WSAECONNRESET instead.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "win32/WinTypes.h"

using SOCKET = int;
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
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;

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
