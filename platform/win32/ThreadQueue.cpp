/*
 * Keeps one message queue per thread, in a map from thread id to a shared queue, and moves
 * messages into it by two routes. A post within the process appends straight to the target's
 * queue; a post to another process's main thread travels as a 20-byte datagram, which that
 * process's listener unpacks into the same kind of queue. Readers sleep on the queue's condition
 * variable until a message or a bare wake-up comes. The map has one lock and each queue its own;
 * the shared pointer lets the map lock go before the queue is used.
 */
#include "win32/ThreadQueue.h"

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

#include "win32/DatagramSocket.h"
#include "win32/MachineRoot.h"
#include "win32/Thread.h"
#include "win32/WinError.h"

namespace win32 {

namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<ThreadMessage> messages;
  // Stays set until the next read clears it, so a wake-up sent while the thread is not waiting
  // still ends its next wait.
  bool woken = false;
};

std::mutex g_queuesMutex;
// Built on first use. Callers hold g_queuesMutex for the lookup and for any insertion.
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

// The main thread's socket: each datagram goes to the main thread's queue. It ends (and the
// socket goes) with the process.
class MainSocket {
 public:
  bool Start(std::shared_ptr<Queue> queue) {
    // The callback holds its own shared pointer to the queue, so the queue lives as long as the
    // listener keeps the callback.
    return m_listener.Start(SocketPath(::getpid()), [queue](const std::uint8_t* bytes, std::size_t size) {
      if (size != kDatagram) return;  // not a message: dropped
      ThreadMessage m;
      std::uint32_t message = 0;
      std::uint64_t w = 0, l = 0;
      // The fields lie at offsets 0, 4 and 12, with no padding. memcpy is used because the byte
      // buffer need not be aligned for 8-byte reads.
      std::memcpy(&message, bytes, 4);
      std::memcpy(&w, bytes + 4, 8);
      std::memcpy(&l, bytes + 12, 8);
      m.message = message;
      m.wParam = static_cast<WPARAM>(w);
      m.lParam = static_cast<LPARAM>(l);
      std::lock_guard<std::mutex> lock(queue->mutex);
      queue->messages.push_back(m);
      queue->arrived.notify_all();
    });
  }

 private:
  DatagramListener m_listener;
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
  // The main thread is the one whose id equals the process id; other threads get a queue but no
  // socket.
  if (GetCurrentThreadId() != GetCurrentProcessId()) return true;
  return TheMainSocket().Start(queue);
}

bool TakeThreadMessage(ThreadMessage& out, DWORD milliseconds) {
  // The result is ignored because posts from inside the process arrive even without the socket.
  EnsureThreadQueue();
  std::shared_ptr<Queue> queue = OwnQueue();
  std::unique_lock<std::mutex> lock(queue->mutex);
  // Checked under the queue's lock before sleeping and after each notification, so spurious
  // wake-ups do not end the wait. With 0 milliseconds it amounts to a single look.
  const auto ready = [&] { return !queue->messages.empty() || queue->woken; };
  if (milliseconds == INFINITE) {
    queue->arrived.wait(lock, ready);
  } else if (!queue->arrived.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return false;
  }
  // Cleared on both outcomes: if a message is queued as well, the message is returned and the
  // wake-up is used up with it.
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
  if (idThread != GetCurrentProcessId()) {
    std::uint8_t bytes[win32::kDatagram];
    const std::uint32_t message = Msg;
    // A negative lParam survives the trip: -6 travels as 2^64 - 6 and the receiver's cast turns it
    // back into -6.
    const std::uint64_t w = wParam, l = static_cast<std::uint64_t>(lParam);
    std::memcpy(bytes, &message, 4);
    std::memcpy(bytes + 4, &w, 8);
    std::memcpy(bytes + 12, &l, 8);
    if (win32::SendDatagram(win32::SocketPath(idThread), bytes, sizeof bytes)) return TRUE;
  }
  SetLastError(ERROR_INVALID_THREAD_ID);
  return FALSE;
}
