#include "win32/ThreadQueue.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "win32/MachineRoot.h"
#include "win32/Thread.h"
#include "win32/WinError.h"

namespace win32 {

namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<ThreadMessage> messages;
  bool woken = false;
};

std::mutex g_queuesMutex;
std::map<DWORD, std::shared_ptr<Queue>>& Queues() {
  static std::map<DWORD, std::shared_ptr<Queue>> queues;
  return queues;
}

std::shared_ptr<Queue> QueueOf(DWORD threadId) {
  std::lock_guard<std::mutex> lock(g_queuesMutex);
  auto it = Queues().find(threadId);
  return it == Queues().end() ? nullptr : it->second;
}

// A message on the wire: message, wParam, lParam (little-endian, 4 + 8 + 8 bytes).
constexpr std::size_t kDatagram = 20;

std::string SocketPath(DWORD pid) { return MachineFolder("threads") + "/" + std::to_string(pid) + ".sock"; }

bool Address(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The main thread's socket: a thread that puts each datagram in the main thread's queue. It ends
// (and the socket goes) with the process.
class MainSocket {
 public:
  bool Start(std::shared_ptr<Queue> queue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) return true;
    m_path = SocketPath(::getpid());
    sockaddr_un addr;
    if (!Address(m_path, addr)) return false;
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    ::unlink(m_path.c_str());
    const mode_t old = ::umask(0077);
    const bool bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound) {
      ::close(m_fd);
      m_fd = -1;
      return false;
    }
    m_owner = ::getpid();
    m_thread = std::thread([this, queue] { Receive(queue); });
    return true;
  }

  ~MainSocket() {
    if (!m_thread.joinable()) return;
    if (m_owner != ::getpid()) {  // a forked child: the thread is not its own
      m_thread.detach();
      return;
    }
    ::shutdown(m_fd, SHUT_RDWR);
    // A datagram socket is not woken by shutdown everywhere: post an empty datagram to itself.
    sockaddr_un addr;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && Address(m_path, addr)) ::sendto(fd, "", 0, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (fd >= 0) ::close(fd);
    m_stopping = true;
    m_thread.join();
    ::close(m_fd);
    ::unlink(m_path.c_str());
  }

 private:
  void Receive(std::shared_ptr<Queue> queue) {
    for (;;) {
      std::uint8_t bytes[64];
      const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, 0);
      if (m_stopping) return;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n != static_cast<ssize_t>(kDatagram)) continue;  // not a message: dropped
      ThreadMessage m;
      std::uint32_t message = 0;
      std::uint64_t w = 0, l = 0;
      std::memcpy(&message, bytes, 4);
      std::memcpy(&w, bytes + 4, 8);
      std::memcpy(&l, bytes + 12, 8);
      m.message = message;
      m.wParam = static_cast<WPARAM>(w);
      m.lParam = static_cast<LPARAM>(l);
      std::lock_guard<std::mutex> lock(queue->mutex);
      queue->messages.push_back(m);
      queue->arrived.notify_all();
    }
  }

  std::mutex m_mutex;
  std::string m_path;
  int m_fd = -1;
  pid_t m_owner = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

MainSocket& TheMainSocket() {
  static MainSocket socket;
  return socket;
}

std::shared_ptr<Queue> OwnQueue() {
  const DWORD self = GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(g_queuesMutex);
  std::shared_ptr<Queue>& queue = Queues()[self];
  if (!queue) queue = std::make_shared<Queue>();
  return queue;
}

}  // namespace

bool EnsureThreadQueue() {
  std::shared_ptr<Queue> queue = OwnQueue();
  if (GetCurrentThreadId() != GetCurrentProcessId()) return true;
  return TheMainSocket().Start(queue);
}

bool TakeThreadMessage(ThreadMessage& out, DWORD milliseconds) {
  EnsureThreadQueue();
  std::shared_ptr<Queue> queue = OwnQueue();
  std::unique_lock<std::mutex> lock(queue->mutex);
  const auto ready = [&] { return !queue->messages.empty() || queue->woken; };
  if (milliseconds == INFINITE) {
    queue->arrived.wait(lock, ready);
  } else if (!queue->arrived.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return false;
  }
  queue->woken = false;
  if (queue->messages.empty()) return false;
  out = queue->messages.front();
  queue->messages.pop_front();
  return true;
}

bool PutThreadMessage(DWORD threadId, const ThreadMessage& message) {
  std::shared_ptr<Queue> queue = QueueOf(threadId);
  if (!queue) return false;
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->messages.push_back(message);
  queue->arrived.notify_all();
  return true;
}

bool WakeThread(DWORD threadId) {
  std::shared_ptr<Queue> queue = QueueOf(threadId);
  if (!queue) return false;
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->woken = true;
  queue->arrived.notify_all();
  return true;
}

}  // namespace win32

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (win32::PutThreadMessage(idThread, {nullptr, Msg, wParam, lParam})) return TRUE;
  // Another process's main thread (its thread id is its process id).
  sockaddr_un addr;
  if (idThread != GetCurrentProcessId() && win32::Address(win32::SocketPath(idThread), addr)) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      std::uint8_t bytes[win32::kDatagram];
      const std::uint32_t message = Msg;
      const std::uint64_t w = wParam, l = static_cast<std::uint64_t>(lParam);
      std::memcpy(bytes, &message, 4);
      std::memcpy(bytes + 4, &w, 8);
      std::memcpy(bytes + 12, &l, 8);
      const ssize_t sent = ::sendto(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::close(fd);
      if (sent == static_cast<ssize_t>(sizeof bytes)) return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_THREAD_ID);
  return FALSE;
}
