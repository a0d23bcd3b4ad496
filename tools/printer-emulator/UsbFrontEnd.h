// The USB front end: a Unix domain stream socket that the platform's USB port stand-in connects
// to, carrying framed HTTP requests (UsbFraming.h). Each request is answered with its transaction
// number; a repeated number is answered from a cache of recent replies (or executed again in the
// "usbExecuteAgain" mode). USB fault modes act here.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ConnectionSet.h"
#include "SoapEngine.h"

namespace emulator {

class UsbFrontEnd {
public:
    UsbFrontEnd(SoapEngine& engine, std::string socketPath);
    ~UsbFrontEnd();

    bool Start(std::string& error);
    void Stop();
    const std::string& SocketPath() const { return path_; }

    static constexpr std::uint64_t kMaxBody = 64ull * 1024 * 1024;

private:
    bool Listen(std::string& error);
    void CloseListener();
    void AcceptLoop();
    void Serve(int fd);
    // Answers one framed request; false ends the connection.
    bool Answer(int fd, const std::string& request, std::string& heldBack);
    std::string Execute(const std::string& request, std::uint64_t transaction, std::string& operation);
    bool Write(int fd, const std::string& bytes, bool oneByteAtATime);

    SoapEngine& engine_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    ConnectionSet connections_;
    std::mutex cacheLock_;
    std::map<std::uint64_t, std::string> cache_;
    std::deque<std::uint64_t> cacheOrder_;
};

}  // namespace emulator
