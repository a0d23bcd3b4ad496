// The USB front end: a Unix domain stream socket that the platform's USB port stand-in connects
// to, carrying framed HTTP requests (UsbFraming.h). Each request is answered with its transaction
// number. A retry (the same number with the same request bytes on the same connection) is
// answered from that connection's cache of recent replies (or executed again in the
// "usbExecuteAgain" mode); a number used again with another request runs as the new request it
// is, and a new connection starts with an empty cache, since the host numbers its transactions
// again from 1 for each open port. A cached reply is the real one, never one a fault mode changed.
// A header block longer than 64 KiB gets 400, and the stream resynchronises at the end of that
// block. USB fault modes act here.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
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
  static constexpr std::size_t kMaxHeaderBlock = 64 * 1024;

 private:
  // The recent replies of one connection, by transaction number and request bytes.
  struct CachedReply {
    std::uint64_t transaction = 0;
    std::string request;
    std::string reply;
  };
  using ReplyCache = std::deque<CachedReply>;

  bool Listen(std::string& error);
  void CloseListener();
  void AcceptLoop();
  void Serve(int fd);
  // Answers one framed request; false ends the connection.
  bool Answer(int fd, const std::string& request, std::string& heldBack, ReplyCache& cache);
  void JournalBadRequest(const std::string& error, std::optional<std::uint64_t> transaction, int status);
  std::string Execute(const std::string& request, std::uint64_t transaction, std::string& operation,
                      std::optional<std::uint64_t>& journalId);
  bool Write(int fd, const std::string& bytes, bool oneByteAtATime);

  SoapEngine& engine_;
  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  ConnectionSet connections_;
};

}  // namespace emulator
