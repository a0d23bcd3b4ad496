// The scripted peer over real loopback connections, driven by a plain socket client.
#include "ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

using scriptedpeer::PeerStep;
using scriptedpeer::ScriptedPeer;

namespace {
// Drives a ScriptedPeer through a plain TCP socket, so a test decides the exact bytes of a request
// and sees the exact bytes or hang-up that come back. Steps are queued with Add before Connect,
// then Send alternates with Receive or ClosedByPeer on the returned descriptor, which the test
// closes itself. The peer's records are read only after WaitForRequests has succeeded.
int Connect(const ScriptedPeer& peer) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(peer.Port());
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
  return fd;
}

// The ASSERT leaves only this function, not the calling test. MSG_NOSIGNAL turns a write to a
// closed connection into a failed send instead of a SIGPIPE that would end the test program.
void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

// Reads exactly count bytes, or what arrives before the peer closes.
std::string Receive(int fd, std::size_t count) {
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    // Capping the read at what is still wanted leaves later bytes in the socket for the next
    // Receive.
    ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool ClosedByPeer(int fd) {
  char c;
  // Only an orderly close gives 0; a byte of data or an error such as a reset counts as not
  // closed.
  return recv(fd, &c, 1, 0) == 0;
}
}  // namespace

TEST(ScriptedPeer, RecordsRequestsAndAnswersFromItsScriptOnOneConnection) {
  ScriptedPeer peer;
  PeerStep first = PeerStep::Http("<a/>");
  PeerStep second;
  second.bytes = "raw bytes, not even HTTP";
  peer.Add({first, second});

  int fd = Connect(peer);
  Send(fd, "POST /x HTTP/1.1\r\nHost: h\r\ncontent-length: 5\r\n\r\nhello");
  EXPECT_EQ(first.bytes, Receive(fd, first.bytes.size()));
  // The chunks of 3 and 2 bytes must join to "abcde"; the chunk of size 0 ends the body.
  Send(fd, "POST /y HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(second.bytes, Receive(fd, second.bytes.size()));
  close(fd);

  ASSERT_TRUE(peer.WaitForRequests(2));
  auto requests = peer.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("POST /x HTTP/1.1", requests[0].RequestLine());
  EXPECT_EQ("5", requests[0].Header("Content-Length"));
  EXPECT_EQ("h", requests[0].Header("host"));
  EXPECT_FALSE(requests[0].HasHeader("SOAPAction"));
  EXPECT_EQ("hello", requests[0].body);
  EXPECT_EQ("abcde", requests[1].body);
  EXPECT_EQ(1, requests[0].connection);
  EXPECT_EQ(1, requests[1].connection);
  EXPECT_EQ(1, peer.Connections());
}

TEST(ScriptedPeer, HangsUpWhenTheScriptSaysSoOrIsUsedUp) {
  ScriptedPeer peer;
  peer.Add(PeerStep::Hangup());
  // Round 0 uses up the Hangup step and round 1 meets an empty script; both must end in a close.
  for (int round = 0; round < 2; ++round) {
    int fd = Connect(peer);
    Send(fd, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(ClosedByPeer(fd));
    close(fd);
  }
  ASSERT_TRUE(peer.WaitForRequests(2));
  EXPECT_EQ(2, peer.Requests()[1].connection);
}

TEST(ScriptedPeer, ListensOnlyOnLoopback) {
  EXPECT_THROW(ScriptedPeer("192.0.2.1"), std::runtime_error);
  EXPECT_THROW(ScriptedPeer("not an address"), std::runtime_error);
  ScriptedPeer other("127.0.0.2");
  EXPECT_EQ("http://127.0.0.2:" + std::to_string(other.Port()) + "/p", other.Endpoint("/p"));
}
