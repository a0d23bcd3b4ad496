/*
 * Stands in for the USB transport in tests: it records each valid request and answers it from a
 * prepared list, a TCP server or a Unix socket that speaks the USB framing. A test picks the route
 * first; Transact then logs the call, applies a forced failure if one is set, and otherwise takes
 * the route. TCP opens a connection for each request, while the USB stream stays open between
 * requests until an exchange fails. lock_ guards the settings and the call log, usbLock_ the
 * stream with its buffer and transaction counter.
 */
#include "TestUsbExecutor_testhelper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "UsbFraming.h"
#include "common/HttpMessageLength.h"

namespace tovltest {
namespace {
// Reads from fd until complete(bytes) gives the length of a whole message or timeoutMs passes;
// the message, or "" after a close or the time-out. What follows the message stays in pending.
template <typename Complete>
std::string ReadMessage(int fd, std::string& pending, std::uint32_t timeoutMs, const Complete& complete) {
  // The deadline is fixed once, so a message that arrives in many small pieces gets no extra time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char block[8192];
  for (;;) {
    // Pending bytes are tested before the clock, so a message already buffered is returned even
    // with a time-out of 0.
    if (const std::optional<std::size_t> size = complete(pending)) {
      std::string message = pending.substr(0, *size);
      pending.erase(0, *size);
      return message;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    // A poll that timed out or was interrupted goes round again; the check of the time left ends
    // the loop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n <= 0) return {};
    pending.append(block, static_cast<std::size_t>(n));
  }
}

std::optional<std::size_t> CompleteUsbFrame(const std::string& bytes) {
  std::size_t size = 0;
  // Every status but Complete counts as "read more", so bytes that never form a frame end in the
  // time-out or the close.
  if (emulator::NextMessage(bytes, UINT64_MAX, size) != emulator::FrameStatus::Complete) return std::nullopt;
  return size;
}

bool SendAll(int fd, const std::string& bytes) {
  // One send call must take everything; a partial send counts as a failure. MSG_NOSIGNAL turns a
  // closed peer into an error instead of a SIGPIPE that would end the test process.
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}
}  // namespace

TestUsbExecutor::~TestUsbExecutor() { CloseUsb(); }

void TestUsbExecutor::RouteToTcp(std::string address, int port) {
  std::lock_guard<std::mutex> guard(lock_);
  route_ = Route::Tcp;
  failWith_ = 0;
  address_ = std::move(address);
  port_ = port;
}

void TestUsbExecutor::RouteToUsbSocket(std::string socketPath) {
  std::lock_guard<std::mutex> guard(lock_);
  route_ = Route::UsbSocket;
  failWith_ = 0;
  socketPath_ = std::move(socketPath);
}

// Each call hands out the next reply; with two replies, the third call returns thenFailWith and
// leaves the response untouched. Setting replies again starts from the first.
void TestUsbExecutor::AnswerWith(std::vector<std::string> replies, std::uint32_t thenFailWith) {
  std::lock_guard<std::mutex> guard(lock_);
  route_ = Route::Replies;
  failWith_ = 0;
  replies_ = std::move(replies);
  nextReply_ = 0;
  afterReplies_ = thenFailWith;
}

// Overrides the route without changing it: a code of 0 brings the earlier route back, and choosing
// a route clears the code.
void TestUsbExecutor::FailWith(std::uint32_t code) {
  std::lock_guard<std::mutex> guard(lock_);
  failWith_ = code;
}

std::vector<TestUsbExecutor::Call> TestUsbExecutor::Calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

std::size_t TestUsbExecutor::CallCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_.size();
}

TestUsbExecutor::Call TestUsbExecutor::LastCall() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_.empty() ? Call{} : calls_.back();
}

std::uint32_t TestUsbExecutor::Transact(const unsigned char* request, std::size_t requestLength,
                                        std::vector<unsigned char>* response, std::uint32_t timeoutMilliseconds,
                                        int attempts) {
  // Rejected arguments return before the call is recorded, so they do not show in CallCount;
  // forced failures do.
  if (request == nullptr || requestLength == 0 || response == nullptr) return ERROR_INVALID_PARAMETER;
  const std::string bytes(reinterpret_cast<const char*>(request), requestLength);
  Route route;
  {
    // The lock ends with this block because the exchanges take lock_ again, which would deadlock
    // on a std::mutex. It also lets a test read the calls during a slow exchange.
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back({bytes, timeoutMilliseconds, attempts});
    if (failWith_ != 0) return failWith_;
    route = route_;
    if (route == Route::Replies) {
      if (nextReply_ >= replies_.size()) return afterReplies_;
      const std::string& reply = replies_[nextReply_++];
      response->assign(reply.begin(), reply.end());
      return ERROR_SUCCESS;
    }
  }
  switch (route) {
    case Route::Tcp: return ExchangeTcp(bytes, timeoutMilliseconds, response);
    case Route::UsbSocket: return ExchangeUsb(bytes, timeoutMilliseconds, response);
    default: return ERROR_INVALID_HANDLE;  // no port to carry the request
  }
}

std::uint32_t TestUsbExecutor::ExchangeTcp(const std::string& request, std::uint32_t timeoutMilliseconds,
                                           std::vector<unsigned char>* response) const {
  std::string address;
  int port = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    address = address_;
    port = port_;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_GEN_FAILURE;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && SendAll(fd, request)) {
    std::string pending;
    // pending is local, so bytes after the first message go with the connection. A failed connect
    // or send, a close and a time-out all leave reply empty and give ERROR_TIMEOUT.
    reply = ReadMessage(fd, pending, timeoutMilliseconds,
                        [](const std::string& bytes) { return CompleteMessageLength(bytes); });
  }
  ::close(fd);
  if (reply.empty()) return ERROR_TIMEOUT;
  response->assign(reply.begin(), reply.end());
  return ERROR_SUCCESS;
}

std::uint32_t TestUsbExecutor::ExchangeUsb(const std::string& request, std::uint32_t timeoutMilliseconds,
                                           std::vector<unsigned char>* response) {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(lock_);
    path = socketPath_;
  }
  // Held for the whole exchange, so that requests and replies of two threads cannot mix on the one
  // stream.
  std::lock_guard<std::mutex> guard(usbLock_);
  const std::uint64_t number = ++transaction_;
  const std::string framed = emulator::InsertHeader(request, emulator::kTransactionHeader, std::to_string(number));
  if (usbSocket_ < 0) {
    usbSocket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // The zeroed structure and the length less one keep the path terminated.
    std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
    if (usbSocket_ < 0 || ::connect(usbSocket_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      CloseUsb();
      return ERROR_INVALID_HANDLE;  // the port is closed
    }
  }
  if (!SendAll(usbSocket_, framed)) {
    CloseUsb();
    return ERROR_GEN_FAILURE;
  }
  // A failed exchange closes the stream, so that the next one starts clean.
  const std::string reply = ReadMessage(usbSocket_, usbBuffer_, timeoutMilliseconds, CompleteUsbFrame);
  // The reply must carry the number just sent: if transaction 7 gets an answer marked 6, the
  // stream is closed and the call times out.
  const auto header = emulator::FindHeaderEnd(reply);
  if (reply.empty() || !header || emulator::TransactionNumber(std::string_view(reply).substr(0, *header)) != number) {
    CloseUsb();
    return ERROR_TIMEOUT;
  }
  response->assign(reply.begin(), reply.end());
  return ERROR_SUCCESS;
}

// Takes no lock, since ExchangeUsb calls it with usbLock_ held. The buffer goes with the socket,
// as its bytes belong to the old stream.
void TestUsbExecutor::CloseUsb() {
  if (usbSocket_ >= 0) ::close(usbSocket_);
  usbSocket_ = -1;
  usbBuffer_.clear();
}
}  // namespace tovltest
