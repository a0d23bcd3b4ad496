#pragma once

// A scripted HTTP peer for tests: a loopback server that records every request it receives
// (request line and headers, body) and answers each one with the next step of its script, byte for
// byte. It speaks just enough HTTP/1.1 to find where a request ends (Content-Length or chunked
// transfer coding) and keeps each connection open until the script or the client closes it, so
// keep-alive reuse and fresh connections can be observed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace scriptedpeer {
// One answer of the script.
struct PeerStep {
  enum class After {
    KeepOpen,  // send the bytes, then read the next request on the same connection
    Close,     // send the bytes, then close the connection
    Silent,    // send the bytes (usually none) and never answer this request
  };

  std::string bytes;
  After after = After::KeepOpen;
  std::chrono::milliseconds delay{0};  // waited before the bytes are sent

  // An "HTTP/1.1 <status>" answer with a Content-Length header and the given body.
  static PeerStep Http(std::string_view body, std::string_view contentType = "application/soap+xml; charset=utf-8",
                       int status = 200, std::string_view reason = "OK");
  // Closes the connection without answering.
  static PeerStep Hangup();
  // Keeps the connection open and never answers.
  static PeerStep Silence();
};

// One request as received.
struct PeerRequest {
  std::string head;    // request line and header lines, without the blank line that ends them
  std::string body;    // the body, with any chunked transfer coding removed
  int connection = 0;  // the connection it came on: 1 for the first accepted, 2 for the next, ...

  std::string RequestLine() const;
  // The value of the first header with this name (case-insensitive), or "" when there is none.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;

 private:
  std::optional<std::string> FindHeader(std::string_view name) const;
};

class ScriptedPeer {
 public:
  // Listens on an ephemeral port of address, which must be a loopback address (127.0.0.0/8).
  // Throws std::runtime_error when it cannot.
  explicit ScriptedPeer(const std::string& address = "127.0.0.1");
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Appends steps to the script; each request takes the next step. A request that finds the
  // script empty is recorded and its connection closed without an answer.
  void Add(PeerStep step);
  void Add(std::vector<PeerStep> steps);

  std::uint16_t Port() const { return port_; }
  // "http://<address>:<port><path>"
  std::string Endpoint(std::string_view path = "/") const;

  std::vector<PeerRequest> Requests() const;
  // How many connections were accepted so far.
  int Connections() const;
  // Waits until at least count requests have arrived or the wait ends; true when they have.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5)) const;

 private:
  void AcceptLoop();
  void Serve(int socket, int connection);
  bool NextStep(PeerStep& step);

  std::string address_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<PeerStep> script_;
  std::vector<PeerRequest> requests_;
  std::vector<int> sockets_;
  std::vector<std::thread> connections_;
};
}  // namespace scriptedpeer
