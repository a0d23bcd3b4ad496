/*
 * Exchanges raw HTTP requests and replies over a blocking IPv4 socket. Exchange connects when no
 * descriptor is open, sends the caller's bytes unchanged and leaves the answer to ReadReply, which
 * grows one string until the framing named in the head is complete. Descriptor, status and the
 * wish to close afterwards stay in the client between calls, so it handles one exchange at a time.
 * HttpCall builds its own request text and uses a client once.
 */
#include "RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

constexpr std::size_t kMaxReply = 64 * 1024 * 1024;

// The value of header `name` in `head` (which ends with the blank line), empty when absent.
std::string_view Header(std::string_view head, std::string_view name) {
  // Starting at the first CRLF skips the status line. The result points into the reply's buffer,
  // so it must be used before more bytes are appended.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) break;
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      return value;
    }
    at = end;
  }
  return {};
}

bool Contains(std::string_view text, std::string_view word) {
  // Adding on the left avoids the unsigned wrap that text.size() - word.size() would give for a
  // shorter text, such as an absent header's empty value.
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
  return false;
}

}  // namespace

void RawHttpClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawHttpClient::Connect() {
  Close();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port_));
  // Parsed before the socket exists, so this return leaves no descriptor behind. A dotted IPv4
  // address is required, not a host name.
  if (inet_pton(AF_INET, address_.c_str(), &to.sin_addr) != 1) return false;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{15, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    Close();
    return false;
  }
  return true;
}

bool RawHttpClient::Exchange(std::string_view request, std::string& reply) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !Connect()) return false;
    bool sent = true;
    for (std::size_t done = 0; done < request.size();) {
      // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error instead of a SIGPIPE.
      const ssize_t n = send(fd_, request.data() + done, request.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        sent = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    bool nothing = false;
    if (sent && ReadReply(reply, nothing)) {
      if (closeAfter_) Close();
      return true;
    }
    // Close sets fd_ to -1, so a second attempt connects anew and leftover bytes of a broken reply
    // cannot be read as the next one.
    Close();
    // Only a kept-alive connection that the printer closed before answering is tried again.
    if (sent && !nothing) return false;
  }
  return false;
}

bool RawHttpClient::ReadReply(std::string& reply, bool& nothing) {
  reply.clear();
  status_ = 0;
  nothing = true;
  char chunk[16384];
  std::size_t headEnd = std::string::npos;
  const auto more = [&]() {
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0 || reply.size() + static_cast<std::size_t>(n) > kMaxReply) return false;
    reply.append(chunk, static_cast<std::size_t>(n));
    nothing = false;
    return true;
  };
  while ((headEnd = reply.find("\r\n\r\n")) == std::string::npos)
    if (!more()) return false;
  const std::string_view head(reply.data(), headEnd + 4);
  if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return false;
  // In "HTTP/1.1 200 OK" the number starts at offset 9, and the 12 characters required above just
  // reach its end.
  status_ = std::atoi(reply.c_str() + 9);
  closeAfter_ = Contains(Header(head, "Connection"), "close");
  const std::size_t bodyStart = headEnd + 4;
  if (Contains(Header(head, "Transfer-Encoding"), "chunked")) {
    // Each chunk: its size in hex, CRLF, the data, CRLF; a chunk of size 0 and a blank line end it.
    std::size_t at = bodyStart;
    for (;;) {
      std::size_t lineEnd;
      while ((lineEnd = reply.find("\r\n", at)) == std::string::npos)
        if (!more()) return false;
      char* end = nullptr;
      const unsigned long size = std::strtoul(reply.c_str() + at, &end, 16);
      if (end == reply.c_str() + at || size > kMaxReply) return false;
      // With "5" at offset 100, lineEnd is 101 and next is 101 + 2 + 5 + 2 = 110, the following
      // size line. For size 0 the same sum takes in the closing blank line.
      const std::size_t next = lineEnd + 2 + size + 2;
      while (reply.size() < next)
        if (!more()) return false;
      at = next;
      if (size == 0) return true;  // no trailers are sent by the printer
    }
  }
  const std::string_view length = Header(head, "Content-Length");
  if (length.empty()) {
    // No length: the body runs until the printer closes the connection.
    while (more()) {}
    closeAfter_ = true;
    return true;
  }
  // The view has no terminator of its own, so strtoull needs a copy. A head of 120 bytes and a
  // length of 30 give a total of 150.
  const std::size_t total = bodyStart + std::strtoull(std::string(length).c_str(), nullptr, 10);
  if (total > kMaxReply) return false;
  while (reply.size() < total)
    if (!more()) return false;
  return true;
}

int HttpCall(const std::string& address, int port, const std::string& method, const std::string& path,
             const std::string& json, std::string& body) {
  std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: " + address + ":" + std::to_string(port) + "\r\nConnection: close\r\n";
  if (!json.empty())
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n";
  request += "\r\n" + json;
  RawHttpClient client(address, port);
  std::string reply;
  body.clear();
  if (!client.Exchange(request, reply)) return 0;
  const std::size_t start = reply.find("\r\n\r\n");
  body = reply.substr(start + 4);
  return client.Status();
}

}  // namespace bench
