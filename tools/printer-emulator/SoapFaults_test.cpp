// Bad requests as a strict SOAP 1.2 client meets them, over HTTP, HTTPS and the USB stream: each
// gets its HTTP status and a SOAP fault envelope that names what was wrong, the journal records
// the fault, and the next good request on the same connection is answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "EmulatorTestSupport.h"
#include "Journal.h"
#include "SoapEnvelopeCheck.h"
#include "SoapFaults.h"
#include "TestPrinter_testhelper.h"
#include "UsbFraming.h"
#include "testsupport/TestRoot.h"

namespace {

using emulatortest::Transport;

const char* Name(Transport t) { return t == Transport::Http ? "http" : t == Transport::Https ? "https" : "usb"; }

// Opens a good SOAP 1.2 envelope up to its Body; a case puts its own content between this and
// kClose12, so that only the content is at fault.
const std::string kOpen12 =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:TOVL2=\"urn:tovl:wsdl:2011-09-02\"><SOAP-ENV:Body>";
const std::string kClose12 = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string Discover() { return emulatortest::DiscoverEnvelope(); }

// One connection to the printer that carries whole HTTP messages both ways.
class Link {
 public:
  // Tests hold a link as unique_ptr<Link>, so the derived destructor that closes the socket is
  // reached through this one.
  virtual ~Link() = default;
  virtual bool Write(const std::string& bytes) = 0;
  virtual int ReadSome(char* buffer, int size) = 0;  // 0: closed or time-out

  // Sends a request and reads one reply (by its Content-Length); "" when the link closes first.
  std::string Exchange(const std::string& request) {
    if (!Write(request)) return {};
    for (;;) {
      if (const auto end = emulator::FindHeaderEnd(buffer_)) {
        // BodyLength gets the header block without its blank line, whose four bytes are added
        // here. With the header end at 120 and a body of 300 bytes, the reply is complete at 424
        // bytes.
        const std::size_t total = *end + 4 + emulator::BodyLength(std::string_view(buffer_).substr(0, *end));
        if (buffer_.size() >= total) {
          std::string reply = buffer_.substr(0, total);
          // Bytes past this reply stay in the buffer as the start of the next one, so several
          // exchanges can share a connection.
          buffer_.erase(0, total);
          return reply;
        }
      }
      char block[4096];
      const int n = ReadSome(block, sizeof block);
      // A close, an error and a time-out all end the exchange with an empty string, even when part
      // of a reply has arrived.
      if (n <= 0) return {};
      buffer_.append(block, static_cast<std::size_t>(n));
    }
  }

 private:
  std::string buffer_;
};

// Waits at most five seconds, so a printer that does not answer fails the test instead of hanging
// it. A closed peer also counts as readable; the read that follows then reports the end.
bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 5000) > 0;
}

// Carries both HTTP and HTTPS: reads and writes go through TLS once ssl_ is set, and straight to
// the socket before that.
class TcpLink : public Link {
 public:
  TcpLink(const std::string& address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      // With the descriptor at -1 Write returns false, so a refused connection shows up in the
      // test as an empty reply.
      fd_ = -1;
    }
  }
  ~TcpLink() override {
    // The SSL object goes before its context and the socket last. SSL_set_fd does not hand over
    // the descriptor, so it is closed here.
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
  }
  // Must run before the first Write, or the request would go out in plain text to the HTTPS port.
  bool StartTls() {
    context_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    return SSL_connect(ssl_) == 1;
  }
  bool Write(const std::string& bytes) override {
    if (fd_ < 0) return false;
    if (ssl_ != nullptr)
      return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test program. A partial write counts as a failure.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  int ReadSome(char* buffer, int size) override {
    // Decrypted bytes may already wait inside the SSL object, where poll on the socket cannot see
    // them. If a record of 10000 bytes is read in blocks of 4096, 5904 remain after the first
    // read, and polling first could time out with data at hand.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return SSL_read(ssl_, buffer, size);
    if (!WaitReadable(fd_)) return 0;
    if (ssl_ != nullptr) return SSL_read(ssl_, buffer, size);
    return static_cast<int>(::recv(fd_, buffer, static_cast<std::size_t>(size), 0));
  }

 private:
  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

// The USB stream: each request gets the next transaction number.
class UsbLink : public Link {
 public:
  explicit UsbLink(const std::string& path) : fd_(emulatortest::ConnectUnix(path)) {}
  ~UsbLink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Write(const std::string& bytes) override {
    // The header is added to the finished HTTP request, so the same request text serves all three
    // transports. The counter is raised before use: the first request carries 1.
    const std::string framed = emulator::InsertHeader(bytes, emulator::kTransactionHeader, std::to_string(++trx_));
    return ::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(framed.size());
  }
  int ReadSome(char* buffer, int size) override {
    if (!WaitReadable(fd_)) return 0;
    return static_cast<int>(::recv(fd_, buffer, static_cast<std::size_t>(size), 0));
  }

 private:
  int fd_;
  std::uint64_t trx_ = 0;
};

// One malformed request with the answer it must get. An empty reason matches whatever text the
// reply gives, for cases where the wording is not fixed here.
struct BadRequest {
  const char* name;
  std::string body;
  int status;
  const char* code;    // the fault code's text
  const char* reason;  // a part of the reason
  const char* type;    // the reply's content type
};

// The first cases fail the well-formedness or envelope check. The last three are well-formed SOAP
// 1.2, pass CheckSoapEnvelope and must be refused later, by what their content asks for. The
// truncated case keeps 300 of 317 characters, which cuts into the Envelope's end tag.
std::vector<BadRequest> Cases() {
  const std::string discover =
      "<TOVL2:DiscoverPrinter><DiscoverPrinterInput><includeActions>false</includeActions></DiscoverPrinterInput>"
      "</TOVL2:DiscoverPrinter>";
  return {
      {"mismatchedEndTag",
       kOpen12 +
           "<TOVL2:DiscoverPrinter><DiscoverPrinterInput><includeActions>false</includeAct>"
           "</DiscoverPrinterInput></TOVL2:DiscoverPrinter>" +
           kClose12,
       400, "SOAP-ENV:Sender", "not well-formed", "application/soap+xml"},
      {"missingEndTag", kOpen12 + "<TOVL2:DiscoverPrinter><DiscoverPrinterInput>" + kClose12, 400, "SOAP-ENV:Sender",
       "not well-formed", "application/soap+xml"},
      {"truncatedEnvelope", (kOpen12 + discover + kClose12).substr(0, 300), 400, "SOAP-ENV:Sender", "not well-formed",
       "application/soap+xml"},
      {"notXml", std::string("\x01\x02 printer, print!\xff", 20), 400, "SOAP-ENV:Sender", "", "application/soap+xml"},
      {"otherNamespace",
       "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"urn:not-soap\"><e:Body>" + discover + "</e:Body></e:Envelope>",
       500, "SOAP-ENV:VersionMismatch", "no SOAP 1.2 envelope", "application/soap+xml"},
      {"soap11Envelope",
       "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\" "
       "xmlns:TOVL2=\"urn:tovl:wsdl:2011-09-02\"><S:Body>" +
           discover + "</S:Body></S:Envelope>",
       500, "SOAP-ENV:VersionMismatch", "SOAP 1.1", "text/xml"},
      {"unknownOperation", kOpen12 + "<TOVL2:Frobnicate/>" + kClose12, 400, "SOAP-ENV:Sender", "Frobnicate",
       "application/soap+xml"},
      {"missingInput", kOpen12 + "<TOVL2:StartJob3></TOVL2:StartJob3>" + kClose12, 400, "SOAP-ENV:Sender",
       "Missing input", "application/soap+xml"},
      {"valueNotItsType",
       kOpen12 +
           "<TOVL2:StartJob3><StartJob2Input><client>a</client><jobId>twelve</jobId></StartJob2Input>"
           "</TOVL2:StartJob3>" +
           kClose12,
       400, "SOAP-ENV:Sender", "jobId", "application/soap+xml"},
  };
}

// Runs each test once per transport, against a fresh printer that has just the front end under
// test.
class BadRequests : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    emulator::EmulatorOptions options;
    // Only the front end under test is enabled, -1 leaving a port off, so a reply cannot come from
    // another transport by mistake.
    options.httpPort = GetParam() == Transport::Http ? 0 : -1;
    options.httpsPort = GetParam() == Transport::Https ? 0 : -1;
    if (GetParam() == Transport::Usb) options.usbSocket = testsupport::MakeTempFolder("usb") + "/usb.sock";
    printer_.Start(options);
  }
  std::unique_ptr<Link> Connect() {
    if (GetParam() == Transport::Usb) return std::make_unique<UsbLink>(printer_.Options().usbSocket);
    // Kept as a TcpLink until the return, since StartTls is not part of Link.
    auto link = std::make_unique<TcpLink>(printer_.Options().address,
                                          GetParam() == Transport::Http ? printer_.HttpPort() : printer_.HttpsPort());
    if (GetParam() == Transport::Https) EXPECT_TRUE(link->StartTls());
    return link;
  }

  // Built without starting, because the options depend on the test parameter, which SetUp reads
  // before it calls Start.
  emulatortest::TestPrinter printer_{emulatortest::TestPrinter::NotStarted};
};

// One link serves the whole list, so a case that left unread bytes or closed the connection would
// make the following exchange fail.
TEST_P(BadRequests, EachGetsItsFaultAndTheConnectionGoesOn) {
  std::unique_ptr<Link> link = Connect();
  for (const BadRequest& c : Cases()) {
    SCOPED_TRACE(std::string(Name(GetParam())) + " " + c.name);
    const std::string reply = link->Exchange(emulatortest::SoapPost(c.body));
    ASSERT_FALSE(reply.empty()) << "no answer";
    const emulator::ReplySummary summary = emulator::SummariseReply(reply);
    EXPECT_EQ(summary.status, c.status) << reply;
    EXPECT_TRUE(summary.soapFault) << reply;
    EXPECT_EQ(summary.code, c.code) << reply;
    EXPECT_NE(summary.reason.find(c.reason), std::string::npos) << summary.reason;
    // With no header end this is an empty string, and the content type check below fails with a
    // message instead of throwing.
    const std::string header = reply.substr(0, emulator::FindHeaderEnd(reply).value_or(0));
    EXPECT_NE(header.find("Content-Type: " + std::string(c.type)), std::string::npos) << header;
    // Applies to both envelope versions: the SOAP 1.1 reply must carry the Upgrade block too.
    if (summary.code == "SOAP-ENV:VersionMismatch") {
      EXPECT_NE(reply.find(":Upgrade"), std::string::npos) << reply;
      EXPECT_NE(reply.find(":SupportedEnvelope qname=\"ns1:Envelope\""), std::string::npos) << reply;
    }
    // The fault is in the journal with its status, code and reason.
    const auto faults = printer_.Log().Faults();
    // An assertion, not an expectation, since back() on an empty list is undefined.
    ASSERT_FALSE(faults.empty());
    // Read before the good request is sent, so the newest fault is the one this case caused. The
    // defaults stand in for absent keys and match no expected value.
    EXPECT_EQ(faults.back().fault.value("status", 0), c.status);
    EXPECT_EQ(faults.back().fault.value("code", std::string()), c.code);
    // The same connection carries the next request.
    const std::string next = link->Exchange(emulatortest::SoapPost(Discover()));
    EXPECT_NE(next.find("DiscoverPrinterResponse"), std::string::npos) << next.substr(0, 300);
  }
}

// A declared body over the size limit keeps its 413, as a fault envelope; the connection closes.
TEST_P(BadRequests, ABodyOverTheLimitGets413) {
  if (GetParam() == Transport::Usb) GTEST_SKIP() << "the USB stream's own test covers it";
  std::unique_ptr<Link> link = Connect();
  // Only two bytes of the declared body are sent, so the printer must refuse on the Content-Length
  // alone. If it waited for the rest, Exchange would time out and the status would be 0.
  const std::string reply = link->Exchange(
      "POST / HTTP/1.1\r\nHost: printer\r\nContent-Type: application/soap+xml\r\nContent-Length: "
      "99999999999\r\n\r\n<x");
  const emulator::ReplySummary summary = emulator::SummariseReply(reply);
  EXPECT_EQ(summary.status, 413) << reply;
  EXPECT_TRUE(summary.soapFault) << reply;
}

// The transport's name becomes the suffix of each test name, so a failure shows which front end it
// came from.
INSTANTIATE_TEST_SUITE_P(Transports, BadRequests, ::testing::Values(Transport::Http, Transport::Https, Transport::Usb),
                         [](const ::testing::TestParamInfo<Transport>& info) { return std::string(Name(info.param)); });

// The check itself, over bytes.
TEST(SoapEnvelopeCheck, TellsWellFormedSoap12FromTheRest) {
  using emulator::EnvelopeCheck;
  EXPECT_EQ(emulator::CheckSoapEnvelope(Discover()).result, EnvelopeCheck::Ok);
  // An empty body must be refused as not well-formed and not pass as Ok for want of a wrong root.
  EXPECT_EQ(emulator::CheckSoapEnvelope("").result, EnvelopeCheck::NotWellFormed);
  // The root here is a good envelope; the second element after it is what breaks the one-root
  // rule, which shows that reading goes on past the root.
  EXPECT_EQ(emulator::CheckSoapEnvelope(Discover() + "<more/>").result, EnvelopeCheck::NotWellFormed);
  // The envelope after the declaration is good, so the refusal comes from the document type alone.
  EXPECT_EQ(emulator::CheckSoapEnvelope("<!DOCTYPE x [<!ENTITY a \"b\">]>" + Discover()).result,
            EnvelopeCheck::NotWellFormed);
  const EnvelopeCheck soap11 = emulator::CheckSoapEnvelope(
      "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body/></S:Envelope>");
  EXPECT_EQ(soap11.result, EnvelopeCheck::VersionMismatch);
  // This value selects the text/xml form of the fault reply.
  EXPECT_EQ(soap11.soapVersion, 1);
  // The right local name without a namespace is still a mismatch, not a syntax error.
  EXPECT_EQ(emulator::CheckSoapEnvelope("<Envelope/>").result, EnvelopeCheck::VersionMismatch);
}

}  // namespace
