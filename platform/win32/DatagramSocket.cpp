/*
 * Carries small messages over Unix datagram sockets. Start binds the path and launches a thread
 * that runs Receive, which passes datagrams to the handler; the destructor stops that thread,
 * using SendDatagram to wake it, and then removes the path.
 */
#include "win32/DatagramSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win32 {

namespace {

bool Address(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  // Strictly shorter, to leave room for the terminator copied below.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool DatagramListener::Start(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_thread.joinable()) return true;
  sockaddr_un addr;
  if (!Address(path, addr)) return false;
  m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return false;
  ::unlink(path.c_str());
  // The path must be closed to group and others from the moment bind creates it.
  const mode_t old = ::umask(0077);
  const bool bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  if (!bound) {
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  m_path = path;
  m_handler = std::move(handler);
  m_owner = ::getpid();
  m_thread = std::thread([this] { Receive(); });
  return true;
}

DatagramListener::~DatagramListener() {
  if (!m_thread.joinable()) return;
  if (m_owner != ::getpid()) {  // a forked child: the thread is not its own
    // Destroying a joinable std::thread would end the process.
    m_thread.detach();
    return;
  }
  // Set before the wake-up, so that Receive sees it when recv returns.
  m_stopping = true;
  ::shutdown(m_fd, SHUT_RDWR);
  // A datagram socket is not woken by shutdown everywhere: an empty datagram to itself.
  SendDatagram(m_path, "", 0);
  m_thread.join();
  ::close(m_fd);
  ::unlink(m_path.c_str());
}

void DatagramListener::Receive() {
  for (;;) {
    std::uint8_t bytes[64];
    const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, 0);
    // Tested before n, so the wake-up datagram does not reach the handler.
    if (m_stopping) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    // An empty datagram arrives here with size 0; one over 64 bytes is cut to 64.
    m_handler(bytes, static_cast<std::size_t>(n));
  }
}

bool SendDatagram(const std::string& path, const void* bytes, std::size_t size) {
  sockaddr_un addr;
  if (!Address(path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = ::sendto(fd, bytes, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  return sent == static_cast<ssize_t>(size);
}

}  // namespace win32
