// The relay client's frame and its failures, against a raw loopback peer standing in for the
// monitor's relay.
#include "SimpleCommProxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "RawRelayPeer_testhelper.h"
#include "common/SimpleCommHeader.h"
#include "net/LoopbackSocket_testhelper.h"

namespace {

using webproxytest::RawRelayPeer;
using webproxytest::RelayReply;

// Appends one char per value, so zero bytes stay in the string, where a C string literal would end
// at the first of them.
std::string Bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out += static_cast<char>(v);
  return out;
}

// One request and the header it must produce. The expected 10 bytes are little-endian: 2 for the
// target port, 4 for the payload length, 4 for the time-out in milliseconds.
struct FrameCase {
  const char* name;
  std::uint16_t port;
  std::size_t payloadSize;
  std::uint32_t timeoutMs;
  std::string header;
};

TEST(SimpleCommProxy, FrameHeaderPayloadAndHalfClose) {
  // In the second case port 9100 is 0x238C and goes out as 8C 23, the length 300 is 0x012C and
  // goes out as 2C 01 00 00, and 300000 ms is 0x000493E0 and goes out as E0 93 04 00. The third
  // case keeps a time-out of 0 on the wire as it is.
  const FrameCase cases[] = {
      {"300-byte GET to port 80 at 10 s", 80, 300, 10000,
       Bytes({0x50, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x10, 0x27, 0, 0})},
      {"SOAP post at 300 s", 9100, 300, 300000, Bytes({0x8C, 0x23, 0x2C, 0x01, 0x00, 0x00, 0xE0, 0x93, 0x04, 0x00})},
      {"time-out 0: the relay's default", 80, 1, 0, Bytes({0x50, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0})},
  };
  for (const FrameCase& c : cases) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    RawRelayPeer peer(RelayReply(reply));
    SimpleCommProxy proxy("127.0.0.1", peer.Port());
    proxy.connect();
    const std::string payload(c.payloadSize, 'g');
    // The answer comes after the relay saw the end of the request: the sending side was shut
    // down, the connection stayed open.
    EXPECT_EQ(proxy.exchange(c.port, payload, c.timeoutMs), reply) << c.name;
    bool endSeen = false;
    // Comparing the whole stream also proves that nothing stands between header and payload and
    // nothing follows them.
    EXPECT_EQ(peer.Received(&endSeen), c.header + payload) << c.name;
    EXPECT_TRUE(endSeen) << c.name;
    EXPECT_EQ(proxy.lastTimeoutMs(), c.timeoutMs) << c.name;
    proxy.close();
    EXPECT_FALSE(proxy.isOpen());
  }
}

TEST(SimpleCommProxy, PayloadOfExactlyMaxFrameArrivesWhole) {
  RawRelayPeer peer(RelayReply(""));
  SimpleCommProxy proxy("127.0.0.1", peer.Port());
  proxy.connect();
  // The largest payload the size limit admits; the failure cases below cover one byte more.
  const std::string payload(MAX_FRAME, 'x');
  EXPECT_EQ(proxy.exchange(80, payload, 10000), "");
  const std::string received = peer.Received();
  ASSERT_EQ(received.size(), kSimpleCommHeaderSize + MAX_FRAME);
  // The length field 00 00 00 01 reads as 0x01000000, so only its highest byte is set; a length
  // cut to 24 bits would show up here as 0.
  EXPECT_EQ(received.substr(0, kSimpleCommHeaderSize), Bytes({0x50, 0x00, 0x00, 0x00, 0x00, 0x01, 0x10, 0x27, 0, 0}));
  // Looks for a foreign byte from the end of the header on, which checks 16 MiB without printing
  // them when the test fails.
  EXPECT_EQ(received.find_first_not_of('x', kSimpleCommHeaderSize), std::string::npos);
}

enum class Raised { InvalidArgument, Runtime };

// One exchange that must fail: what the peer answers and does afterwards, the request, and the
// exception's kind and exact text. frameSent tells whether the peer must have received the request
// before the failure.
struct FailureCase {
  const char* name;
  std::string answer;  // what the relay sends back
  RawRelayPeer::After after;
  std::uint16_t port;
  std::size_t payloadSize;
  std::uint32_t timeoutMs;
  Raised raised;
  const char* text;
  bool frameSent;
};

// Every failure closes the connection before it is raised.
TEST(SimpleCommProxy, FailuresRaiseTheirTextAndCloseTheSocket) {
  // The first two cases are refused before a byte leaves. The third announces 0x01000001 bytes,
  // one more than the limit, and must fail on the length alone, since the peer sends no payload.
  // The next three end inside or before the 4 length bytes or inside the payload, and all raise
  // the same text.
  const FailureCase cases[] = {
      {"payload one byte over MAX_FRAME", "", RawRelayPeer::After::Close, 80, MAX_FRAME + 1, 10000,
       Raised::InvalidArgument, "SimpleCommProxy: payload exceeds MAX_FRAME", false},
      {"port 443", "", RawRelayPeer::After::Close, 443, 10, 10000, Raised::InvalidArgument,
       "SimpleCommProxy: dst_port not allowed", false},
      {"reply length 0x1000001", Bytes({0x01, 0x00, 0x00, 0x01}), RawRelayPeer::After::Close, 80, 10, 10000,
       Raised::Runtime, "SimpleCommProxy: response payload too large", true},
      {"2 of 4 length bytes, then a close", Bytes({0x05, 0x00}), RawRelayPeer::After::Close, 80, 10, 10000,
       Raised::Runtime, "SimpleCommProxy: peer closed mid-frame", true},
      {"reply cut short", Bytes({0x0A, 0, 0, 0}) + "HTTP", RawRelayPeer::After::Close, 80, 10, 10000, Raised::Runtime,
       "SimpleCommProxy: peer closed mid-frame", true},
      {"closed without a reply", "", RawRelayPeer::After::Close, 9100, 10, 10000, Raised::Runtime,
       "SimpleCommProxy: peer closed mid-frame", true},
      {"silence past the frame's 1 s", "", RawRelayPeer::After::Silent, 80, 10, 1000, Raised::Runtime,
       "SimpleCommProxy: recv timed out", true},
  };
  for (const FailureCase& c : cases) {
    RawRelayPeer peer(c.answer, c.after);
    SimpleCommProxy proxy("127.0.0.1", peer.Port());
    proxy.connect();
    const std::string payload(c.payloadSize, 'p');
    // Stays empty when nothing is raised, so the comparison with the expected text fails then too.
    std::string what;
    // std::invalid_argument derives from std::logic_error, not from std::runtime_error, so the two
    // handlers never overlap and the flag tells the kinds apart.
    bool invalidArgument = false;
    try {
      proxy.exchange(c.port, payload, c.timeoutMs);
    } catch (const std::invalid_argument& e) {
      invalidArgument = true;
      what = e.what();
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    EXPECT_EQ(what, c.text) << c.name;
    EXPECT_EQ(invalidArgument, c.raised == Raised::InvalidArgument) << c.name;
    EXPECT_FALSE(proxy.isOpen()) << c.name;
    bool endSeen = false;
    const std::string received = peer.Received(&endSeen);
    // The peer sees the end of the stream even when no frame was sent, because the failing call
    // closed the connection.
    EXPECT_TRUE(endSeen) << c.name;
    EXPECT_EQ(received.size(), c.frameSent ? kSimpleCommHeaderSize + c.payloadSize : 0u) << c.name;
  }
}

TEST(SimpleCommProxy, CallsOutOfOrder) {
  RawRelayPeer peer;
  SimpleCommProxy proxy("127.0.0.1", peer.Port());
  // The calls run in this order on one proxy: the first two need it unconnected, and the last one
  // connects it and then fails on its second connect.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"SimpleCommProxy: sendRequest on closed socket", [&] { proxy.sendRequest(80, "x", 0); }},
      {"SimpleCommProxy: readResponse on closed socket", [&] { proxy.readResponse(); }},
      {"SimpleCommProxy: already connected",
       [&] {
         proxy.connect();
         proxy.connect();
       }},
  };
  for (const auto& [text, call] : calls) {
    try {
      call();
      ADD_FAILURE() << text << ": nothing raised";
    } catch (const std::runtime_error& e) {
      // The text names the call that failed, so an exception from the first connect would not pass
      // for the expected one.
      EXPECT_STREQ(e.what(), text);
    }
  }
  EXPECT_TRUE(proxy.isOpen()) << "a second connect leaves the first connection";
}

TEST(SimpleCommProxy, ConnectToAPortNobodyListensOnFails) {
  nettest::UnansweredPort port;
  // Taken before the proxy exists, so the checks below measure only what this proxy adds.
  const int starts = WSAStartupCount();
  {
    SimpleCommProxy proxy("127.0.0.1", port.Port());
    try {
      proxy.connect();
      ADD_FAILURE() << "connected";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "SimpleCommProxy: connect failed");
    }
    EXPECT_FALSE(proxy.isOpen());
    // The failed connect keeps its Winsock start; the destructor at the end of the inner scope
    // gives it back.
    EXPECT_EQ(WSAStartupCount(), starts + 1);
  }
  EXPECT_EQ(WSAStartupCount(), starts) << "the proxy releases the Winsock start it made";
}

}  // namespace
