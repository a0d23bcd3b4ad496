// The per-printer proxy: binding in its port range on the test's own loopback address, and
// forwarding through the monitor's relay to the printer emulator's dashboard over USB (or to a
// raw loopback peer in the relay's place).
#include "HttpReverseProxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "ForwardingTimeouts.h"
#include "Journal.h"
#include "PortBinding_testhelper.h"
#include "ProxyHeaders.h"
#include "RawRelayPeer_testhelper.h"
#include "RelayedPrinter_testhelper.h"
#include "common/SimpleCommHeader.h"
#include "net/LoopbackSocket_testhelper.h"

namespace {

using webproxytest::OtherProcessBinds;

using usb_web_proxy::BackendTarget;
using usb_web_proxy::HttpReverseProxy;
using webproxytest::RawRelayPeer;
using webproxytest::RelayReply;

// Both ends belong to the range: PortsOfTheRange holds 8631 to 8730 inclusive, 100 ports, before
// it expects Start to fail.
constexpr HttpReverseProxy::PortRange kRange{8631, 8730};

// A relay port of 0 makes a proxy that counts as unconfigured and answers 503 without contacting a
// printer. The host and the 80 come back in the tests as the forwarded "Host: localhost:80"; SOAP
// posts go to 9100 instead.
BackendTarget Target(std::uint16_t relayPort) {
  return BackendTarget{"C1A234", "localhost", relayPort, 80, "\\\\?\\USB#VID_0F3E&PID_0100#C1A234"};
}

// Only constructs the proxy: the port is taken when the test calls Start, so a test can first
// occupy ports with Hold.
std::unique_ptr<HttpReverseProxy> MakeProxy(std::uint16_t relayPort, int port = 8631,
                                            HttpReverseProxy::PortRange range = kRange) {
  return std::make_unique<HttpReverseProxy>(emulatortest::TestAddress(), port, Target(relayPort), range,
                                            usb_web_proxy::SelectBackendPort);
}

// A TCP socket bound (and listening) on the test's address and the port, or -1.
int Hold(int port) {
  // Close-on-exec keeps a program started meanwhile from inheriting the socket, which would hold
  // the port after the test has closed it.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, emulatortest::TestAddress().c_str(), &a.sin_addr);
  // Listening matters as well as binding: on Linux a listening socket makes another bind to the
  // same address and port fail even when that one sets SO_REUSEADDR.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), socklen_t(sizeof a)) != 0 || ::listen(s, 1) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// One parsed reply. A status of 0 means that no complete header block came back. The headers stay
// a list in arrival order rather than a map, so that a header sent twice can be seen by Count.
struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t Count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += strcasecmp(h.first.c_str(), name.c_str()) == 0;
    return n;
  }
  // Returns the first match, ignoring case. A missing header and one with an empty value both give
  // an empty string; use Count where the difference matters.
  std::string Header(const std::string& name) const {
    for (const auto& h : headers)
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return {};
  }
};

// A raw request to the proxy: the request line, the header lines ("Name: value\r\n" each, a
// "Host" of the proxy's own unless given) and the body; the proxy closes after answering.
Answer Send(int port, const std::string& requestLine, std::string headers = {}, const std::string& body = {}) {
  // The search is case-sensitive and looks at the whole header text, so a test that sets its own
  // host must write "Host:" exactly. The default names the proxy itself with its bound port,
  // because a foreign host or port is refused with 403.
  if (headers.find("Host:") == std::string::npos)
    headers = "Host: C1A234.localhost:" + std::to_string(port) + "\r\n" + headers;
  // The method is the text before the first space. A method that carries a body gets a length even
  // when the body is empty, so "POST /x HTTP/1.1" alone is sent with "Content-Length: 0" and the
  // server need not wait for more.
  if (!body.empty() || usb_web_proxy::HasRequestBody(requestLine.substr(0, requestLine.find(' '))))
    headers += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string bytes = requestLine + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
  const std::string reply = emulatortest::RawExchange(emulatortest::TestAddress(), port, bytes, 30000);
  Answer a;
  const std::size_t end = reply.find("\r\n\r\n");
  // Twelve bytes are the least that hold a status: "HTTP/1.1 " takes nine and the code three. A
  // refused, cut or empty reply leaves here with status 0, which no expected status equals.
  if (reply.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(reply.substr(9, 3));
  // Starts behind the status line. The last header's line end is the first half of the blank line,
  // so its eol equals end, at becomes end + 2 and the loop stops without reading an empty header.
  std::size_t at = reply.find("\r\n") + 2;
  while (at < end) {
    const std::size_t eol = reply.find("\r\n", at);
    const std::string line = reply.substr(at, eol - at);
    const std::size_t colon = line.find(':');
    // The value starts two characters after the colon, which relies on the "Name: value" form with
    // exactly one space.
    a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    at = eol + 2;
  }
  // The body is kept as it came over the wire: neither cut to Content-Length nor unchunked nor
  // unzipped.
  a.body = reply.substr(end + 4);
  return a;
}

// The English text of an error page: the key's words, each capitalised.
std::string ErrorText(const char* key) {
  // Works on a copy in one pass: "printer_not_configured" becomes "Printer Not Configured".
  std::string text = key;
  bool start = true;
  for (char& c : text) {
    if (c == '_')
      c = ' ';
    else if (start)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Looks at the character after its replacement, so an underscore just turned into a space
    // makes the next letter a capital.
    start = c == ' ';
  }
  return text;
}

// Start is tried against free, held and unusable ranges. The port in each case is what Port() must
// report afterwards, which after a failure is still the preferred one.
TEST(HttpReverseProxyBinding, PortsOfTheRange) {
  struct Case {
    const char* name;
    int preferred;
    HttpReverseProxy::PortRange range;
    std::vector<int> held;
    bool ok;
    int port;
  };
  // Holding the complete range includes the preferred port, so both the first attempt and the scan
  // find nothing.
  std::vector<int> whole;
  for (int p = kRange.first; p <= kRange.last; ++p) whole.push_back(p);
  // With 8635 held the answer is 8631 and not 8636: the scan begins at the range's start, not
  // behind the preferred port. The last three cases hold no port, so their failure comes from the
  // range alone, although 8631 itself is asked for.
  const Case cases[] = {
      {"preferred free", 8631, kRange, {}, true, 8631},
      {"preferred held: the scan starts at first", 8635, kRange, {8635}, true, 8631},
      {"every port held", 8631, kRange, whole, false, 8631},
      {"range from 0", 8631, {0, 10}, {}, false, 8631},
      {"range backwards", 8631, {10, 5}, {}, false, 8631},
      {"range past 65535", 8631, {1, 70000}, {}, false, 8631},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> holders;
    for (int p : c.held) holders.push_back(Hold(p));
    auto proxy = MakeProxy(0, c.preferred, c.range);
    const HttpReverseProxy::StartResult result = proxy->Start();
    EXPECT_EQ(result.ok, c.ok);
    // The result's port is compared only on success; Port() is compared in both outcomes.
    if (c.ok) EXPECT_EQ(result.port, c.port);
    EXPECT_EQ(proxy->Port(), c.port);
    // Destroying the proxy stops it and joins its thread, so its port is free again before the
    // next case, which mostly asks for 8631 too.
    proxy.reset();
    for (int h : holders) ::close(h);
  }
}

TEST(HttpReverseProxyBinding, RestartKeepsThePortWhichNobodyElseBinds) {
  auto proxy = MakeProxy(0);
  const auto first = proxy->Start();
  ASSERT_TRUE(first.ok);
  EXPECT_FALSE(OtherProcessBinds(first.port)) << "another process bound the listening port";
  // Start on a running proxy must report the port it already has instead of binding a second one.
  const auto again = proxy->Start();
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.port, first.port);
  // A request makes a connection whose end stays behind after Stop.
  EXPECT_EQ(Send(first.port, "GET / HTTP/1.1").status, 503);
  proxy->Stop();
  // After Stop nobody accepts on the port, so the exchange yields no bytes at all, not an error
  // page.
  EXPECT_EQ(emulatortest::RawExchange(emulatortest::TestAddress(), first.port, "GET / HTTP/1.1\r\n\r\n", 2000), "");
  // The restart has to bind while the earlier connection's end may still linger in the system. It
  // asks for the port bound before, since Port() takes that value after a successful Start.
  const auto restarted = proxy->Start();
  EXPECT_TRUE(restarted.ok);
  EXPECT_EQ(restarted.port, first.port);
  proxy->Stop();
  // The proxy object is still alive here, so it is Stop, not the destructor, that must have
  // released the port.
  EXPECT_TRUE(OtherProcessBinds(first.port)) << "the port stays held after Stop";
}

// Without a relay port every request that reaches HandleRequest gets the not-configured page.
TEST(HttpReverseProxyBinding, EveryMethodReachesHandleRequest) {
  auto proxy = MakeProxy(0);
  const auto started = proxy->Start();
  ASSERT_TRUE(started.ok);
  // Besides each method, the lines cover a target with and without a query and the "*" target of
  // OPTIONS, which is not a path and could miss a route pattern that expects a leading slash.
  for (const char* line : {"HEAD / HTTP/1.1", "GET /a/b?x=1 HTTP/1.1", "GET /a/b HTTP/1.1", "OPTIONS * HTTP/1.1",
                           "DELETE /x HTTP/1.1", "PATCH /x HTTP/1.1", "PUT /x HTTP/1.1", "POST /x HTTP/1.1"}) {
    SCOPED_TRACE(line);
    const Answer a = Send(started.port, line);
    EXPECT_EQ(a.status, 503);
    // An answer to HEAD carries no body, so only its status can be checked.
    if (std::string(line).rfind("HEAD", 0) != 0) {
      EXPECT_NE(a.body.find(ErrorText("printer_not_configured")), std::string::npos) << a.body;
    }
  }
  EXPECT_FALSE(proxy->IsConfigured());
  // Nothing has to listen on 4711, as no request is sent while it is set; only the change between
  // zero and nonzero is tested.
  proxy->SetSimpleCommPort(4711);
  EXPECT_TRUE(proxy->IsConfigured());
  proxy->SetSimpleCommPort(0);
  EXPECT_FALSE(proxy->IsConfigured());
  EXPECT_EQ(proxy->GetDevicePath(), Target(0).devicePath);
}

// The printer reached over the relay of a USB port opened on the emulator, and its proxy.
class ProxiedPrinter : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so the tests can rely on port_ being
  // bound.
  void SetUp() override {
    proxy_ = MakeProxy(relayed_.relay->GetPort());
    const auto started = proxy_->Start();
    ASSERT_TRUE(started.ok);
    port_ = started.port;
  }
  // The journal entries of the dashboard operation.
  std::vector<emulator::JournalEntry> Arrived(const std::string& operation) {
    return relayed_.printer.Log().Entries(operation);
  }
  // Header entries are name and value pairs. "(none)" marks an absent header, so that it cannot be
  // confused with one that arrived empty.
  std::string ArrivedHeader(const emulator::JournalEntry& entry, const std::string& name) {
    for (const auto& h : entry.members["headers"])
      if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
    return "(none)";
  }
  // The answer to the request once the printer, plugged in again, is found by the USB port on
  // its own (until then requests fail); the last failure after 20 s.
  Answer AnsweredAfterReplug(const std::string& requestLine) {
    // At most 400 tries with 50 ms between them make up the 20 s; the time the requests take
    // themselves comes on top.
    Answer after;
    for (int i = 0; i < 400 && after.status != 200; ++i) {
      after = Send(port_, requestLine);
      if (after.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return after;
  }

  // Declared before the proxy and therefore destroyed after it: the proxy stops forwarding before
  // the relay it connects to goes away.
  monitortest::RelayedPrinter relayed_;
  std::unique_ptr<HttpReverseProxy> proxy_;
  int port_ = 0;
};

TEST_F(ProxiedPrinter, GetArrivesWithTheBackendHostAndWithoutHopByHopHeaders) {
  const Answer a = Send(port_, "GET /index.html?lang=de HTTP/1.1",
                        "Keep-Alive: 300\r\nTE: trailers\r\nUpgrade: websocket\r\nREMOTE_ADDR: 10.0.0.1\r\n"
                        "Accept-Language: de\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("CX-7 Card Printer"), std::string::npos);
  const auto entries = Arrived("GET /index.html");
  ASSERT_EQ(entries.size(), 1u) << "one frame per request";
  // The journal files the entry under the method and the path alone, while its target member keeps
  // the query.
  EXPECT_EQ(entries[0].members["target"], "/index.html?lang=de");
  EXPECT_EQ(ArrivedHeader(entries[0], "Host"), "localhost:80");
  EXPECT_EQ(ArrivedHeader(entries[0], "Accept-Language"), "de");
  // REMOTE_PORT is checked although the request did not send it: such names can also be put among
  // the request's headers on the server side, and they must not reach the printer either.
  for (const char* gone : {"Connection", "Keep-Alive", "TE", "Upgrade", "REMOTE_ADDR", "REMOTE_PORT"})
    EXPECT_EQ(ArrivedHeader(entries[0], gone), "(none)") << gone;
  for (const auto name : usb_web_proxy::HOP_BY_HOP_HEADERS) {
    if (std::string(name) != "Connection") EXPECT_EQ(a.Count(std::string(name)), 0u) << name;
  }
  EXPECT_EQ(a.Header("Connection"), "close") << "the proxy's own, for the browser's close";
  // The proxy's server writes a length of its own, so copying the printer's header as well would
  // show up as a count of 2.
  EXPECT_EQ(a.Count("Content-Length"), 1u);
  EXPECT_EQ(a.Count("Content-Type"), 1u);
  EXPECT_EQ(a.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.Header("X-Printer-Dashboard"), "1") << "the printer's other headers come back";
}

// An empty bodyHolds is found in any text, so such a case checks the status alone.
struct ForwardCase {
  const char* name;
  std::string requestLine;
  std::string headers;
  std::string body;
  int status;
  const char* bodyHolds;
};

TEST_F(ProxiedPrinter, AnswersOfTheForwarding) {
  const std::string boundaryLess = "Content-Type: multipart/form-data\r\n";
  // The SOAP media type is written in mixed case with a parameter, so a plain comparison with
  // "application/soap+xml" would miss it. The PUT case expects the JSON escaped, because the
  // printer's answer quotes the received body inside a JSON string.
  const ForwardCase cases[] = {
      {"SOAP post to the printer's SOAP port", "POST / HTTP/1.1",
       "Content-Type: Application/SOAP+XML; charset=utf-8\r\n", emulatortest::DiscoverEnvelope(), 200, "Envelope"},
      {"multipart without boundary", "POST /api/printer/runTest.php HTTP/1.1", boundaryLess, "x", 400, "Bad Request"},
      {"TRACE", "TRACE / HTTP/1.1", "", "", 405, "Method Not Supported"},
      {"OPTIONS", "OPTIONS /api/printer/runTest.php HTTP/1.1", "", "", 204, ""},
      {"HEAD", "HEAD /index.html HTTP/1.1", "", "", 200, ""},
      {"PUT of JSON", "PUT /api/printer/settings HTTP/1.1", "Content-Type: application/json\r\n", "{\"a\":1}", 200,
       "\"body\":\"{\\\"a\\\":1}\""},
      {"DELETE", "DELETE /api/printer/job?id=4 HTTP/1.1", "", "", 200, "\"method\":\"DELETE\""},
      {"urlencoded POST", "POST /api/printer/retrieveLog.php HTTP/1.1",
       "Content-Type: application/x-www-form-urlencoded\r\n", "a=1&b=2", 200, "a=1&b=2"},
      {"unknown page", "GET /nothing HTTP/1.1", "", "", 404, ""},
  };
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = Send(port_, c.requestLine, c.headers, c.body);
    EXPECT_EQ(a.status, c.status) << a.body.substr(0, 300);
    EXPECT_NE(a.body.find(c.bodyHolds), std::string::npos) << a.body.substr(0, 300);
  }
}

// A field and a file, in that order, by each method that carries a form, and the file's bytes.
TEST_F(ProxiedPrinter, MultipartItemsArriveWithTheBoundaryFieldsFirst) {
  std::string file = "card\x00\x01\xff";
  file += std::string(3000, 'z');
  const std::string body =
      "--B0und4ry\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"card.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      file +
      "\r\n--B0und4ry\r\nContent-Disposition: form-data; name=\"SelectedMenu\"\r\n\r\nTroubleShooting\r\n"
      "--B0und4ry--\r\n";
  for (const char* method : {"POST", "PUT", "PATCH"}) {
    SCOPED_TRACE(method);
    const Answer a = Send(port_, std::string(method) + " /api/printer/printTestCard.php HTTP/1.1",
                          "Content-Type: multipart/form-data; boundary=B0und4ry\r\n", body);
    ASSERT_EQ(a.status, 200) << a.body;
    const nlohmann::json j = nlohmann::json::parse(a.body);
    EXPECT_EQ(j["method"], method);
    // The printer must see the boundary of the original request: if the forwarded Content-Type and
    // the delimiters in the body disagreed, the form would not parse and multipartValid would be
    // false.
    EXPECT_EQ(j["boundary"], "B0und4ry");
    EXPECT_EQ(j["multipartValid"], true);
    EXPECT_EQ(j["fields"], nlohmann::json::parse(R"([["SelectedMenu","TroubleShooting"]])"));
    ASSERT_EQ(j["files"].size(), 1u);
    EXPECT_EQ(j["files"][0]["filename"], "card.bin");
    EXPECT_EQ(j["files"][0]["size"], file.size());
    std::string hex;
    // Compares at most the first 4096 bytes. The unsigned type keeps bytes from 0x80 up from
    // becoming negative indexes; 'c', 0x63, gives "63".
    for (unsigned char ch : file.substr(0, 4096)) {
      static const char digits[] = "0123456789abcdef";
      hex += digits[ch >> 4];
      hex += digits[ch & 15];
    }
    EXPECT_EQ(j["files"][0]["hex"], hex) << "the file's bytes as sent";
  }
}

TEST_F(ProxiedPrinter, RequestsFromOtherSitesAreRefusedUnsent) {
  // An origin consists of scheme, host and port, so the port bound in this run has to be part of
  // it.
  const std::string own = "http://C1A234.localhost:" + std::to_string(port_);
  const std::string p = std::to_string(port_);
  struct Case {
    const char* name;
    std::string requestLine;
    std::string headers;
    int status;
  };
  // The host must be one of the proxy's own names, in any case, with its port. A foreign Origin is
  // refused for GET as well as POST, whereas a foreign Referer stops the POST but not the GET, so
  // links from other sites still open pages.
  const Case cases[] = {
      {"another host", "GET /index.html HTTP/1.1", "Host: evil.example:" + p + "\r\n", 403},
      {"the proxy's name in capitals", "GET /index.html HTTP/1.1", "Host: C1A234.LOCALHOST:" + p + "\r\n", 200},
      {"localhost", "GET /index.html HTTP/1.1", "Host: localhost:" + p + "\r\n", 200},
      {"the listening address", "GET /index.html HTTP/1.1", "Host: " + emulatortest::TestAddress() + ":" + p + "\r\n",
       200},
      {"another port", "GET /index.html HTTP/1.1", "Host: localhost:8000\r\n", 403},
      {"a name no proxy address carries", "GET /index.html HTTP/1.1", "Host: a.b.localhost:" + p + "\r\n", 403},
      {"no port", "GET /index.html HTTP/1.1", "Host: localhost\r\n", 403},
      {"post from another origin", "POST /api/printer/runTest.php HTTP/1.1", "Origin: http://evil.example\r\n", 403},
      {"post from the proxy's origin", "POST /api/printer/runTest.php HTTP/1.1", "Origin: " + own + "\r\n", 200},
      {"get from another origin", "GET /status.json HTTP/1.1", "Origin: http://evil.example\r\n", 403},
      {"opaque origin", "POST /api/printer/runTest.php HTTP/1.1", "Origin: null\r\n", 403},
      {"post referred by another site", "POST /api/printer/runTest.php HTTP/1.1",
       "Referer: http://evil.example/page\r\n", 403},
      {"post referred by the proxy's page", "POST /api/printer/runTest.php HTTP/1.1",
       "Referer: " + own + "/form.html\r\n", 200},
      {"get referred by another site", "GET /index.html HTTP/1.1", "Referer: http://evil.example/\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal is counted over all operations, so a refused request that reached the printer
    // under another path would be noticed too.
    const std::size_t before = relayed_.printer.Log().Entries().size();
    // Of the methods in the table only POST begins with 'P', so just those requests get a body.
    const Answer a = Send(port_, c.requestLine, c.headers, c.requestLine[0] == 'P' ? "a=1" : "");
    EXPECT_EQ(a.status, c.status) << a.body.substr(0, 200);
    const std::size_t after = relayed_.printer.Log().Entries().size();
    if (c.status == 403) {
      EXPECT_EQ(after, before) << "nothing reached the printer";
      EXPECT_NE(a.body.find("<h1>403</h1>"), std::string::npos);
    } else {
      EXPECT_EQ(after, before + 1);
    }
  }
}

TEST_F(ProxiedPrinter, GzipStylesheetDecodesOnce) {
  const std::string css = "GET /css/dashboard.css HTTP/1.1";
  const Answer plain = Send(port_, css);
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  EXPECT_NE(plain.body.find("font-family"), std::string::npos);
  const Answer zipped = Send(port_, css, "Accept-Encoding: gzip\r\n");
  ASSERT_EQ(zipped.status, 200);
  // Either encoding is accepted, as long as the header tells the truth. A body compressed twice
  // would still be gzip data after one Gunzip and differ from the plain one.
  const std::string text =
      zipped.Header("Content-Encoding") == "gzip" ? emulatortest::Gunzip(zipped.body) : zipped.body;
  EXPECT_EQ(text, plain.body);
  EXPECT_EQ(zipped.Count("Content-Length"), 1u);
  const Answer image = Send(port_, "GET /images/printer.png HTTP/1.1", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(image.status, 200);
  EXPECT_GT(image.body.size(), 240u * 1024);
  // The image must begin with the PNG signature even though gzip was offered, so it arrives
  // uncompressed. The size check above asks for more than 245760 bytes, which makes it a large
  // body too.
  EXPECT_EQ(image.body.rfind("\x89PNG", 0), 0u);
}

TEST_F(ProxiedPrinter, OfflineAndUnconfiguredProxiesAnswerTheirPages) {
  // The flag is atomic because the test sets it while the server's threads may read it; it takes
  // effect on the next request without a restart.
  proxy_->online = false;
  Answer a = Send(port_, "GET /index.html HTTP/1.1");
  EXPECT_EQ(a.status, 503);
  EXPECT_NE(a.body.find(ErrorText("printer_offline")), std::string::npos);
  // Back online before the relay port is cleared, so that each condition is tested by itself and
  // its own page is the one expected.
  proxy_->online = true;
  proxy_->SetSimpleCommPort(0);
  a = Send(port_, "GET /index.html HTTP/1.1");
  EXPECT_EQ(a.status, 503);
  EXPECT_NE(a.body.find(ErrorText("printer_not_configured")), std::string::npos);
  EXPECT_TRUE(Arrived("GET /index.html").empty()) << "nothing was sent";
  proxy_->SetSimpleCommPort(relayed_.relay->GetPort());
  EXPECT_EQ(Send(port_, "GET /index.html HTTP/1.1").status, 200);
}

TEST_F(ProxiedPrinter, BodyOverTheLimitIsRefusedUnsent) {
  // One byte more than MAX_FRAME less 65536 bytes, so the body alone would still fit a frame but
  // leaves less than 64 KiB beside it.
  const std::string big(MAX_FRAME - 64 * 1024 + 1, 'x');
  const Answer a = Send(port_, "POST /api/printer/upload HTTP/1.1", "Content-Type: application/octet-stream\r\n", big);
  EXPECT_EQ(a.status, 413);
  EXPECT_TRUE(Arrived("POST /api/printer/upload").empty());
}

// A request held by the printer when it is unplugged (for every operation, or for the held
// request's own) ends with an error page; after the printer is plugged in again the next request
// is answered.
TEST_F(ProxiedPrinter, UnpluggedMidRequestThenReplugged) {
  const std::string log = "GET /api/printer/retrieveLog.php";
  for (const std::string& operation : {std::string(), log}) {
    SCOPED_TRACE(operation.empty() ? "every operation" : operation);
    // The journal keeps the entries of the first round, so the second round has to wait for the
    // count to grow, not for an entry to exist.
    const std::size_t before = Arrived(log).size();
    std::string error;
    ASSERT_TRUE(relayed_.printer.Faults().Set("delay", emulator::FaultMode{1, log, 60000}, error)) << error;
    // Send blocks until the answer comes, so it runs on its own thread while this one pulls the
    // plug. Capturing by reference is sound because the future is waited for before log goes out
    // of scope, even when an assertion returns early.
    auto held = std::async(std::launch::async, [this, &log] { return Send(port_, log + " HTTP/1.1"); });
    // Waits up to 20 s, 2000 times 10 ms, for the request to arrive. Unplugging sooner would test
    // a request that had not reached the printer yet.
    for (int i = 0; i < 2000 && Arrived(log).size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(Arrived(log).size(), before);
    ASSERT_TRUE(relayed_.printer.Faults().Set("usbUnplug", emulator::FaultMode{-1, operation, nullptr}, error))
        << error;
    const Answer a = held.get();
    // Both codes are allowed because the outcome depends on where the break is noticed: the relay
    // tests below get 502 for a reply cut short and 503 for a printer that cannot be reached.
    EXPECT_TRUE(a.status == 503 || a.status == 502) << a.status;
    relayed_.printer.Faults().Clear("usbUnplug");
    EXPECT_EQ(AnsweredAfterReplug("GET /index.html HTTP/1.1").status, 200);
  }
}

// "usbUnplug" for one operation: other requests pass through the proxy, the first request of that
// operation ends with an error page, and so does the next one until the printer is plugged in
// again.
TEST_F(ProxiedPrinter, UnpluggedByTheRequestOfOneOperation) {
  std::string error;
  ASSERT_TRUE(relayed_.printer.Faults().Set(
      "usbUnplug", emulator::FaultMode{-1, "GET /api/printer/retrieveLog.php", nullptr}, error))
      << error;
  // The fault is tied to the log operation, so this request must neither trigger it nor suffer
  // from it.
  EXPECT_EQ(Send(port_, "GET /index.html HTTP/1.1").status, 200);
  const Answer gone = Send(port_, "GET /api/printer/retrieveLog.php HTTP/1.1");
  EXPECT_TRUE(gone.status == 503 || gone.status == 502) << gone.status;
  // The unplugging must have taken effect before the next request, or that one might still be
  // answered and the check would depend on timing.
  ASSERT_TRUE(relayed_.printer.Faults().WaitInEffect("usbUnplug", 10000));
  const Answer still = Send(port_, "GET /index.html HTTP/1.1");
  EXPECT_TRUE(still.status == 503 || still.status == 502) << still.status;
  relayed_.printer.Faults().Clear("usbUnplug");
  EXPECT_EQ(AnsweredAfterReplug("GET /api/printer/retrieveLog.php HTTP/1.1").status, 200);
}

// relayAnswer holds the bytes the peer sends in the relay's place. An empty key means that no
// error page is expected.
struct RawRelayCase {
  const char* name;
  std::string relayAnswer;
  int status;
  const char* key;
};

TEST(HttpReverseProxyRelay, FramesAndFailuresOfTheRelay) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: 2\r\n\r\nok";
  // Cutting the framed reply to 20 bytes ends the connection in the middle of an answer, which
  // gives 502. A complete frame whose content is not HTTP gives 503 instead.
  const RawRelayCase cases[] = {
      {"answered", RelayReply(reply), 200, ""},
      {"closed mid-reply", RelayReply(reply).substr(0, 20), 502, "internal_server_error"},
      {"not HTTP", RelayReply("garbage\r\n\r\n"), 503, "printer_unreachable"},
  };
  for (const RawRelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawRelayPeer peer(c.relayAnswer);
    auto proxy = MakeProxy(peer.Port());
    const auto started = proxy->Start();
    ASSERT_TRUE(started.ok);
    const Answer a =
        Send(started.port, "POST /soap HTTP/1.1", "Content-Type: Application/SOAP+XML; charset=utf-8\r\n", "<e/>");
    EXPECT_EQ(a.status, c.status) << a.body;
    if (*c.key) EXPECT_NE(a.body.find(ErrorText(c.key)), std::string::npos) << a.body;
    // Read after Send has returned, when the proxy is done with the relay connection.
    const std::string frame = peer.Received();
    // Must stop the test on a short frame, since the next line reads a whole header from its
    // bytes.
    ASSERT_GE(frame.size(), kSimpleCommHeaderSize);
    const SimpleCommHeader header = ReadSimpleCommHeader(reinterpret_cast<const unsigned char*>(frame.data()));
    // The target's own port is 80; the SOAP content type, matched despite its capitals, moves the
    // request to 9100. The Host header has to name the same port as the frame.
    EXPECT_EQ(header.destinationPort, 9100);
    EXPECT_EQ(header.timeout, 300000u);
    EXPECT_NE(frame.find("\r\nHost: localhost:9100\r\n"), std::string::npos) << frame.substr(kSimpleCommHeaderSize);
  }
  // With nobody answering at the relay's port, the failure happens before any frame is exchanged
  // and gives the same page as an answer that is not HTTP.
  nettest::UnansweredPort nobody;
  auto proxy = MakeProxy(nobody.Port());
  const auto started = proxy->Start();
  ASSERT_TRUE(started.ok);
  const Answer a = Send(started.port, "GET / HTTP/1.1");
  EXPECT_EQ(a.status, 503);
  EXPECT_NE(a.body.find(ErrorText("printer_unreachable")), std::string::npos);
}

// A GET's answer body is received into a buffer of its announced length: a length that is true
// gives the body, a chunked body needs none, a length beyond what the frame held (or beyond any
// frame) fails as a cut answer and reserves no more than a frame.
TEST(HttpReverseProxyRelay, GetBodiesByTheirAnnouncedLength) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
  // The chunks of 3 and 2 bytes join to the same "abcde" as the announced 5. The last two cases
  // announce 100 and 99999999999999 bytes but deliver 5, so the frame ends before the body is
  // complete.
  const struct {
    const char* name;
    std::string answer;
    int status;
    std::string body;
  } cases[] = {
      {"announced length", head + "Content-Length: 5\r\n\r\nabcde", 200, "abcde"},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 200, "abcde"},
      {"length beyond the frame", head + "Content-Length: 100\r\n\r\nabcde", 503, ""},
      {"length beyond any frame", head + "Content-Length: 99999999999999\r\n\r\nabcde", 503, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawRelayPeer peer(RelayReply(c.answer));
    auto proxy = MakeProxy(peer.Port());
    const auto started = proxy->Start();
    ASSERT_TRUE(started.ok);
    const Answer a = Send(started.port, "GET /images/printer.png HTTP/1.1");
    EXPECT_EQ(a.status, c.status) << a.body;
    // A failed case answers with an error page, so its empty body is a placeholder and is not
    // compared.
    if (c.status == 200) EXPECT_EQ(a.body, c.body);
  }
}

}  // namespace
