// The open connections of a front end and their threads: Stop shuts every socket down, so that
// blocked reads return, and joins the threads.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <thread>

namespace emulator {

class ConnectionSet {
 public:
  ~ConnectionSet() { CloseAll(); }

  // Runs serve(fd) on a thread of its own, then close(fd); fd is shut down by CloseAll while
  // it runs. close runs once fd has left the set, so a new connection given the same number
  // is never mistaken for the old one.
  void Run(int fd, std::function<void(int)> serve, std::function<void(int)> close);
  // Shuts down every open socket (their threads end) and joins the threads.
  void CloseAll();
  // Shuts down every open socket without joining (the USB "unplug").
  void ShutdownAll();

 private:
  void Reap();

  std::mutex lock_;
  std::set<int> open_;
  std::list<std::thread> threads_;
  std::list<std::thread::id> finished_;
};

}  // namespace emulator
