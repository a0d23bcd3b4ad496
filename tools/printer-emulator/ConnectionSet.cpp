/*
 * Gives every connection a thread of its own; a thread that ends puts its id in finished_, and the
 * next Run joins it, with lock_ guarding the three containers.
 */
#include "ConnectionSet.h"

#include <sys/socket.h>

namespace emulator {

void ConnectionSet::Run(int fd, std::function<void(int)> serve, std::function<void(int)> close) {
  std::lock_guard<std::mutex> guard(lock_);
  Reap();
  open_.insert(fd);
  threads_.emplace_back([this, fd, serve = std::move(serve), close = std::move(close)] {
    serve(fd);
    std::lock_guard<std::mutex> inner(lock_);
    open_.erase(fd);
    // Called with lock_ held, so close must not call back into this set.
    close(fd);
    finished_.push_back(std::this_thread::get_id());
  });
}

void ConnectionSet::Reap() {
  for (auto id : finished_)
    for (auto it = threads_.begin(); it != threads_.end(); ++it)
      if (it->get_id() == id) {
        it->join();
        threads_.erase(it);
        break;
      }
  finished_.clear();
}

void ConnectionSet::ShutdownAll() {
  std::lock_guard<std::mutex> guard(lock_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

void ConnectionSet::CloseAll() {
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined after the lock is released, since an ending thread
    // needs lock_ to remove its fd.
    threads.swap(threads_);
    finished_.clear();
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace emulator
