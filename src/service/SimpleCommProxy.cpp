/*
 * Sends a request to a relay over TCP and reads back a reply that starts with its length. A
 * connection must be opened first; the request then goes out as a header and payload, and the
 * reply is read as a 4-byte length and that many bytes. Failures are thrown as exceptions, and a
 * rejected request or broken transfer also closes the socket, so the caller must connect again.
 * The socket and the time-out are shared without a lock, so calls from several threads must be put
 * in order outside.
 */
#include "SimpleCommProxy.h"

#include <netinet/in.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/SimpleCommHeader.h"
#include "trace/Trace.h"

namespace {

// An idle connection is probed after 10 seconds, then every second while no answer comes.
constexpr ULONG kKeepAliveIdleMs = 10000;
constexpr ULONG kKeepAliveIntervalMs = 1000;
// A reply grows by at most this much a receive, so that a length the relay states but does not
// send never costs its whole size at once.
constexpr std::size_t kReplyBlock = 1 << 20;

}  // namespace

SimpleCommProxy::SimpleCommProxy(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

SimpleCommProxy::~SimpleCommProxy() {
  // The socket must be closed before WSACleanup, which is called only if this object started
  // Winsock.
  close();
  if (winsockStarted_) {
    winsockStarted_ = false;
    WSACleanup();
  }
}

bool SimpleCommProxy::InitWinsock() {
  WSADATA data;
  if (int e = WSAStartup(MAKEWORD(2, 2), &data)) {
    TRACE_ERROR("SimpleCommProxy: WSAStartup failed: %d", e);
    throw std::runtime_error("SimpleCommProxy: WSAStartup failed");
  }
  return true;
}

void SimpleCommProxy::connect() {
  if (socket_ != INVALID_SOCKET) throw std::runtime_error("SimpleCommProxy: already connected");
  // Winsock is started once and stays up across close and reconnect. If the start throws, the flag
  // stays false and a later connect tries again.
  if (!winsockStarted_) winsockStarted_ = InitWinsock();

  ADDRINFOA hints{};
  // Only IPv4 addresses are asked for.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOA* found = nullptr;
  const std::string service = std::to_string(port_);
  if (int rc = getaddrinfo(host_.c_str(), service.c_str(), &hints, &found); rc != 0 || !found) {
    TRACE_ERROR("SimpleCommProxy: getaddrinfo %s:%s failed: %d", host_.c_str(), service.c_str(), rc);
    if (found) freeaddrinfo(found);
    throw std::runtime_error("SimpleCommProxy: getaddrinfo failed");
  }
  int lastError = 0;
  // Tries the addresses in the order given until one accepts; setting socket_ ends the loop.
  for (const ADDRINFOA* a = found; a && socket_ == INVALID_SOCKET; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      lastError = WSAGetLastError();
      continue;
    }
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      // Read before closesocket, which may overwrite the error.
      lastError = WSAGetLastError();
      closesocket(s);
      continue;
    }
    socket_ = s;
  }
  freeaddrinfo(found);
  if (socket_ == INVALID_SOCKET) {
    TRACE_ERROR("SimpleCommProxy: connect to %s:%u failed: %d", host_.c_str(), unsigned(port_), lastError);
    throw std::runtime_error("SimpleCommProxy: connect failed");
  }

  tcp_keepalive keepAlive{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
  DWORD returned = 0;
  // Keep-alive is optional: if it cannot be set, the connection is used without it.
  if (WSAIoctl(socket_, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr, nullptr) != 0)
    TRACE_WARNING("SimpleCommProxy: keep-alive not set: %d", WSAGetLastError());
  TRACE_INFO("SimpleCommProxy: connected to %s:%u", host_.c_str(), unsigned(port_));
}

void SimpleCommProxy::close() {
  // Makes a second call harmless, as when the destructor runs after an error path has closed the
  // socket.
  if (socket_ == INVALID_SOCKET) return;
  shutdown(socket_, SD_BOTH);
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

void SimpleCommProxy::sendRequest(std::uint16_t targetPort, const std::string& payload, std::uint32_t timeoutMs) {
  if (socket_ == INVALID_SOCKET) throw std::runtime_error("SimpleCommProxy: sendRequest on closed socket");
  // Checked before anything is sent, so a rejected request never leaves half a frame on the
  // connection. The limit also keeps the size within the header's 32-bit field.
  if (payload.size() > MAX_FRAME) {
    TRACE_ERROR("SimpleCommProxy: payload of %zu bytes exceeds %u", payload.size(), MAX_FRAME);
    close();
    throw std::invalid_argument("SimpleCommProxy: payload exceeds MAX_FRAME");
  }
  if (targetPort != 80 && targetPort != 9100) {
    TRACE_ERROR("SimpleCommProxy: destination port %u not allowed", unsigned(targetPort));
    close();
    throw std::invalid_argument("SimpleCommProxy: dst_port not allowed");
  }
  const auto header =
      WriteSimpleCommHeader(SimpleCommHeader{targetPort, static_cast<std::uint32_t>(payload.size()), timeoutMs});
  timeoutMs_ = timeoutMs;
  if (timeoutMs != 0) {
    const DWORD value = timeoutMs;
    // The limit applies to each single receive, not to the whole reply: a reply that keeps
    // trickling in may take longer in total. Zero leaves the option untouched.
    if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), int(sizeof value)) != 0)
      TRACE_WARNING("SimpleCommProxy: receive time-out not set: %d", WSAGetLastError());
  }
  sendAll(reinterpret_cast<const char*>(header.data()), header.size());
  if (!payload.empty()) sendAll(payload.data(), payload.size());
  TRACE_VERBOSE("SimpleCommProxy: sent %zu bytes for port %u", payload.size(), unsigned(targetPort));
}

std::string SimpleCommProxy::readResponse() {
  if (socket_ == INVALID_SOCKET) throw std::runtime_error("SimpleCommProxy: readResponse on closed socket");
  unsigned char prefix[4];
  recvAll(reinterpret_cast<char*>(prefix), sizeof prefix);
  const std::uint32_t length = LoadLe32(prefix);
  // The length comes from the peer, so it is checked before any memory is reserved for the reply.
  if (length > MAX_FRAME) {
    TRACE_ERROR("SimpleCommProxy: response of %u bytes exceeds %u", length, MAX_FRAME);
    close();
    throw std::runtime_error("SimpleCommProxy: response payload too large");
  }
  std::string reply;
  while (reply.size() < length) {
    const std::size_t have = reply.size();
    // A stated length of 2,621,440 bytes is read as 1,048,576 twice and then 524,288. A length of
    // 0 skips the loop and gives an empty reply.
    reply.resize(have + std::min<std::size_t>(kReplyBlock, length - have));
    recvAll(reply.data() + have, reply.size() - have);
  }
  TRACE_VERBOSE("SimpleCommProxy: received %u bytes", length);
  return reply;
}

std::string SimpleCommProxy::exchange(std::uint16_t targetPort, const std::string& payload, std::uint32_t timeoutMs) {
  sendRequest(targetPort, payload, timeoutMs);
  // Closing only the sending side marks the end of the request while the reply can still arrive.
  // Nothing more can be sent on this connection, so another exchange needs close and connect
  // first.
  shutdown(socket_, SD_SEND);
  return readResponse();
}

void SimpleCommProxy::sendAll(const char* data, std::size_t length) {
  std::size_t sent = 0;
  while (sent < length) {
    // send may take fewer bytes than offered, so the loop goes on from what was accepted. The 1
    // MiB cap keeps the length within an int.
    const int n = send(socket_, data + sent, static_cast<int>(std::min<std::size_t>(length - sent, 1 << 20)), 0);
    if (n <= 0) {
      const int e = WSAGetLastError();
      TRACE_ERROR("SimpleCommProxy: send failed after %zu of %zu bytes: %d", sent, length, e);
      close();
      throw std::runtime_error("SimpleCommProxy: send failed");
    }
    sent += static_cast<std::size_t>(n);
  }
}

void SimpleCommProxy::recvAll(char* buffer, std::size_t length) {
  std::size_t have = 0;
  while (have < length) {
    const int n = recv(socket_, buffer + have, static_cast<int>(std::min<std::size_t>(length - have, 1 << 20)), 0);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      continue;
    }
    // Zero means the peer closed its side in good order, but bytes are still due here, so it
    // counts as a failure.
    if (n == 0) {
      TRACE_ERROR("SimpleCommProxy: peer closed after %zu of %zu bytes", have, length);
      close();
      throw std::runtime_error("SimpleCommProxy: peer closed mid-frame");
    }
    const int e = WSAGetLastError();
    // The socket is closed after a time-out too: part of the frame may have been read, and the
    // next read would start in the middle of it.
    if (e == WSAETIMEDOUT) {
      TRACE_ERROR("SimpleCommProxy: no reply within %u ms (%zu of %zu bytes)", timeoutMs_, have, length);
      close();
      throw std::runtime_error("SimpleCommProxy: recv timed out");
    }
    TRACE_ERROR("SimpleCommProxy: recv failed: %d", e);
    close();
    throw std::runtime_error("SimpleCommProxy: recv failed");
  }
}
