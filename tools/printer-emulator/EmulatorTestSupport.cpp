/*
 * Gives the emulator's tests a loopback address for each test run, blocking clients for TCP and
 * Unix stream sockets, and a link that carries a gSOAP proxy's traffic over a framed Unix stream.
 * The link takes over the proxy's I/O callbacks: opening connects, sending collects pieces until a
 * message is whole, numbers it, writes it and waits for the answer, and receiving hands that
 * answer out in pieces. The address is chosen under a lock and kept until the count of test runs
 * moves. Bytes read past one message stay in a buffer that the next read must be given again.
 */
#include "EmulatorTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#include "UsbFraming.h"
#include "stdsoap2.h"

namespace emulatortest {

namespace {

// True when nothing listens on address:port, probed the way the emulator binds (SO_REUSEADDR, so
// connections of an earlier run in TIME_WAIT do not count).
bool PortIsFree(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  // Binding alone may succeed beside another socket that is bound but not listening, so listen has
  // to succeed too. The socket is closed right after, so the answer describes this moment and
  // reserves nothing.
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

// Counts the test runs of the process (a repeated test counts each time it runs).
std::atomic<unsigned> g_testRuns{0};

// The framework calls OnTestStart before the test's body, so the count has moved by the time a new
// test asks for its address.
class TestRunCounter : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ++g_testRuns; }
};

}  // namespace

std::string TestAddress() {
  // The printer's protocol ports are fixed (9100, 9111), so each test needs an address of its
  // own. The same test runs at the same time in other processes (other checkouts, ctest -j),
  // and two test names may hash alike: the choice mixes in the process id and skips an address
  // whose protocol ports are taken. A run of the test that repeats in the process gets another
  // address (the client remembers a printer's certificate by its address, and an earlier run's
  // cards stay in the output folder of the address). The choice holds for the test's life.
  static std::mutex lock;
  static bool counting = false;
  static unsigned chosenIn = 0;
  static std::string chosen;
  std::lock_guard<std::mutex> hold(lock);
  // The counter is appended once, since a second one would step the count twice per test; the
  // framework then owns it. A test already running at that point keeps run number 0 and the next
  // one gets 1.
  if (!counting) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestRunCounter);
    counting = true;
  }
  const unsigned run = g_testRuns.load();
  // While the count stands still, callers within one test get the same address without a new
  // probe, which would find the ports taken by the test's own printer.
  if (!chosen.empty() && chosenIn == run) return chosen;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  // An FNV-1a hash, fed byte by byte; the unsigned multiplication is meant to wrap.
  std::uint32_t h = 2166136261u;
  const auto mix = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
  for (char c : name) mix(static_cast<unsigned char>(c));
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  // Low byte first: process id 0x1234 goes in as 0x34, 0x12, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(pid >> shift));
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(run >> shift));
  std::string address;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int x = 1 + static_cast<int>(h % 250);
    const int y = 2 + static_cast<int>((h / 250) % 250);
    address = "127.0." + std::to_string(x) + "." + std::to_string(y);
    if (PortIsFree(address, 9100) && PortIsFree(address, 9111)) break;
    // Changes the hash, so that the next attempt probes a different place rather than the same
    // address again.
    mix(static_cast<unsigned char>(attempt));
  }
  chosenIn = run;
  chosen = address;
  return chosen;
}

std::string HttpEndpoint(const emulator::PrinterEmulator& printer) { return printer.HttpEndpoint(); }

const std::string& DiscoverEnvelope() {
  // Built on the first call and kept to the end of the process, so the returned reference stays
  // valid.
  static const std::string envelope =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:TOVL2=\"urn:tovl:wsdl:2011-09-02\"><SOAP-ENV:Body><TOVL2:DiscoverPrinter><DiscoverPrinterInput>"
      "<includeActions>true</includeActions></DiscoverPrinterInput></TOVL2:DiscoverPrinter></SOAP-ENV:Body>"
      "</SOAP-ENV:Envelope>";
  return envelope;
}

std::string SoapPost(const std::string& body, const std::string& extraHeaders) {
  // extraHeaders goes in unchanged right before the empty line, so a line in it without its own
  // CRLF would run into the end of the header block.
  return "POST / HTTP/1.1\r\nHost: printer\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

std::string Gunzip(const std::string& bytes) {
  z_stream z{};
  // 15 is the largest window and 16 asks for the gzip wrapper, so plain zlib or raw deflate data
  // is refused.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "(not gzip)";
  std::string out;
  char block[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  // Each pass empties into the same block: a text of 40000 bytes is appended as 16384, 16384 and
  // 7232. Input that stops early makes inflate report Z_BUF_ERROR, which ends the loop as well.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(block);
    z.avail_out = sizeof block;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(block, sizeof block - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // A stream cut short gives the marker text too, not the part that was unpacked.
  return rc == Z_STREAM_END ? out : std::string("(not gzip)");
}

std::string RawExchange(const std::string& address, int port, const std::string& bytes, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  std::string answer;
  // A failed connect gives an empty answer, the same as a peer that closes without a word.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char block[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      // The short poll brings the loop back to the clock, so a silent peer holds the call about 50
      // ms past the deadline at most.
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, block, sizeof block, 0);
      // Zero is an orderly close and a negative result an error such as a reset; either way the
      // bytes read so far are returned.
      if (n <= 0) break;
      answer.append(block, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

bool WaitUntilRefused(const std::string& address, int port, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // errno is read before close, which could overwrite it. Other connect failures do not count as
    // refused.
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    if (refused) return true;
    // Checked after the attempt, so even a time-out of 0 tries once.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ConnectUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  // The structure starts zeroed and the copy leaves its last byte alone, so the path stays
  // terminated.
  std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ReadMessage(int fd, std::string& buffer, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char block[4096];
  for (;;) {
    std::size_t size = 0;
    // The buffer is looked at before the socket, because an earlier read may have brought in a
    // whole further message. With 300 bytes buffered and a first message of 200, those 200 are
    // returned and 100 stay for the next call.
    if (emulator::NextMessage(buffer, UINT64_MAX, size) == emulator::FrameStatus::Complete) {
      std::string message = buffer.substr(0, size);
      buffer.erase(0, size);
      return message;
    }
    // A partial message stays in the buffer on time-out, so a later call with the same buffer can
    // complete it.
    if (std::chrono::steady_clock::now() >= until) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n <= 0) return {};
    buffer.append(block, static_cast<std::size_t>(n));
  }
}

UsbLink::UsbLink(std::string socketPath) : path_(std::move(socketPath)) {}

UsbLink::~UsbLink() {
  if (fd_ >= 0) ::close(fd_);
}

void UsbLink::Attach(struct soap* proxy) {
  // The callbacks are static and find their link through user, so the link must stay at its
  // address as long as the proxy uses it, and the proxy's user pointer is taken.
  proxy->user = this;
  proxy->fopen = Open;
  proxy->fsend = Send;
  proxy->frecv = Receive;
  proxy->fclose = Close;
}

int UsbLink::Open(struct soap* soap, const char*, const char*, int) {
  auto* link = static_cast<UsbLink*>(soap->user);
  // One connection serves all requests of the link. buffer_ is left as it is, since it may already
  // hold bytes that follow the last reply.
  if (link->fd_ < 0) link->fd_ = ConnectUnix(link->path_);
  link->request_.clear();
  link->reply_.clear();
  link->replyPosition_ = 0;
  // The 0 serves gSOAP as a valid socket number; the traffic itself goes through fd_.
  return link->fd_ < 0 ? SOAP_INVALID_SOCKET : 0;
}

int UsbLink::Send(struct soap* soap, const char* data, std::size_t length) {
  auto* link = static_cast<UsbLink*>(soap->user);
  link->request_.append(data, length);
  std::size_t size = 0;
  // gSOAP may hand over a message in several pieces; until it is whole they are just collected and
  // reported as sent.
  if (emulator::NextMessage(link->request_, UINT64_MAX, size) != emulator::FrameStatus::Complete) return SOAP_OK;
  // The number goes up once per whole message, so the first request carries 1.
  const std::string framed =
      emulator::InsertHeader(link->request_, emulator::kTransactionHeader, std::to_string(++link->transaction_));
  link->request_.clear();
  // Kept before sending, with the number already in it, so that Resend can repeat the same bytes.
  link->lastFramed_ = framed;
  if (::send(link->fd_, framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size()))
    return SOAP_EOF;
  // The reply is awaited here, inside the send callback, so a missing reply reaches the proxy as a
  // failed send after 10 seconds.
  link->reply_ = ReadMessage(link->fd_, link->buffer_, 10000);
  link->replyPosition_ = 0;
  return link->reply_.empty() ? SOAP_EOF : SOAP_OK;
}

std::string UsbLink::Resend() {
  if (fd_ < 0 ||
      ::send(fd_, lastFramed_.data(), lastFramed_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(lastFramed_.size()))
    return {};
  // The reply goes to the caller alone: LastReply and LastTransaction still tell of the original
  // exchange.
  return ReadMessage(fd_, buffer_, 10000);
}

std::size_t UsbLink::Receive(struct soap* soap, char* buffer, std::size_t size) {
  auto* link = static_cast<UsbLink*>(soap->user);
  // The position never passes the reply's size, so the subtraction cannot wrap. A reply of 5000
  // bytes read in pieces of 4096 gives 4096, 904, then 0, which gSOAP takes as the end of input.
  const std::size_t count = std::min(size, link->reply_.size() - link->replyPosition_);
  std::memcpy(buffer, link->reply_.data() + link->replyPosition_, count);
  link->replyPosition_ += count;
  return count;
}

int UsbLink::Close(struct soap* soap) {
  // Just gSOAP's view of the connection ends; fd_ stays open for the next request until the
  // destructor closes it.
  soap->socket = SOAP_INVALID_SOCKET;
  return SOAP_OK;
}

std::string UsbFramed(std::uint64_t transaction, const std::string& body) {
  // The caller picks the number, so a test can repeat or skip one, which UsbLink's own counting
  // does not allow.
  return SoapPost(body, "Corvexa-TRX-ID: " + std::to_string(transaction) + "\r\n");
}

std::optional<std::uint64_t> UsbTransaction(const std::string& message) {
  const auto end = emulator::FindHeaderEnd(message);
  // The search stops at the end of the header block, so text in the body is not taken for the
  // header; without such an end the whole message is searched.
  return emulator::TransactionNumber(std::string_view(message).substr(0, end.value_or(message.size())));
}

}  // namespace emulatortest
