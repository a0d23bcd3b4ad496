// A loopback peer in place of the monitor's relay, for the relay client's tests: it accepts one
// connection, records what it receives until the client shuts down its sending side, then sends
// the chosen bytes and closes, or keeps the connection open and silent until the peer is
// destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace webproxytest {

class RawRelayPeer {
 public:
  enum class After { Close, Silent };

  explicit RawRelayPeer(std::string answer = {}, After after = After::Close)
      : answer_(std::move(answer)), after_(after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), length) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 || ::listen(listener_, 4) != 0)
      throw std::runtime_error("raw relay peer: no listener");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~RawRelayPeer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t Port() const { return port_; }

  // Waits (up to 20 s of real time) until the client has shut down its sending side or closed,
  // then gives what it sent; `endSeen` tells whether that end came (false: the wait ran out).
  std::string Received(bool* endSeen = nullptr) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return endOfRequest_; });
    if (endSeen) *endSeen = endOfRequest_;
    return received_;
  }
  bool Accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  void Serve() {
    int fd = -1;
    while (fd < 0) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) fd = ::accept(listener_, nullptr, nullptr);
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    if (fd < 0) return;
    {
      std::lock_guard lock(mutex_);
      accepted_ = true;
    }
    char block[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      {
        std::lock_guard lock(mutex_);
        if (stop_) break;
      }
      if (ready <= 0) continue;
      const long n = ::recv(fd, static_cast<void*>(block), sizeof block, 0);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      received_.append(block, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      endOfRequest_ = true;
    }
    changed_.notify_all();
    std::size_t sent = 0;
    while (sent < answer_.size()) {
      const long n = ::send(fd, static_cast<const void*>(answer_.data() + sent), answer_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (after_ == After::Silent) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stop_; });
    }
    ::close(fd);
  }

  std::string answer_;
  After after_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool accepted_ = false;
  bool endOfRequest_ = false;
  std::string received_;
};

// The relay's answer: the reply's length (little-endian), then the reply.
inline std::string RelayReply(const std::string& reply) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((reply.size() >> (8 * i)) & 0xFF);
  return out + reply;
}

}  // namespace webproxytest
