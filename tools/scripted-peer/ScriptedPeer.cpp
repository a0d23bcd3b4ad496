/*
 * Runs an HTTP server on one accepting thread and one thread per connection. The constructor
 * listens and starts AcceptLoop, which starts Serve for each socket; Serve reads a request,
 * records it, then takes the front step of the script and sends it. All connections share that one
 * script, so steps go out in the order the connections ask for them. mutex_ guards the script, the
 * requests, the socket and thread lists and the stop flag, while changed_ wakes both waiting tests
 * and delayed answers. The destructor shuts the sockets down to free blocked threads before
 * joining them.
 */
#include "ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace scriptedpeer {
namespace {
// Appends whatever one recv delivers, so callers loop until they have enough. False at the end of
// the stream or on an error other than an interrupted call.
bool ReadMore(int socket, std::string& pending) {
  char buffer[65536];
  for (;;) {
    ssize_t count = recv(socket, buffer, sizeof buffer, 0);
    if (count > 0) {
      pending.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    if (count < 0 && errno == EINTR) continue;
    return false;
  }
}

// send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL keeps a client
// that has gone away from killing the process with SIGPIPE; the failure just ends the sending.
void SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

// Takes one line ending in CRLF from the front of pending, reading more as needed.
bool TakeLine(int socket, std::string& pending, std::string& line) {
  std::size_t end;
  while ((end = pending.find("\r\n")) == std::string::npos)
    if (!ReadMore(socket, pending)) return false;
  line = pending.substr(0, end);
  // Bytes after the line stay in pending for the next read: "5\r\nhello" gives the line "5" and
  // leaves "hello".
  pending.erase(0, end + 2);
  return true;
}

// Appends to out rather than replacing it, which lets ReadRequest join chunks into one body. A
// count of 0 succeeds without reading.
bool TakeBytes(int socket, std::string& pending, std::size_t count, std::string& out) {
  while (pending.size() < count)
    if (!ReadMore(socket, pending)) return false;
  out.append(pending, 0, count);
  pending.erase(0, count);
  return true;
}

// Reads one whole request from the connection; false at the end of the connection.
bool ReadRequest(int socket, std::string& pending, PeerRequest& request) {
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos)
    if (!ReadMore(socket, pending)) return false;
  request.head = pending.substr(0, end);
  // What was read past the blank line is the start of the body, or even the next request, and must
  // stay in pending.
  pending.erase(0, end + 4);

  if (request.Header("Transfer-Encoding").find("chunked") != std::string::npos) {
    std::string line;
    for (;;) {
      if (!TakeLine(socket, pending, line)) return false;
      // The size is hexadecimal, so "1A" means 26 bytes. Parsing stops at the first other
      // character, which skips a chunk extension after ";".
      std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
      if (size == 0) break;
      // The second read takes the CRLF that closes the chunk's data; without it the next size line
      // would come out empty and end the body early.
      if (!TakeBytes(socket, pending, size, request.body) || !TakeLine(socket, pending, line)) return false;
    }
    // Skips trailer lines up to the empty line, so that the next request starts at the front of
    // pending.
    do
      if (!TakeLine(socket, pending, line)) return false;
    while (!line.empty());
    return true;
  }
  std::string length = request.Header("Content-Length");
  // Without a Content-Length the body is taken as empty, as for a plain GET.
  return TakeBytes(socket, pending, length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10), request.body);
}
}  // namespace

// The length lets the client find the end of the body, since the step leaves the connection open.
PeerStep PeerStep::Http(std::string_view body, std::string_view contentType, int status, std::string_view reason) {
  PeerStep step;
  step.bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
               "\r\nContent-Type: " + std::string(contentType) + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + std::string(body);
  return step;
}

PeerStep PeerStep::Hangup() {
  PeerStep step;
  step.after = After::Close;
  return step;
}

// Serve treats only Close specially, so after this step it goes back to reading; another request
// on the same connection would take the next step.
PeerStep PeerStep::Silence() {
  PeerStep step;
  step.after = After::Silent;
  return step;
}

std::string PeerRequest::RequestLine() const { return head.substr(0, head.find("\r\n")); }

// Starts at the first CRLF, which leaves the request line out of the search.
std::optional<std::string> PeerRequest::FindHeader(std::string_view name) const {
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
    std::size_t start = at + 2;
    at = head.find("\r\n", start);
    // The last header line has no CRLF of its own, because ReadRequest cut it off, so it runs to
    // the end of head.
    std::string_view line(head.data() + start, (at == std::string::npos ? head.size() : at) - start);
    // The colon must follow the name directly, so "Content" does not match "Content-Length: 5".
    // The size test comes first to keep the index inside the line.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
  }
  return std::nullopt;
}

// A missing header and an empty one both give ""; HasHeader tells them apart.
std::string PeerRequest::Header(std::string_view name) const { return FindHeader(name).value_or(""); }

bool PeerRequest::HasHeader(std::string_view name) const { return FindHeader(name).has_value(); }

ScriptedPeer::ScriptedPeer(const std::string& address) : address_(address) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 || (ntohl(local.sin_addr.s_addr) >> 24) != 127)
    throw std::runtime_error("scripted peer: not a loopback address: " + address);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t size = sizeof local;
  // The port in local is still 0, so the system picks a free one, and getsockname writes it back
  // for port_.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("scripted peer: cannot listen on " + address);
  }
  port_ = ntohs(local.sin_port);
  acceptor_ = std::thread(&ScriptedPeer::AcceptLoop, this);
}

ScriptedPeer::~ScriptedPeer() {
  {
    // Under the lock a new connection is either already listed and shut down here, or AcceptLoop
    // sees stopping_ and closes it.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    for (int socket : sockets_) shutdown(socket, SHUT_RDWR);
  }
  changed_.notify_all();
  // The acceptor is joined first because it adds to connections_; afterwards the list no longer
  // changes. The lock is released by now, since Serve needs it to finish.
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  close(listener_);
}

void ScriptedPeer::Add(PeerStep step) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(step));
}

// Each step is added under its own lock, so a request may already take the first while later ones
// are being added.
void ScriptedPeer::Add(std::vector<PeerStep> steps) {
  for (PeerStep& step : steps) Add(std::move(step));
}

std::string ScriptedPeer::Endpoint(std::string_view path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<PeerRequest> ScriptedPeer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int ScriptedPeer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Threads stay in the list after their connection ends, so this counts closed connections too.
  return static_cast<int>(connections_.size());
}

// Counts all requests since the start, not just new ones, and returns at once when enough are
// already there.
bool ScriptedPeer::WaitForRequests(std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, wait, [&] { return requests_.size() >= count; });
}

void ScriptedPeer::AcceptLoop() {
  for (;;) {
    int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      // An interrupted call or a client that gave up before being accepted does not end the loop;
      // other errors do, including the one that follows the destructor's shutdown.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      close(socket);
      return;
    }
    sockets_.push_back(socket);
    // The number is computed before the thread is added, so the first connection gets 0 + 1 = 1.
    connections_.emplace_back(&ScriptedPeer::Serve, this, socket, static_cast<int>(connections_.size()) + 1);
  }
}

bool ScriptedPeer::NextStep(PeerStep& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (script_.empty()) return false;
  step = std::move(script_.front());
  script_.pop_front();
  return true;
}

void ScriptedPeer::Serve(int socket, int connection) {
  // Lives as long as the connection, so bytes read beyond one request are kept for the next.
  std::string pending;
  for (;;) {
    PeerRequest request;
    request.connection = connection;
    if (!ReadRequest(socket, pending, request)) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the answer is sent, so a client that has its answer can rely on finding
      // the request in Requests().
      requests_.push_back(std::move(request));
    }
    changed_.notify_all();

    PeerStep step;
    if (!NextStep(step)) break;
    if (step.delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Waiting on changed_ instead of sleeping lets the destructor cut a long delay short;
      // wake-ups for new requests only test stopping_ again.
      if (changed_.wait_for(lock, step.delay, [&] { return stopping_; })) break;
    }
    SendAll(socket, step.bytes);
    if (step.after == PeerStep::After::Close) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlisted and closed under one lock, so the destructor cannot shut down a descriptor number
  // that has since been given to something else.
  std::erase(sockets_, socket);
  shutdown(socket, SHUT_RDWR);
  close(socket);
}
}  // namespace scriptedpeer
