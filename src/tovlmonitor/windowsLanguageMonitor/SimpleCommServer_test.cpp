// The loopback relay of a USB port: its frames against the printer emulator through the port's
// executor, the published port number, and the refusal of other users' clients.
#include "SimpleCommServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "FaultModes.h"
#include "Journal.h"
#include "PrinterEmulator.h"
#include "RelayedPrinter_testhelper.h"
#include "TestPrinter_testhelper.h"
#include "TestUsbExecutor_testhelper.h"
#include "UsbPort_testhelper.h"
#include "win32/Registry.h"
#include "win32/WinError.h"

namespace {

using monitortest::RelayedPrinter;

// Builds a 10-byte header followed by the payload. The default length 0xFFFFFFFE is a marker for
// the payload's real size; any other value is written as given, so a test can claim a length that
// does not match.
std::string Frame(std::uint16_t port, const std::string& payload, std::uint32_t timeout = 0,
                  std::uint32_t length = 0xFFFFFFFEu) {
  if (length == 0xFFFFFFFEu) length = static_cast<std::uint32_t>(payload.size());
  std::string f(10, '\0');
  auto put = [&](int at, std::uint32_t v, int n) {
    // Low byte first: port 9100, 0x238C, becomes the bytes 8C 23.
    for (int i = 0; i < n; ++i) f[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, port, 2);
  put(2, length, 4);
  put(6, timeout, 4);
  return f + payload;
}

// Returns a connected descriptor that the caller must close, or -1. A connection the relay will
// refuse still succeeds here, because the system completes it before the relay looks at the peer.
int Connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), socklen_t(sizeof to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the segments (a short pause between them), optionally closes the sending side, and
// reads until the relay closes the connection.
std::string Exchange(std::uint16_t port, const std::vector<std::string>& segments, bool halfClose) {
  int fd = Connect(port);
  if (fd < 0) return "(no connection)";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // The pause lets the relay receive the first segment alone, so its receive loop has to deal
    // with a partial header.
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::send(fd, static_cast<const void*>(segments[i].data()), segments[i].size(), MSG_NOSIGNAL);
  }
  // Lets the relay see the end of the data. Without it a frame that is too short would keep the
  // relay waiting for the rest.
  if (halfClose) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Gives up after 20 seconds of silence so that a relay that never closes fails the test
    // instead of hanging it; what has arrived so far is returned.
    if (::poll(&p, 1, 20000) <= 0) break;
    long n = ::recv(fd, static_cast<void*>(buffer), sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::uint32_t AnswerLength(const std::string& answer) {
  // An answer too short to hold the length gives 0xFFFFFFFF, which stays distinct from the 0 of a
  // failed exchange.
  if (answer.size() < 4) return 0xFFFFFFFFu;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(answer[i]);
  return v;
}

// Gives nothing when the key is missing, the value is missing or its type is not REG_DWORD, so a
// test for an unpublished port covers all three.
std::optional<DWORD> PublishedPort(const std::u16string& portName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CSimpleCommServer::PortKey(portName).c_str(), 0, KEY_READ, &key) != 0)
    return std::nullopt;
  DWORD value = 0, size = sizeof value, type = 0;
  LSTATUS rc = RegQueryValueExW(key, u"SimpleCommPort", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (rc != 0 || type != REG_DWORD) return std::nullopt;
  return value;
}

// The count includes the two dot entries and the descriptor of the directory itself. That surplus
// is the same on each call, so only differences between two counts mean anything.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// Reply expects a length and a reply containing replyHolds, Empty expects four zero bytes, and
// Closed expects the connection to end without a byte.
struct FrameCase {
  const char* name;
  std::vector<std::string> segments;
  bool halfClose;
  enum { Reply, Empty, Closed } expect;
  std::string replyHolds;
};

TEST(SimpleCommServer, Frames) {
  RelayedPrinter p;
  const std::string discover = emulatortest::SoapPost(emulatortest::DiscoverEnvelope());
  const std::string full = Frame(9100, discover);
  const std::string dashboard = "GET / HTTP/1.1\r\nHost: printer\r\n\r\n";
  // The cuts fall at chosen places in the header: 5 bytes end inside the length field, 6 bytes
  // lack the time-out, and 40 bytes are the header with 30 bytes of payload. The oversized length
  // is sent without a half-close, so the relay must close on the header alone and not wait for
  // more data.
  const FrameCase cases[] = {
      {"9100 answered with the reply", {full}, false, FrameCase::Reply, "Corvexa-TRX-ID"},
      {"half-close after the payload", {full}, true, FrameCase::Reply, "Corvexa-TRX-ID"},
      {"header in two segments", {full.substr(0, 5), full.substr(5)}, false, FrameCase::Reply, "Corvexa-TRX-ID"},
      {"dashboard page on port 80", {Frame(80, dashboard, 5000)}, false, FrameCase::Reply, "HTTP/1.1 200"},
      {"payload length 0", {Frame(9100, "")}, false, FrameCase::Empty, ""},
      {"port 8080", {Frame(8080, discover)}, false, FrameCase::Closed, ""},
      {"short header", {full.substr(0, 6)}, true, FrameCase::Closed, ""},
      {"payload cut short", {full.substr(0, 40)}, true, FrameCase::Closed, ""},
      {"length 0xFFFFFFFF", {Frame(9100, "x", 0, 0xFFFFFFFFu)}, false, FrameCase::Closed, ""},
  };
  for (const FrameCase& c : cases) {
    // The journal's size before the exchange shows whether a refused or empty frame reached the
    // printer: it must not grow.
    const std::size_t before = p.printer.Log().Entries().size();
    const std::string answer = Exchange(p.relay->GetPort(), c.segments, c.halfClose);
    switch (c.expect) {
      case FrameCase::Reply:
        ASSERT_GE(answer.size(), 4u) << c.name;
        EXPECT_EQ(AnswerLength(answer), answer.size() - 4) << c.name;
        EXPECT_NE(answer.find(c.replyHolds), std::string::npos) << c.name;
        break;
      case FrameCase::Empty:
        EXPECT_EQ(answer, std::string(4, '\0')) << c.name;
        EXPECT_EQ(p.printer.Log().Entries().size(), before) << c.name << ": no USB traffic";
        break;
      case FrameCase::Closed:
        EXPECT_EQ(answer, "") << c.name;
        EXPECT_EQ(p.printer.Log().Entries().size(), before) << c.name;
        break;
    }
  }
}

TEST(SimpleCommServer, FailingExchangeIsAnsweredWithLengthZero) {
  // The port is added only for its registry key, without which Start fails; the test executor
  // takes the printer's place, so the socket path is not needed.
  spooler::AddUsbPort(u"USB201", u"/nonexistent", u"USB\\VID_0F3E&PID_0100\\X");
  auto executor = std::make_shared<tovltest::TestUsbExecutor>();
  executor->FailWith(ERROR_TIMEOUT);
  CSimpleCommServer relay(u"USB201", executor);
  ASSERT_TRUE(relay.Start());
  // A frame's time-out is used as asked up to the longest dashboard operation, then held there.
  const std::pair<std::uint32_t, std::uint32_t> timeouts[] = {
      {70000, 70000}, {12010000, 12010000}, {12010001, 12010000}};
  for (const auto& [asked, used] : timeouts) {
    // The executor's error reaches the client as four zero bytes, not as a bare close. By then
    // Transact has returned, so LastCall holds this request's values.
    EXPECT_EQ(Exchange(relay.GetPort(), {Frame(9100, "GET / HTTP/1.1\r\n\r\n", asked)}, false), std::string(4, '\0'));
    EXPECT_EQ(executor->LastCall().timeout, used) << asked;
    EXPECT_EQ(executor->LastCall().attempts, 5) << asked;
  }
}

TEST(SimpleCommServer, PublishesItsPortUntilStopped) {
  spooler::AddUsbPort(u"USB202", u"/nonexistent", u"USB\\VID_0F3E&PID_0100\\X");
  auto executor = std::make_shared<tovltest::TestUsbExecutor>();
  // The count belongs to the whole process, so the test compares it with this starting value and
  // not with zero.
  const int starts = WSAStartupCount();
  {
    CSimpleCommServer relay(u"USB202", executor);
    ASSERT_TRUE(relay.Start());
    EXPECT_NE(relay.GetPort(), 0);
    EXPECT_EQ(PublishedPort(u"USB202"), std::optional<DWORD>(relay.GetPort()));
    EXPECT_EQ(WSAStartupCount(), starts + 1);
    relay.Stop();
    EXPECT_EQ(PublishedPort(u"USB202"), std::nullopt);
    EXPECT_EQ(WSAStartupCount(), starts);
    relay.Stop();  // and the destructor's
    EXPECT_EQ(WSAStartupCount(), starts);
  }
  EXPECT_EQ(WSAStartupCount(), starts);

  // Without the port's key nothing starts and nothing stays open.
  const int descriptors = OpenDescriptors();
  // No port USB299 was added, so Start gets as far as a listening socket and a port number before
  // publishing fails. The checks below show that it undoes both, along with its WSAStartup.
  CSimpleCommServer orphan(u"USB299", executor);
  EXPECT_FALSE(orphan.Start());
  EXPECT_EQ(orphan.GetPort(), 0);
  EXPECT_FALSE(orphan.IsRunning());
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(WSAStartupCount(), starts);
}

TEST(SimpleCommServer, EnsureLoopbackRelayStartsOnceAndPublishesAgain) {
  spooler::AddUsbPort(u"USB203", u"/nonexistent", u"USB\\VID_0F3E&PID_0100\\X");
  std::mutex lock;
  std::unique_ptr<CSimpleCommServer> relay;
  // Without an executor the call returns before it makes a relay.
  EnsureLoopbackRelay(lock, relay, u"USB203", nullptr);
  EXPECT_EQ(relay, nullptr);
  auto executor = std::make_shared<tovltest::TestUsbExecutor>();
  EnsureLoopbackRelay(lock, relay, u"USB203", executor);
  ASSERT_NE(relay, nullptr);
  CSimpleCommServer* first = relay.get();
  // Published already: the next request writes nothing (the key's write time stays).
  const auto writeTime = [] {
    HKEY key = nullptr;
    FILETIME written{};
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CSimpleCommServer::PortKey(u"USB203").c_str(), 0, KEY_READ, &key) == 0) {
      RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &written);
      RegCloseKey(key);
    }
    // Joins the two halves into one number that can be compared. It stays 0 when the key cannot be
    // opened, which the assertion below rules out.
    return (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  };
  const std::uint64_t published = writeTime();
  ASSERT_NE(published, 0u);
  EnsureLoopbackRelay(lock, relay, u"USB203", executor);
  EXPECT_EQ(relay.get(), first);
  EXPECT_EQ(writeTime(), published);
  EXPECT_EQ(PublishedPort(u"USB203"), std::optional<DWORD>(relay->GetPort()));
  // Removes the value while the relay keeps running; the next call must write it again and keep
  // the same relay object.
  relay->UnpublishPort();
  EnsureLoopbackRelay(lock, relay, u"USB203", executor);
  EXPECT_EQ(relay.get(), first);
  EXPECT_EQ(PublishedPort(u"USB203"), std::optional<DWORD>(relay->GetPort()));
  StopLoopbackRelay(lock, relay);
  EXPECT_EQ(relay, nullptr);
  EXPECT_EQ(PublishedPort(u"USB203"), std::nullopt);
  EnsureLoopbackRelay(lock, relay, u"USB299", executor);  // no key: no relay
  EXPECT_EQ(relay, nullptr);
}

// A client of another user is closed without an answer; the test runs as root and its child
// process changes to another uid before it connects.
TEST(SimpleCommServer, RefusesClientsOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  spooler::AddUsbPort(u"USB204", u"/nonexistent", u"USB\\VID_0F3E&PID_0100\\X");
  auto executor = std::make_shared<tovltest::TestUsbExecutor>();
  executor->AnswerWith({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  CSimpleCommServer relay(u"USB204", executor);
  ASSERT_TRUE(relay.Start());
  const std::string frame = Frame(9100, "GET / HTTP/1.1\r\n\r\n");
  const std::uint16_t port = relay.GetPort();
  // Frame and port are prepared before the fork, so the child only has to connect, send and
  // receive. It leaves through _exit, which runs no destructors or exit handlers of the copied
  // test process.
  pid_t child = ::fork();
  if (child == 0) {
    // The group changes first, because after setuid the process no longer has the right to change
    // it. Exit codes tell the outcomes apart: 3 for a failed change of user, 4 for no connection,
    // 1 for an answer and 0 for a close without one.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = Connect(port);
    if (fd < 0) ::_exit(4);
    ::send(fd, static_cast<const void*>(frame.data()), frame.size(), MSG_NOSIGNAL);
    char c;
    long n = ::recv(fd, static_cast<void*>(&c), 1, 0);
    ::_exit(n <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the relay answered another user";
  // The refusal must come before the frame is served, so the executor has seen no call. The reply
  // set above is 38 bytes long (17 for the status line, 19 for the header, 2 for the blank line),
  // the length that the test's own user must then receive.
  EXPECT_EQ(executor->CallCount(), 0u);
  // The monitor's own user is served.
  EXPECT_EQ(AnswerLength(Exchange(port, {frame}, false)), 38u);
}

}  // namespace
