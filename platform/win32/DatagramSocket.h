// Datagram sockets between the processes of a machine root: a listener bound at a path (mode
// 0600) whose thread hands each datagram to a handler until the listener goes, and a send that
// never waits for the receiver.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace win32 {

class DatagramListener {
 public:
  using Handler = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

  DatagramListener() = default;
  ~DatagramListener();
  DatagramListener(const DatagramListener&) = delete;
  DatagramListener& operator=(const DatagramListener&) = delete;

  // Binds the path (a socket left there is replaced) and starts the thread; once, true while it
  // runs. False when the path is too long for a socket or cannot be bound.
  bool Start(const std::string& path, Handler handler);

 private:
  void Receive();

  std::mutex m_mutex;
  std::string m_path;
  Handler m_handler;
  int m_fd = -1;
  pid_t m_owner = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

// Sends one datagram to the listener at the path without waiting: false when it was not taken
// (no listener, or its queue is full).
bool SendDatagram(const std::string& path, const void* bytes, std::size_t size);

}  // namespace win32
