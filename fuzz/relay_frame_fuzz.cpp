// The loopback relay's connection handler over a socket pair: the input is what the client
// sends, and a recording executor answers the relayed request. The handler must hand the
// executor exactly the frame's payload with the time-out it is allowed and answer with the
// reply's length and bytes; a frame it refuses or that ends early gets no answer at all. It
// never waits for bytes the client does not send once the client has stopped sending.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FuzzInput.h"
#include "SimpleCommServer.h"
#include "common/SimpleCommHeader.h"
#include "win32/WinError.h"

namespace {

// Answers each request with a reply built from it, or with an error code; keeps what it was given.
class RecordingExecutor final : public IUsbTransactionExecutor {
 public:
  std::uint32_t Transact(const unsigned char* request, std::size_t requestLength, std::vector<unsigned char>* response,
                         std::uint32_t timeoutMilliseconds, int attempts) override {
    ++calls;
    this->request.assign(request, request + requestLength);
    timeout = timeoutMilliseconds;
    this->attempts = attempts;
    if (fail) return ERROR_TIMEOUT;
    *response = Reply(this->request);
    return 0;
  }

  std::vector<unsigned char> Reply(const std::vector<unsigned char>& to) const {
    static const std::string_view kStatus = "HTTP/1.1 200 OK\r\n\r\n";
    std::vector<unsigned char> reply(kStatus.begin(), kStatus.end());
    reply.insert(reply.end(), to.begin(), to.begin() + static_cast<std::ptrdiff_t>(std::min(echo, to.size())));
    return reply;
  }

  bool fail = false;
  std::size_t echo = 0;
  int calls = 0;
  std::vector<unsigned char> request;
  std::uint32_t timeout = 0;
  int attempts = 0;
};

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

void AppendLe32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// What the client must read back for the frame, with the executor's answer to its payload.
std::vector<unsigned char> ExpectedAnswer(std::string_view frame, const RecordingExecutor& executor, bool& relayed) {
  relayed = false;
  if (frame.size() < sizeof(SimpleCommHeader)) return {};
  const std::uint16_t destination =
      static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame[0]) | (static_cast<std::uint8_t>(frame[1]) << 8));
  const std::uint32_t length = Le32(frame, 2);
  if (destination != 80 && destination != 9100) return {};
  if (length > MAX_FRAME) return {};
  if (frame.size() - sizeof(SimpleCommHeader) < length) return {};
  std::vector<unsigned char> answer;
  if (length == 0) {
    AppendLe32(answer, 0);
    return answer;
  }
  relayed = true;
  const std::string_view payload = frame.substr(sizeof(SimpleCommHeader), length);
  const std::vector<unsigned char> reply =
      executor.fail ? std::vector<unsigned char>{} : executor.Reply({payload.begin(), payload.end()});
  AppendLe32(answer, static_cast<std::uint32_t>(reply.size()));
  answer.insert(answer.end(), reply.begin(), reply.end());
  return answer;
}

// A relay that is never started: the handler needs only its name and executor. Its registry
// lives in a machine root of its own.
CSimpleCommServer& Relay(std::shared_ptr<RecordingExecutor>& executor) {
  static std::shared_ptr<RecordingExecutor> shared = std::make_shared<RecordingExecutor>();
  static CSimpleCommServer* relay = [] {
    static const std::string root = "/tmp/vlq07-fuzz-relay-frame-" + std::to_string(::getpid());
    ::setenv("VLQ07_ROOT", root.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(root); });
    ::signal(SIGPIPE, SIG_IGN);
    return new CSimpleCommServer(u"USB001", shared);
  }();
  executor = shared;
  return *relay;
}

// One thread serves every connection, as the relay's connection threads do, so that an input
// starts no thread of its own (whose bookkeeping would look like a leak of the input).
class Handler {
 public:
  explicit Handler(CSimpleCommServer& relay) : relay_(relay), thread_([this] { Run(); }) { thread_.detach(); }

  void Serve(int socket) {
    std::lock_guard hold(lock_);
    socket_ = socket;
    served_ = false;
    changed_.notify_all();
  }
  void WaitUntilServed() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return served_; });
  }

 private:
  void Run() {
    for (;;) {
      int socket = -1;
      {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [this] { return socket_ != -1; });
        socket = socket_;
        socket_ = -1;
      }
      HandleSimpleCommConnection(relay_, std::make_unique<CSocketStream>(socket));
      std::lock_guard hold(lock_);
      served_ = true;
      changed_.notify_all();
    }
  }

  CSimpleCommServer& relay_;
  std::mutex lock_;
  std::condition_variable changed_;
  int socket_ = -1;
  bool served_ = true;
  std::thread thread_;
};

Handler& ConnectionThread(CSimpleCommServer& relay) {
  static Handler* handler = new Handler(relay);
  return *handler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  std::shared_ptr<RecordingExecutor> executor;
  CSimpleCommServer& relay = Relay(executor);
  const std::uint8_t control = input.Byte();
  executor->fail = (control & 0x80) != 0;
  executor->echo = control & 0x7F;
  executor->calls = 0;
  executor->request.clear();
  const std::string_view frame = input.Rest();

  int ends[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
  Handler& handler = ConnectionThread(relay);
  handler.Serve(ends[1]);
  // The client sends its bytes (the handler may stop reading early) and ends its side.
  for (std::size_t sent = 0; sent < frame.size();) {
    const ssize_t n = ::send(ends[0], static_cast<const void*>(frame.data() + sent), frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(ends[0], SHUT_WR);
  std::vector<unsigned char> answer;
  unsigned char block[4096];
  for (;;) {
    const ssize_t n = ::recv(ends[0], block, sizeof block, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.insert(answer.end(), block, block + n);
  }
  handler.WaitUntilServed();
  ::close(ends[0]);

  bool relayed = false;
  const std::vector<unsigned char> expected = ExpectedAnswer(frame, *executor, relayed);
  FUZZ_CHECK(answer == expected);
  FUZZ_CHECK(executor->calls == (relayed ? 1 : 0));
  if (relayed) {
    const std::string_view payload = frame.substr(sizeof(SimpleCommHeader), Le32(frame, 2));
    FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(executor->request.data()), executor->request.size()) ==
               payload);
    const std::uint32_t asked = Le32(frame, 6);
    const std::uint32_t allowed = asked == 0 ? kSimpleCommDefaultTimeoutMs : std::min(asked, kMaxForwardingTimeoutMs);
    FUZZ_CHECK(executor->timeout == allowed);
    FUZZ_CHECK(executor->attempts == CSimpleCommServer::kAttempts);
  }
  return 0;
}
