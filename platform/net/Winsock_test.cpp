/*
 * Checks the Winsock layer against real loopback sockets, all within one thread: connections wait
 * in the listener's backlog until accepted, so no second thread is needed. Most results are read
 * back through the layer itself, but the keep-alive test asks the system's own getsockopt, chosen
 * by its socklen_t length, to see what really reached the socket. Ports are picked by the system,
 * so the tests do not depend on a fixed one being free. Error checks read WSAGetLastError straight
 * after the failing call, before another call can overwrite it.
 */
#include "net/winsock2.h"

#include "net/LoopbackSocket_testhelper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

TEST(Winsock, StartsAndCleanupsAreCounted) {
  WSADATA data;
  // Other code in the process may have started Winsock already, so counts are compared with this
  // value rather than with 0.
  const int before = WSAStartupCount();
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(WSAStartupCount(), before + 2);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSAStartupCount(), before);
  // A surplus cleanup can only be provoked when nobody else holds a start; otherwise this call
  // would take away theirs.
  if (before == 0) {
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  }
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
}

// A loopback listener on a port the system picks, a client, one exchange each way; a send to a
// peer that has gone fails with a Winsock error instead of a signal.
TEST(Winsock, LoopbackExchangeAndVanishedPeer) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), int(sizeof address)), 0);
  int length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The address asked for port 0; getsockname shows the port actually given, and the client
  // connects to that address.
  EXPECT_NE(ntohs(address.sin_port), 0);
  ASSERT_EQ(listen(listener, SOMAXCONN), 0);

  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), int(sizeof address)), 0);
  SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);

  EXPECT_EQ(send(client, "hello", 5, 0), 5);
  char buffer[16] = {};
  EXPECT_EQ(recv(server, buffer, 16, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // A negative length is refused before the system sees it, so this call does not wait for data.
  EXPECT_EQ(recv(server, buffer, -1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

  EXPECT_EQ(closesocket(client), 0);
  // The orderly close of the client reads as 0 bytes, not as an error.
  EXPECT_EQ(recv(server, buffer, 16, 0), 0);
  int result = 0;
  // The first send usually succeeds, since the system merely queues the byte; the peer's reset
  // then makes a later one fail. The loop allows for that delay and stops at the first failure,
  // with 50 tries as the limit.
  for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) result = send(server, "x", 1, 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  shutdown(server, SD_BOTH);
  closesocket(server);
  closesocket(listener);
}

// A connected pair of loopback sockets: client and accepted server end.
struct LoopbackPair {
  // All three start invalid so that the destructor closes only what was really opened.
  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
  LoopbackPair() {
    sockaddr_in address;
    listener = nettest::BindLoopback(address);
    EXPECT_EQ(listen(listener, 1), 0);
    client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Returns before accept is called, because the system completes the connection in the
    // listener's backlog.
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), int(sizeof address)), 0);
    server = accept(listener, nullptr, nullptr);
  }
  ~LoopbackPair() {
    for (SOCKET s : {client, server, listener})
      if (s != INVALID_SOCKET) closesocket(s);
  }
};

TEST(Winsock, ReceiveTimeoutInMillisecondsEndsTheReceiveWithWsaetimedout) {
  LoopbackPair pair;
  // Ten seconds is a whole number of seconds, so the value must come back exactly after its trip
  // through a timeval. It is only read back, not waited for.
  const DWORD tenSeconds = 10000;
  ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tenSeconds),
                       int(sizeof tenSeconds)),
            0);
  DWORD readBack = 0;
  int length = sizeof readBack;
  ASSERT_EQ(getsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&readBack), &length), 0);
  EXPECT_EQ(readBack, 10000u);
  EXPECT_EQ(length, int(sizeof(DWORD)));

  // Less than a second, so this covers the microsecond part: 50 ms becomes 0 s and 50000 us.
  const DWORD shortWait = 50;
  ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&shortWait),
                       int(sizeof shortWait)),
            0);
  char buffer[4];
  // Nothing is ever sent to the client, so only the time-out can end this receive.
  EXPECT_EQ(recv(pair.client, buffer, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // A receive that asks not to wait reports that it would have blocked.
  EXPECT_EQ(recv(pair.client, buffer, 4, MSG_DONTWAIT), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // Too short a value is refused.
  EXPECT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&shortWait), 2),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(Winsock, KeepAliveValuesInWholeSecondsRoundedUp) {
  LoopbackPair pair;
  // Times in milliseconds and the seconds expected from them: 1500 rounds up to 2, 1 to 1, and 0
  // is raised to the minimum of 1.
  struct Case {
    ULONG idleMs, intervalMs;
    int idleSeconds, intervalSeconds;
  } cases[] = {{10000, 1000, 10, 1}, {1500, 1, 2, 1}, {0, 0, 1, 1}};
  for (const Case& c : cases) {
    tcp_keepalive values{1, c.idleMs, c.intervalMs};
    // A non-zero start value shows that the call really writes the 0.
    DWORD returned = 7;
    ASSERT_EQ(
        WSAIoctl(pair.client, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr), 0)
        << c.idleMs;
    EXPECT_EQ(returned, 0u);
    int on = 0, idle = 0, interval = 0;
    // One length serves all three reads, since each option is an int of the same size.
    socklen_t length = sizeof on;
    ::getsockopt(pair.client, SOL_SOCKET, SO_KEEPALIVE, &on, &length);
    ::getsockopt(pair.client, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
    ::getsockopt(pair.client, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length);
    EXPECT_EQ(on, 1) << c.idleMs;
    EXPECT_EQ(idle, c.idleSeconds) << c.idleMs;
    EXPECT_EQ(interval, c.intervalSeconds) << c.idleMs;
  }
  // Switching off needs no times. The call also passes null for the returned byte count, which is
  // allowed.
  tcp_keepalive off{0, 0, 0};
  ASSERT_EQ(WSAIoctl(pair.client, SIO_KEEPALIVE_VALS, &off, sizeof off, nullptr, 0, nullptr, nullptr, nullptr), 0);
  // Starts at 1 so that a read that failed to write anything would not pass for "off".
  int on = 1;
  socklen_t length = sizeof on;
  ::getsockopt(pair.client, SOL_SOCKET, SO_KEEPALIVE, &on, &length);
  EXPECT_EQ(on, 0);
  // Other control codes and short records are refused.
  EXPECT_EQ(WSAIoctl(pair.client, 0x12345678, &off, sizeof off, nullptr, 0, nullptr, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // Four bytes cannot hold the three-field record, so the call fails before any option is changed.
  EXPECT_EQ(WSAIoctl(pair.client, SIO_KEEPALIVE_VALS, &off, 4, nullptr, 0, nullptr, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(Winsock, GetaddrinfoResolvesNumericLoopbackAndMapsErrors) {
  ADDRINFOA hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOA* found = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.1", "8631", &hints, &found), 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ai_family, AF_INET);
  EXPECT_EQ(found->ai_socktype, SOCK_STREAM);
  EXPECT_EQ(found->ai_protocol, IPPROTO_TCP);
  ASSERT_EQ(found->ai_addrlen, sizeof(sockaddr_in));
  // Address and port are in network byte order, hence the conversions before comparing.
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  EXPECT_EQ(ntohl(address->sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(address->sin_port), 8631);
  freeaddrinfo(found);

  // Restricts the lookup to numeric addresses, so the failure comes at once and does not depend on
  // a name server.
  hints.ai_flags = AI_NUMERICHOST;
  // Any non-null pointer will do: the check below then proves that a failed lookup resets the
  // result to null.
  found = reinterpret_cast<ADDRINFOA*>(&hints);
  EXPECT_EQ(getaddrinfo("not an address", "80", &hints, &found), WSAHOST_NOT_FOUND);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  // The flag is cleared so that the unknown socket type is the only thing wrong with the next
  // request.
  hints.ai_flags = 0;
  hints.ai_socktype = 12345;
  EXPECT_EQ(getaddrinfo("127.0.0.1", "80", &hints, &found), WSAESOCKTNOSUPPORT);
  // The cast selects the overload for this list type, as a bare nullptr would fit the system's
  // function equally well. Null must be accepted as an empty list.
  freeaddrinfo(static_cast<ADDRINFOA*>(nullptr));
}

TEST(Winsock, ConnectToAPortNobodyListensOnIsRefused) {
  // Stays bound for the whole test, so no other process can take the port and start answering on
  // it.
  nettest::UnansweredPort port;
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&port.Address()), int(sizeof(sockaddr_in))),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(client);
}

// SO_EXCLUSIVEADDRUSE on a listener: no other socket binds its port, whatever options it sets
// (SO_REUSEPORT included), and after the listener closed a connection first (its side in
// TIME_WAIT), a new exclusive listener binds the same port again.
TEST(Winsock, ExclusiveAddressUseKeepsOthersOffAndRebindsPastTimeWait) {
  // Port 0 lets the system choose. The option has to be set before bind, which is where it takes
  // effect; on failure the socket is closed and INVALID_SOCKET returned.
  const auto exclusiveListener = [](std::uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int on = 1;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), int(sizeof on)), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), int(sizeof a)) != 0 || listen(s, SOMAXCONN) != 0) {
      closesocket(s);
      return INVALID_SOCKET;
    }
    return s;
  };
  SOCKET listener = exclusiveListener(0);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address{};
  int length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);

  // One rival socket per way of asking to share the port; what names the case in a failure
  // message.
  struct Intruder {
    const char* what;
    int option;  // 0: none
  };
  for (const Intruder& intruder :
       {Intruder{"plain", 0}, Intruder{"SO_REUSEADDR", SO_REUSEADDR}, Intruder{"SO_REUSEPORT", SO_REUSEPORT}}) {
    SCOPED_TRACE(intruder.what);
    SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int on = 1;
    if (intruder.option) {
      // Goes to the system's setsockopt directly, so the option arrives exactly as named.
      ASSERT_EQ(::setsockopt(other, SOL_SOCKET, intruder.option, &on, socklen_t(sizeof on)), 0);
    }
    EXPECT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), int(sizeof address)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    closesocket(other);
  }

  // The server side closes first, so its end of the connection stays in TIME_WAIT.
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), int(sizeof address)), 0);
  SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);
  closesocket(server);
  closesocket(listener);
  char byte;
  // Reading 0 confirms that the server's close has reached the client before the client closes its
  // own end.
  EXPECT_EQ(recv(client, &byte, 1, 0), 0);
  closesocket(client);
  // Without the exclusive option's mapping to SO_REUSEADDR, the connection left in TIME_WAIT would
  // make this bind fail.
  SOCKET again = exclusiveListener(port);
  EXPECT_NE(again, INVALID_SOCKET);
  if (again != INVALID_SOCKET) closesocket(again);

  // A single byte is shorter than the int the option requires, so it is refused without reaching
  // the system.
  const char shortValue = 1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &shortValue, 1), SOCKET_ERROR);
  closesocket(s);
}

}  // namespace
