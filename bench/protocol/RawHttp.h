// HTTP over a plain TCP socket with nothing around it: the floor under every SOAP client, which
// sends bytes given to it and reads one whole reply (Content-Length or chunked framing) for each.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace bench {

class RawHttpClient {
 public:
  RawHttpClient(std::string address, int port) : address_(std::move(address)), port_(port) {}
  ~RawHttpClient() { Close(); }
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  // Sends one complete request and reads its reply into `reply` (head and body). Opens the
  // connection when none is open, and opens it again and sends once more when the printer had
  // closed a kept-alive one before answering. False on a transport error or a malformed reply.
  bool Exchange(std::string_view request, std::string& reply);
  // The status number of the reply last read, 0 before one.
  int Status() const { return status_; }
  void Close();

 private:
  bool Connect();
  // Reads one reply; `nothing` tells that not a byte of it arrived before the peer closed.
  bool ReadReply(std::string& reply, bool& nothing);

  std::string address_;
  int port_;
  int fd_ = -1;
  int status_ = 0;
  bool closeAfter_ = false;
};

// One request on a connection of its own ("Connection: close"): the control interface's calls.
// Returns the status number (0 on a transport error) and the reply's body in `body`.
int HttpCall(const std::string& address, int port, const std::string& method, const std::string& path,
             const std::string& json, std::string& body);

}  // namespace bench
