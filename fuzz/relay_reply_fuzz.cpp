// The relay's answer as the proxy service reads it: the input is what the relay sends back, in
// pieces of a chosen size, over a loopback connection. The relay client must hand out exactly
// the reply's payload or raise one of its texts, and the backend HTTP client over it must parse
// the payload as the printer's response or report that there was none; nothing else may happen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "FuzzInput.h"
#include "SimpleCommProxy.h"
#include "UsbClient.h"
#include "common/SimpleCommHeader.h"

namespace {

// One thread plays the relay for every input: it accepts the client's connection, reads the
// request until the client shuts down its sending side, answers with the input's bytes in pieces
// and closes.
class Relay {
 public:
  Relay() {
    ::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    FUZZ_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&a), length) == 0);
    FUZZ_CHECK(::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) == 0);
    FUZZ_CHECK(::listen(listener_, 4) == 0);
    port_ = ntohs(a.sin_port);
    std::thread([this] { Run(); }).detach();
  }

  std::uint16_t Port() const { return port_; }

  void Answer(std::string_view reply, std::size_t piece) {
    std::lock_guard hold(lock_);
    reply_ = reply;
    piece_ = piece;
    pending_ = true;
    changed_.notify_all();
  }
  void WaitUntilAnswered() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return !pending_; });
  }

 private:
  void Run() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string reply;
      std::size_t piece = 0;
      {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [this] { return pending_; });
        reply.assign(reply_);
        piece = piece_;
      }
      char block[4096];
      for (;;) {
        const ssize_t n = ::recv(fd, static_cast<void*>(block), sizeof block, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        const std::size_t size = piece == 0 ? reply.size() - sent : std::min(piece, reply.size() - sent);
        const ssize_t n = ::send(fd, static_cast<const void*>(reply.data() + sent), size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(fd);
      std::lock_guard hold(lock_);
      pending_ = false;
      changed_.notify_all();
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string_view reply_;
  std::size_t piece_ = 0;
  bool pending_ = false;
};

Relay& TheRelay() {
  static Relay* relay = new Relay;
  return *relay;
}

bool IsProxyText(std::string_view text) {
  return text == "SimpleCommProxy: response payload too large" || text == "SimpleCommProxy: peer closed mid-frame";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  const std::size_t piece = fuzz::PieceSize(input.Byte());
  const std::string_view reply = input.Rest();
  Relay& relay = TheRelay();
  relay.Answer(reply, piece);

  if ((mode & 1) == 0) {
    // The relay client alone: the payload exactly, or the text of what is wrong with the reply.
    SimpleCommProxy proxy("127.0.0.1", relay.Port());
    proxy.connect();
    std::string payload, error;
    try {
      payload = proxy.exchange((mode & 2) ? 9100 : 80, "GET / HTTP/1.1\r\n\r\n", 10000);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    relay.WaitUntilAnswered();
    if (reply.size() < 4) {
      FUZZ_CHECK(error == "SimpleCommProxy: peer closed mid-frame");
    } else {
      const std::uint32_t length = LoadLe32(reinterpret_cast<const unsigned char*>(reply.data()));
      if (length > MAX_FRAME)
        FUZZ_CHECK(error == "SimpleCommProxy: response payload too large");
      else if (reply.size() - 4 < length)
        FUZZ_CHECK(error == "SimpleCommProxy: peer closed mid-frame");
      else
        FUZZ_CHECK(error.empty() && payload == reply.substr(4, length));
    }
    FUZZ_CHECK(!proxy.isOpen() || error.empty());
    return 0;
  }

  // The backend HTTP client: a response, no response, or one of the relay client's texts.
  auto client = usb_web_proxy::MakeUsbClient(usb_web_proxy::BackendTarget{"FUZZ", "127.0.0.1", relay.Port(), 80, ""});
  client->set_read_timeout(10, 0);
  try {
    const httplib::Result result =
        (mode & 2) ? client->Post("/", "a=1", "application/x-www-form-urlencoded") : client->Get("/");
    if (result) FUZZ_CHECK(result->status >= 0);
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(IsProxyText(e.what()));
  }
  client.reset();
  relay.WaitUntilAnswered();
  return 0;
}
