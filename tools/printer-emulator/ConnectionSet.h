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

    // Runs serve(fd) on a thread of its own; fd is shut down by CloseAll while it runs.
    void Run(int fd, std::function<void(int)> serve);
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
