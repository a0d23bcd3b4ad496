// Loopback sockets of the tests: a TCP socket bound to 127.0.0.1 on a port the system picks, and a
// port nobody listens on (held by a bound socket that does not listen, so a connect is refused).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "net/winsock2.h"

namespace nettest {

// A new TCP socket bound to 127.0.0.1; `address` receives where.
inline SOCKET BindLoopback(sockaddr_in& address) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  return s;
}

class UnansweredPort {
 public:
  UnansweredPort() : socket_(BindLoopback(address_)) {}
  ~UnansweredPort() { closesocket(socket_); }
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  std::uint16_t Port() const { return ntohs(address_.sin_port); }
  const sockaddr_in& Address() const { return address_; }

 private:
  sockaddr_in address_{};
  SOCKET socket_;
};

}  // namespace nettest
