// The backend client over the relay: against a raw loopback peer (what it sends, how it reads the
// relay's answer and its failures) and against the monitor's relay over the printer emulator.
#include "UsbClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "Journal.h"
#include "RawRelayPeer_testhelper.h"
#include "RelayedPrinter_testhelper.h"
#include "common/SimpleCommHeader.h"
#include "net/LoopbackSocket_testhelper.h"
#include "win32/FakeClock.h"

namespace {

using usb_web_proxy::BackendTarget;
using usb_web_proxy::MakeUsbClient;
using webproxytest::RawRelayPeer;
using webproxytest::RelayReply;

BackendTarget Target(std::uint16_t relayPort, std::uint16_t targetPort = 80) {
  return BackendTarget{"C1A234", "localhost", relayPort, targetPort, "\\\\?\\USB#VID_0F3E&PID_0100#C1A234"};
}

// A frame shorter than its header gives 0 instead of a read past the string's end. No case expects
// 0, so a truncated frame fails the comparison.
std::uint32_t FrameTimeout(const std::string& frame) {
  return frame.size() < kSimpleCommHeaderSize
             ? 0
             : ReadSimpleCommHeader(reinterpret_cast<const unsigned char*>(frame.data())).timeout;
}

TEST(UsbClient, WholeRequestGoesInOneFrameAndTheReplyIsTheResponse) {
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
  RawRelayPeer peer(RelayReply(response));
  auto client = MakeUsbClient(Target(peer.Port()));
  client->set_read_timeout(10, 0);
  const httplib::Result result = client->Post("/form", "a=1&b=2", "application/x-www-form-urlencoded");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "hello");
  const std::string frame = peer.Received();
  ASSERT_GE(frame.size(), kSimpleCommHeaderSize);
  const SimpleCommHeader header = ReadSimpleCommHeader(reinterpret_cast<const unsigned char*>(frame.data()));
  // The header is packed: its fields are read by value.
  const std::uint16_t port = header.destinationPort;
  const std::uint32_t timeout = header.timeout, payloadLength = header.payloadLength;
  EXPECT_EQ(port, 80);
  EXPECT_EQ(timeout, 10000u);
  // Everything behind the header counts as payload, so the length check below also fails when
  // bytes follow the request or part of it is missing.
  const std::string request = frame.substr(kSimpleCommHeaderSize);
  EXPECT_EQ(payloadLength, request.size());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(request.rfind("POST /form HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_EQ(request.substr(request.size() - 7), "a=1&b=2") << "the body follows the head in the same frame";
}

// The frame's time-out is the client's read time-out in milliseconds, held to the longest
// dashboard operation.
TEST(UsbClient, FrameTimeoutFollowsTheReadTimeout) {
  // One second and 500000 microseconds make 1500 ms. 12010 s is exactly the longest value let
  // through, 12010000 ms. 4296010 s would be 4296010000 ms, more than 32 bits hold (4294967295),
  // and would wrap to about 1042 s if it were cut to 32 bits before being limited.
  const struct {
    time_t seconds, microseconds;
    std::uint32_t frameMs;
  } cases[] = {{10, 0, 10000}, {300, 0, 300000}, {1, 500000, 1500}, {12010, 0, 12010000}, {4296010, 0, 12010000}};
  for (const auto& c : cases) {
    RawRelayPeer peer(RelayReply("HTTP/1.1 204 No Content\r\n\r\n"));
    auto client = MakeUsbClient(Target(peer.Port(), 9100));
    client->set_read_timeout(c.seconds, c.microseconds);
    const httplib::Result result = client->Get("/");
    ASSERT_TRUE(result) << c.seconds;
    EXPECT_EQ(result->status, 204);
    const std::string frame = peer.Received();
    EXPECT_EQ(FrameTimeout(frame), c.frameMs) << c.seconds;
    // The port opens the frame, low byte first: 9100 is 0x238C, sent as 8C 23.
    EXPECT_EQ(frame.substr(0, 2), std::string("\x8C\x23", 2)) << "the target's port";
  }
}

// These failures come back as an error value in the result; the exchange failures of the next test
// are raised as exceptions instead.
TEST(UsbClient, ConnectionAndReplyFailures) {
  nettest::UnansweredPort deadPort;
  EXPECT_EQ(MakeUsbClient(Target(0))->Get("/").error(), httplib::Error::Connection) << "relay port 0";
  EXPECT_EQ(MakeUsbClient(Target(deadPort.Port()))->Get("/").error(), httplib::Error::Connection) << "nobody listens";

  // An empty reply (the relay's exchange failed) and bytes that are no HTTP: no response.
  for (const std::string& answer : {RelayReply(""), RelayReply("garbage\r\n\r\n"), RelayReply("HTTP/1.1 abc\r\n")}) {
    RawRelayPeer peer(answer);
    const httplib::Result result = MakeUsbClient(Target(peer.Port()))->Get("/");
    // The message leaves out the four bytes that stand before the reply's text.
    EXPECT_FALSE(result) << answer.substr(4);
    EXPECT_NE(result.error(), httplib::Error::Success);
    // A request that arrived shows that the failure lies in the answer and not in the connection.
    EXPECT_FALSE(peer.Received().empty()) << "the request was sent";
  }
}

TEST(UsbClient, ExchangeErrorsPropagateOutOfTheRequest) {
  // The four bytes 01 00 00 01 announce 16777217 bytes, which is refused on the length alone as no
  // payload follows. The two bytes 05 00 are only half of a length, so the close falls inside the
  // frame. With no bytes and a silent peer, only the time-out ends the wait.
  const struct {
    std::string answer;
    RawRelayPeer::After after;
    const char* text;
  } cases[] = {
      {"", RawRelayPeer::After::Silent, "SimpleCommProxy: recv timed out"},
      {std::string("\x01\x00\x00\x01", 4), RawRelayPeer::After::Close, "SimpleCommProxy: response payload too large"},
      {std::string("\x05\x00", 2), RawRelayPeer::After::Close, "SimpleCommProxy: peer closed mid-frame"},
  };
  for (const auto& c : cases) {
    RawRelayPeer peer(c.answer, c.after);
    auto client = MakeUsbClient(Target(peer.Port()));
    // One second keeps the silent case short, since this value becomes the time-out of the
    // exchange.
    client->set_read_timeout(1, 0);
    try {
      client->Get("/");
      ADD_FAILURE() << c.text << ": nothing raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(UsbClient, DashboardAndSoapThroughTheRelay) {
  monitortest::RelayedPrinter p;
  {
    // Each client lives in its own block, so its relay connection is closed before the next client
    // opens one.
    auto client = MakeUsbClient(Target(p.relay->GetPort()));
    client->set_read_timeout(10, 0);
    const httplib::Result page = client->Get("/");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos) << page->body.substr(0, 200);
  }
  {
    // The default factory is used here so that its client, too, is seen to reach the printer
    // through the relay, this time on port 9100.
    auto client = usb_web_proxy::DefaultClientFactory(Target(p.relay->GetPort(), 9100));
    client->set_read_timeout(300, 0);
    const httplib::Result soap =
        client->Post("/", emulatortest::DiscoverEnvelope(), "application/soap+xml; charset=utf-8");
    ASSERT_TRUE(soap) << httplib::to_string(soap.error());
    EXPECT_EQ(soap->status, 200);
    EXPECT_NE(soap->body.find("Envelope"), std::string::npos) << soap->body.substr(0, 300);
  }
}

}  // namespace

// A printer operation longer than five attempts of a minute each, under the relay's own clock.
class HeldOperation : public ::testing::Test {
 protected:
  // The relayed printer holds its next reply for `holdMs` of real time; the frame asks 1810 s.
  std::future<std::string> SendHeldFrame(int holdMs) {
    std::string error;
    EXPECT_TRUE(relayed_->printer.Faults().Set("delay", emulator::FaultMode{1, "", holdMs}, error)) << error;
    // Counted before the frame is sent: the wait below looks for growth, and a count taken later
    // could already include the request.
    const std::size_t before = relayed_->printer.Log().Entries().size();
    // The exchange blocks until the relay answers, so it runs on its own thread. That thread gets
    // the port by value and uses nothing of the fixture. An exception becomes a "raised: " text,
    // which keeps it distinct from the empty string of a frame answered with length zero.
    auto answer = std::async(std::launch::async, [port = relayed_->relay->GetPort()] {
      SimpleCommProxy proxy("127.0.0.1", port);
      proxy.connect();
      try {
        return proxy.exchange(9100, emulatortest::SoapPost(emulatortest::DiscoverEnvelope()), 1810000);
      } catch (const std::exception& e) {
        return std::string("raised: ") + e.what();
      }
    });
    // The printer has the request: the executor waits for its reply.
    for (int i = 0; i < 2000 && relayed_->printer.Log().Entries().size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 2000 rounds of 10 ms, about 20 s, so this check tells an
    // arrived request from an expired wait.
    EXPECT_GT(relayed_->printer.Log().Entries().size(), before) << "the request reached the printer";
    return answer;
  }
  // Closes the port as its context does, moving the clock through the executor's waits.
  void ClosePort() {
    // Close waits on the manual clock, which moves only when the test advances it. It therefore
    // runs on another thread while this one adds a second of clock time after every 10 ms of real
    // time.
    auto closed = std::async(std::launch::async, [this] { relayed_->port->Close(); });
    for (int i = 0; i < 2000 && closed.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
      clock_.Advance(1000);
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the port did not close";
  }
  // The port is closed first, while the clock is still being moved; destroying the printer alone
  // would leave nobody to advance it. A test that has closed the port itself reaches Close a
  // second time here, so Close must accept being repeated.
  void TearDown() override {
    ClosePort();
    relayed_.reset();
  }

  // The order of these members matters: the clock is installed before the relayed printer is built
  // and, as members are destroyed in reverse, outlives it.
  win32::ManualClock clock_;
  win32::ScopedClock useClock_{clock_};
  std::unique_ptr<monitortest::RelayedPrinter> relayed_ = std::make_unique<monitortest::RelayedPrinter>();
};

TEST_F(HeldOperation, AnsweredAfterSixMinutesOnTheRelaysClock) {
  std::future<std::string> answer = SendHeldFrame(3000);
  for (int minute = 0; minute < 6; ++minute) {
    // Advancing before the executor waits would not count towards its wait, so each minute is
    // added only once a waiter is there. The six minutes, 360000 ms, stay below the 1810000 ms the
    // frame asks for, and the 3 s of real holding time must outlast the loop.
    ASSERT_TRUE(clock_.WaitForWaiters(1));
    clock_.Advance(60000);
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string reply = answer.get();
  ASSERT_FALSE(reply.empty()) << "the relay gave up on the operation";
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);
  EXPECT_NE(reply.find("Envelope"), std::string::npos);
}

TEST_F(HeldOperation, ClosingThePortEndsTheHeldFrameWithLengthZero) {
  // The printer holds its reply for 60 s of real time, longer than the 20 s or so for closing and
  // the 30 s wait together, so the answer can come only from the stop.
  std::future<std::string> answer = SendHeldFrame(60000);
  ClosePort();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "") << "the executor's stop fails the waiting frame";
}
