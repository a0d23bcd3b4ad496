// The USB front end: a Unix domain stream socket that the platform's USB port stand-in connects
// to, carrying framed HTTP requests (UsbFraming.h). Each request is answered with its transaction
// number. The requests of one connection run side by side (the host matches replies to its callers
// by number), each answered as soon as it is done, so a status request that waits for news holds
// back none of the requests behind it. A retry (the same number with the same request bytes on the same connection) is
// answered from that connection's cache of recent replies (or executed again in the
// "usbExecuteAgain" mode); a number used again with another request runs as the new request it
// is, and a new connection starts with an empty cache, since the host numbers its transactions
// again from 1 for each open port. A cached reply is the real one, never one a fault mode changed.
// A header block longer than 64 KiB gets 400, and the stream resynchronises at the end of that
// block. USB fault modes act here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  // Requests of one connection that run at the same time; more wait until one is answered.
  static constexpr std::size_t kMaxRunning = 32;

 private:
  // The recent replies of one connection, by transaction number and request bytes. An entry is
  // made when its request starts; retries that arrive before its reply is ready are counted and
  // answered with it.
  struct CachedReply {
    std::uint64_t transaction = 0;
    std::string request;
    std::string reply;
    bool done = false;
    int retriesWaiting = 0;
  };
  using ReplyCache = std::deque<std::shared_ptr<CachedReply>>;
  struct Connection;

  bool Listen(std::string& error);
  void CloseListener();
  void AcceptLoop();
  void Serve(int fd);
  // Reads framed requests and hands them to the connection's workers; returns when the stream
  // ends or cannot be followed.
  void ReadRequests(Connection& connection);
  void Work(Connection& connection);
  // Answers one framed request; false ends the connection.
  bool Answer(Connection& connection, const std::string& request);
  void JournalBadRequest(const std::string& error, std::optional<std::uint64_t> transaction, int status);
  std::string Execute(const std::string& request, std::uint64_t transaction, std::string& operation,
                      std::optional<std::uint64_t>& journalId);
  // Writes a reply after the replies held back (usbCoalesce); holdBack keeps it for the next one.
  bool Send(Connection& connection, const std::string& bytes, bool oneByteAtATime, bool holdBack = false);
  bool Write(int fd, const std::string& bytes, bool oneByteAtATime);

  SoapEngine& engine_;
  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  ConnectionSet connections_;
};

}  // namespace emulator
