// The proxy service's end of the language monitor's loopback relay: one TCP connection to the
// relay port of a USB printer, one framed request out (common/SimpleCommHeader.h) and one framed
// reply back. Every failure raises: std::invalid_argument for a payload or destination the frame
// cannot carry, std::runtime_error for everything else, each text starting "SimpleCommProxy: ".
// Any failure that concerns the connection closes it before the error is raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/winsock2.h"

class SimpleCommProxy {
 public:
  SimpleCommProxy(std::string host, std::uint16_t port);
  // Closes the connection and releases Winsock when connect started it.
  ~SimpleCommProxy();
  SimpleCommProxy(const SimpleCommProxy&) = delete;
  SimpleCommProxy& operator=(const SimpleCommProxy&) = delete;

  // Resolves host (IPv4, TCP) and connects to the first of its addresses that answers, with TCP
  // keep-alive after 10 s idle and every 1 s.
  void connect();
  // Sends the header and the payload; the receive time-out of the connection becomes timeoutMs
  // (0 leaves it unchanged and lets the relay use its default).
  void sendRequest(std::uint16_t targetPort, const std::string& payload, std::uint32_t timeoutMs);
  // The reply's payload (empty when the relay's exchange failed).
  std::string readResponse();
  // sendRequest, the sending side shut down, readResponse.
  std::string exchange(std::uint16_t targetPort, const std::string& payload, std::uint32_t timeoutMs);
  // Shuts the connection down both ways and closes it; nothing when none is open.
  void close();

  bool isOpen() const { return socket_ != INVALID_SOCKET; }
  std::uint32_t lastTimeoutMs() const { return timeoutMs_; }

 private:
  static bool InitWinsock();
  void sendAll(const char* data, std::size_t length);
  void recvAll(char* buffer, std::size_t length);

  std::string host_;
  std::uint16_t port_;
  SOCKET socket_ = INVALID_SOCKET;
  bool winsockStarted_ = false;
  std::uint32_t timeoutMs_ = 0;
};
