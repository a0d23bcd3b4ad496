// The USB stream as the host side sees it: framed requests and replies with their transaction
// numbers, the reply cache for retries, the dashboard over the stream, and every USB fault mode.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "Journal.h"
#include "TestPrinter_testhelper.h"
#include "UsbFraming.h"
#include "spooler/PortMonitors.h"
#include "system/MachineState.h"
#include "testsupport/TestRoot.h"
#include "tovlTovl2Proxy.h"

namespace {

using emulatortest::ReadMessage;

// Leaves out the blank line that ends the headers, so the length checks below subtract 4 more
// bytes for "\r\n\r\n". A message without a blank line comes back whole.
std::string HeaderBlock(const std::string& message) {
  return message.substr(0, emulator::FindHeaderEnd(message).value_or(message.size()));
}

// Gives each test its own emulator and one open host connection. Tests arm a fault, send framed
// bytes and read replies; buffer_ goes to every ReadMessage call on the stream, as one read may
// bring more than one reply.
class UsbStream : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator::EmulatorOptions options;
    options.httpPort = -1;
    options.httpsPort = -1;
    options.usbSocket = testsupport::MakeTempFolder("usb") + "/usb.sock";
    printer_.Start(options);
    fd_ = emulatortest::ConnectUnix(options.usbSocket);
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // fd_ before closing.
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // MSG_NOSIGNAL makes a write to a closed stream fail with an error; without it SIGPIPE would end
  // the whole test process. A short write counts as a failure too, since half a request would
  // upset the framing of all that follows.
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void Fault(const char* name, nlohmann::json value = nullptr) {
    emulator::FaultMode mode;
    // One use only: the next request takes the fault and the one after it is answered normally,
    // which the tests rely on to show that the stream recovers. No operation is named, so any
    // request can take it.
    mode.remaining = 1;
    mode.value = std::move(value);
    std::string error;
    ASSERT_TRUE(printer_.Faults().Set(name, mode, error)) << error;
  }
  // Reads whatever arrives within ms.
  std::string Drain(int ms) {
    // Reads the socket directly and not through buffer_, for tests where no whole message is
    // expected or where silence is the expected result.
    std::string bytes;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char block[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of 20 ms, so a quiet stream overruns the deadline by one slice at most.
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd_, block, sizeof block, 0);
      // End of stream or an error stops the wait early, so a test of a closing connection does not
      // sit out its full time. What came before is still returned.
      if (n <= 0) break;
      bytes.append(block, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  // Created without starting, because the socket path it must listen on is only made in SetUp.
  emulatortest::TestPrinter printer_{emulatortest::TestPrinter::NotStarted};
  int fd_ = -1;
  std::string buffer_;
};

// Two requests in one write: each reply carries its own request's number (the two run side by
// side, so they may come in either order).
TEST_F(UsbStream, EachReplyCarriesItsRequestsTransactionNumber) {
  Send(emulatortest::UsbFramed(41) + emulatortest::UsbFramed(42));
  std::string first = ReadMessage(fd_, buffer_);
  std::string second = ReadMessage(fd_, buffer_);
  // Sorts the pair by number so that the checks below can take first as the reply to 41.
  if (emulatortest::UsbTransaction(first) == 42u) std::swap(first, second);
  // rfind with position 0 can match only at the very start, so this is a "starts with" test.
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
  EXPECT_EQ(emulatortest::UsbTransaction(first), 41u);
  EXPECT_EQ(emulatortest::UsbTransaction(second), 42u);
  EXPECT_NE(first.find("TOVL2:DiscoverPrinterResponse"), std::string::npos) << first;
  // The declared length must match the bytes after the blank line: with 100 header bytes and a
  // 500-byte body the message has 604, and 604 - 100 - 4 = 500.
  EXPECT_EQ(emulator::BodyLength(HeaderBlock(first)), first.size() - HeaderBlock(first).size() - 4);
}

// Sends an ordinary SOAP post without the Corvexa-TRX-ID header. The refusal has no number to echo
// and so carries none, and the connection must stay usable for request 7.
TEST_F(UsbStream, ARequestWithoutTransactionNumberIsRefused) {
  Send(emulatortest::SoapPost(emulatortest::DiscoverEnvelope()));
  const std::string reply = ReadMessage(fd_, buffer_);
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
  EXPECT_FALSE(emulatortest::UsbTransaction(reply).has_value());
  Send(emulatortest::UsbFramed(7));
  EXPECT_EQ(emulatortest::UsbTransaction(ReadMessage(fd_, buffer_)), 7u) << "the stream goes on";
}

TEST_F(UsbStream, ServesTheDashboardForGetRequests) {
  Send("GET / HTTP/1.1\r\nHost: printer\r\nCorvexa-TRX-ID: 9\r\n\r\n");
  const std::string page = ReadMessage(fd_, buffer_);
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
  EXPECT_EQ(emulatortest::UsbTransaction(page), 9u);
  EXPECT_NE(page.find("text/html"), std::string::npos);
  EXPECT_NE(page.find("CX-7 Card Printer"), std::string::npos) << page;
}

TEST_F(UsbStream, ARetryIsAnsweredFromTheReplyCache) {
  Send(emulatortest::UsbFramed(5));
  const std::string first = ReadMessage(fd_, buffer_);
  Send(emulatortest::UsbFramed(5));
  // Compared byte for byte. The journal then shows that the second request was recorded as a
  // repeat and not as another DiscoverPrinter run.
  EXPECT_EQ(ReadMessage(fd_, buffer_), first);
  const auto entries = printer_.Log().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].operation, "TOVL2:DiscoverPrinter");
  EXPECT_EQ(entries[1].operation, "(repeated transaction)");
  EXPECT_EQ(entries[1].transaction, 5u);
}

// A retried StartJob3: answered from the cache by default, run a second time (and refused) when
// the printer executes repeated transaction numbers again.
TEST(UsbRetry, ExecutingARepeatedNumberAgainRunsTheOperationTwice) {
  // Each pass starts a fresh printer, because job 3 must still be unused when the first StartJob3
  // arrives.
  for (const bool executeAgain : {false, true}) {
    SCOPED_TRACE(executeAgain ? "execute again" : "reply cache");
    emulator::EmulatorOptions options;
    options.httpPort = options.httpsPort = -1;
    options.usbSocket = testsupport::MakeTempFolder("usb") + "/usb.sock";
    emulatortest::TestPrinter printer(options);
    if (executeAgain) {
      std::string error;
      ASSERT_TRUE(printer.Faults().Set("usbExecuteAgain", {}, error)) << error;
    }
    Tovl2Proxy proxy("http://127.0.0.1:9100", SOAP_IO_KEEPALIVE);
    emulatortest::UsbLink link(options.usbSocket);
    link.Attach(&proxy);
    TOVL2__StartJob2Input in;
    in.client = "tester";
    in.jobId = 3;
    TOVL2__StartJob3Response out;
    // The first call has to succeed: only then is job 3 taken, so that a second run has something
    // to collide with.
    ASSERT_EQ(proxy.StartJob3(&in, out), SOAP_OK);
    const std::string first = link.LastReply();
    const std::string retried = link.Resend();
    if (executeAgain) {
      // A second run shows in its outcome: job 3 now exists, so the operation refuses it, where
      // the cache would have repeated the success. The reply still carries the number of the
      // resent request.
      EXPECT_NE(retried.find("Job ID already in use"), std::string::npos) << retried;
      EXPECT_EQ(emulatortest::UsbTransaction(retried), link.LastTransaction());
    } else {
      EXPECT_EQ(retried, first);
    }
    // Frees the data that gSOAP allocated for the reply. out may point into it, so this comes
    // after its last use.
    proxy.destroy();
  }
}

// Fault modes that change one reply's framing, and what the host reads.
struct FramingFault {
  // Used both as the fault mode to set and as the test name's suffix, so it may hold only letters,
  // digits and underscores, as GoogleTest demands of parameter names.
  const char* name;
  std::function<void(const std::string& reply, std::uint64_t sentTrx)> check;
};

class UsbFramingFault : public UsbStream, public ::testing::WithParamInterface<FramingFault> {};

// Request 20 takes the fault and its reply goes to the mode's own check. Request 21 then has to
// get its own number back, which shows that the fault is used up and the framing of the stream is
// intact.
TEST_P(UsbFramingFault, ChangesOnlyTheNextReply) {
  Fault(GetParam().name);
  Send(emulatortest::UsbFramed(20));
  const std::string reply = ReadMessage(fd_, buffer_);
  // An empty reply would pass the usbNoTrx check, which only looks for something absent.
  ASSERT_FALSE(reply.empty());
  GetParam().check(reply, 20);
  Send(emulatortest::UsbFramed(21));
  EXPECT_EQ(emulatortest::UsbTransaction(ReadMessage(fd_, buffer_)), 21u) << "after " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UsbFramingFault,
    ::testing::Values(FramingFault{"usbNoTrx",
                                   [](const std::string& r, std::uint64_t) {
                                     EXPECT_EQ(HeaderBlock(r).find("Corvexa-TRX-ID"), std::string::npos) << r;
                                   }},
                      FramingFault{"usbWrongTrx",
                                   [](const std::string& r, std::uint64_t sent) {
                                     // Must hold before the next line dereferences the optional.
                                     // The fatal assertion is allowed here because the lambda
                                     // returns void.
                                     ASSERT_TRUE(emulatortest::UsbTransaction(r).has_value());
                                     EXPECT_NE(*emulatortest::UsbTransaction(r), sent);
                                   }},
                      FramingFault{"usbBadTrx",
                                   [](const std::string& r, std::uint64_t) {
                                     // The number sent was 20, and the fault puts a letter after
                                     // it. UsbTransaction must reject "20a" as a whole and not
                                     // read the leading digits as 20.
                                     EXPECT_NE(HeaderBlock(r).find("Corvexa-TRX-ID: 20a"), std::string::npos) << r;
                                     EXPECT_FALSE(emulatortest::UsbTransaction(r).has_value());
                                   }},
                      // Written one byte at a time, the reply still arrives whole.
                      FramingFault{"usbSplitBytes",
                                   [](const std::string& r, std::uint64_t sent) {
                                     EXPECT_EQ(emulatortest::UsbTransaction(r), sent);
                                     // The closing tag is the end of the body, so finding it shows
                                     // that the last bytes arrived as well.
                                     EXPECT_NE(r.find("</SOAP-ENV:Envelope>"), std::string::npos);
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbStream, DuplicateReplyArrivesTwice) {
  Fault("usbDuplicateReply");
  Send(emulatortest::UsbFramed(30));
  const std::string first = ReadMessage(fd_, buffer_);
  EXPECT_EQ(ReadMessage(fd_, buffer_), first);
  EXPECT_EQ(emulatortest::UsbTransaction(first), 30u);
}

TEST_F(UsbStream, CoalescedReplyWaitsForTheNextOneAndBothArriveTogether) {
  Fault("usbCoalesce");
  Send(emulatortest::UsbFramed(31));
  // Reply 31 would normally come at once, so 300 ms of silence shows that it is being held.
  // Request 32 then releases it, and the held reply comes first.
  EXPECT_EQ(Drain(300), "") << "the first reply is held back";
  Send(emulatortest::UsbFramed(32));
  const std::string first = ReadMessage(fd_, buffer_);
  const std::string second = ReadMessage(fd_, buffer_);
  EXPECT_EQ(emulatortest::UsbTransaction(first), 31u);
  EXPECT_EQ(emulatortest::UsbTransaction(second), 32u);
}

// The reply promises more body bytes than it brings, so no whole message ever forms. The test
// therefore collects bytes for a fixed time and examines them itself.
TEST_F(UsbStream, OverstatedLengthLeavesTheReplyIncomplete) {
  Fault("usbLengthTooLarge");
  Send(emulatortest::UsbFramed(33));
  const std::string bytes = Drain(500);
  ASSERT_FALSE(bytes.empty());
  const std::string head = HeaderBlock(bytes);
  EXPECT_EQ(emulatortest::UsbTransaction(bytes), 33u);
  // The right side is the body that really came: all bytes less the headers and the 4-byte blank
  // line.
  EXPECT_GT(emulator::BodyLength(head), bytes.size() - head.size() - 4);
  std::size_t size = 0;
  EXPECT_EQ(emulator::NextMessage(bytes, UINT64_MAX, size), emulator::FrameStatus::Incomplete);
}

// Some of the reply must arrive, but not a whole message. Drain returns as soon as the stream
// closes, so the 2 s are only an upper limit.
TEST_F(UsbStream, CloseMidReplyEndsTheConnection) {
  Fault("closeMidReply");
  Send(emulatortest::UsbFramed(34));
  const std::string bytes = Drain(2000);
  std::size_t size = 0;
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(emulator::NextMessage(bytes, UINT64_MAX, size), emulator::FrameStatus::Incomplete);
}

// The fault replaces the outcome but not the framing, so a host can still tell which request
// failed.
TEST_F(UsbStream, Http500ReplyKeepsItsTransactionNumber) {
  Fault("http500");
  Send(emulatortest::UsbFramed(35));
  const std::string reply = ReadMessage(fd_, buffer_);
  EXPECT_EQ(reply.rfind("HTTP/1.1 500", 0), 0u) << reply;
  EXPECT_EQ(emulatortest::UsbTransaction(reply), 35u);
}

TEST_F(UsbStream, UnplugClosesTheStreamUntilReplugged) {
  std::string error;
  ASSERT_TRUE(printer_.Faults().Set("usbUnplug", {}, error)) << error;
  // The front end tells when the device has gone: its stream closed and its listener away.
  ASSERT_TRUE(printer_.Faults().WaitInEffect("usbUnplug", 10000));
  char byte;
  pollfd p{fd_, POLLIN, 0};
  // A closed peer also makes a socket readable, so poll reports it and recv then returns 0 or an
  // error instead of a byte.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_LE(::recv(fd_, &byte, 1, 0), 0) << "reads fail once unplugged";
  const std::string path = printer_.Options().usbSocket;
  int fd = emulatortest::ConnectUnix(path);
  EXPECT_LT(fd, 0) << "nothing to connect to while unplugged";
  if (fd >= 0) ::close(fd);
  // Back to "no connection" whatever happened above, since the loop below runs only while fd is
  // negative.
  fd = -1;

  printer_.Faults().Clear("usbUnplug");  // replug
  // The listener may take a moment to return: 250 tries 20 ms apart give it about 5 s.
  for (int i = 0; i < 250 && fd < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fd = emulatortest::ConnectUnix(path);
  }
  ASSERT_GE(fd, 0);
  ::close(fd_);
  // The fixture takes over the new connection, so Send uses it and TearDown closes it. The old one
  // is closed just before, or it would leak.
  fd_ = fd;
  Send(emulatortest::UsbFramed(36));
  EXPECT_EQ(emulatortest::UsbTransaction(ReadMessage(fd_, buffer_)), 36u);
}

// A dashboard request over the stream.
std::string DashboardGet(const std::string& path, std::uint64_t transaction) {
  // A GET has no body here, so the blank line ends the message and no Content-Length is needed.
  return "GET " + path + " HTTP/1.1\r\nHost: printer\r\nCorvexa-TRX-ID: " + std::to_string(transaction) + "\r\n\r\n";
}

// Whether the node of the USB printer with this serial is present in the machine's device tree.
bool NodePresent(const std::string& serial) {
  // Reads the machine state anew on each call, so the answer follows every plug and unplug. An
  // unknown node and a phantom one both give false.
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices)
    if (d.instanceId == "USB\\VID_2B4C&PID_0310\\" + serial) return d.present;
  return false;
}

// True when the stream ends (the device went away) without another byte within 10 s.
bool StreamEnds(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  // False in two cases: nothing happens for 10 s, or a byte arrives, which would mean that the
  // device still answered.
  return ::poll(&p, 1, 10000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
}

// "usbUnplug" set for one operation: requests of others are answered and the device stays; the
// first request of that operation finds it gone (no reply, the stream closed, no listener, the
// node away) until "replug".
TEST(UsbUnplugByOperation, TheDeviceGoesWithTheFirstRequestOfTheOperation) {
  const std::string log = "GET /api/printer/retrieveLog.php";
  emulator::EmulatorOptions options = emulatortest::UsbOnlyOptions(testsupport::MakeTempFolder("usb") + "/usb.sock");
  options.usbPrinterSerial = "UNPLUGOP1";
  emulatortest::TestPrinter printer(options);
  std::string buffer, error;
  int fd = emulatortest::ConnectUnix(options.usbSocket);
  ASSERT_GE(fd, 0);
  // The -1 sets no limit on uses: the device has to stay away until the mode is cleared, unlike
  // the single-use faults above.
  ASSERT_TRUE(printer.Faults().Set("usbUnplug", {-1, log, nullptr}, error)) << error;
  EXPECT_TRUE(NodePresent("UNPLUGOP1")) << "set for an operation, the device stays until it comes";
  // Each call builds the same text, so the pointer of one and the size of another fit together.
  // The temporaries live until send has returned.
  ASSERT_EQ(::send(fd, DashboardGet("/index.html", 1).data(), DashboardGet("/index.html", 1).size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(DashboardGet("/index.html", 1).size()));
  EXPECT_EQ(emulatortest::UsbTransaction(ReadMessage(fd, buffer)), 1u) << "another operation is answered";
  // A second connection tests the listener without disturbing the first, which still has to carry
  // the request that triggers the unplugging.
  const int second = emulatortest::ConnectUnix(options.usbSocket);
  EXPECT_GE(second, 0) << "the device is still there";
  if (second >= 0) ::close(second);

  const std::string request = DashboardGet("/api/printer/retrieveLog.php", 2);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  EXPECT_TRUE(StreamEnds(fd)) << "no reply from a device that has gone";
  ASSERT_TRUE(printer.Faults().WaitInEffect("usbUnplug", 10000));
  ::close(fd);
  fd = emulatortest::ConnectUnix(options.usbSocket);
  EXPECT_LT(fd, 0) << "nothing to connect to while unplugged";
  if (fd >= 0) ::close(fd);
  EXPECT_FALSE(NodePresent("UNPLUGOP1"));
  const auto entries = printer.Log().Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().operation, log) << "the request reached the printer before it went";

  printer.Faults().Clear("usbUnplug");  // replug
  // Checked without waiting: the node has to be back by the time Clear returns, whereas the
  // listener is given time below.
  EXPECT_TRUE(NodePresent("UNPLUGOP1"));
  fd = -1;
  for (int i = 0; i < 250 && fd < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fd = emulatortest::ConnectUnix(options.usbSocket);
  }
  ASSERT_GE(fd, 0);
  // Bytes left over from the old stream must not be read as the start of a reply on the new one.
  buffer.clear();
  const std::string again = DashboardGet("/api/printer/retrieveLog.php", 3);
  ASSERT_EQ(::send(fd, again.data(), again.size(), MSG_NOSIGNAL), static_cast<ssize_t>(again.size()));
  EXPECT_EQ(emulatortest::UsbTransaction(ReadMessage(fd, buffer)), 3u);
  ::close(fd);
}

// A request held by "delay" ends unanswered when "usbUnplug" is set for every operation or for
// the held request's own.
TEST(UsbUnplugByOperation, AHeldRequestEndsWithTheDevice) {
  const std::string log = "GET /api/printer/retrieveLog.php";
  for (const std::string& operation : {std::string(), log}) {
    SCOPED_TRACE(operation.empty() ? "every operation" : operation);
    emulator::EmulatorOptions options = emulatortest::UsbOnlyOptions(testsupport::MakeTempFolder("usb") + "/usb.sock");
    emulatortest::TestPrinter printer(options);
    std::string error;
    // The delay of 60000 far outlasts the 10 s that StreamEnds waits, so a stream that ends in
    // time was ended by the unplugging and not by the delay running out.
    ASSERT_TRUE(printer.Faults().Set("delay", {1, log, 60000}, error)) << error;
    const int fd = emulatortest::ConnectUnix(options.usbSocket);
    ASSERT_GE(fd, 0);
    const std::string request = DashboardGet("/api/printer/retrieveLog.php", 4);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // The delay has a single use, so it stops being active once the request has taken it. That is
    // the sign that the request is held; the loop waits about 10 s for it.
    for (int i = 0; i < 1000 && printer.Faults().Active("delay"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(printer.Faults().Active("delay")) << "the request is held";
    ASSERT_TRUE(printer.Faults().Set("usbUnplug", {-1, operation, nullptr}, error)) << error;
    EXPECT_TRUE(StreamEnds(fd));
    EXPECT_TRUE(printer.Faults().WaitInEffect("usbUnplug", 10000));
    ::close(fd);
  }
}

// Declares almost 100 GB but sends two bytes of body, so the refusal has to come from the headers
// alone. Their transaction number is still echoed, and nothing follows the 413.
TEST_F(UsbStream, AHugeDeclaredBodyIsRefusedAndTheLinkDropped) {
  Send(
      "POST / HTTP/1.1\r\nContent-Type: application/soap+xml\r\nContent-Length: 99999999999\r\n"
      "Corvexa-TRX-ID: 37\r\n\r\n<x");
  const std::string reply = ReadMessage(fd_, buffer_);
  EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
  EXPECT_EQ(emulatortest::UsbTransaction(reply), 37u);
  EXPECT_EQ(Drain(2000), "");
}

// As a printing-class printer: its USBPRINT child and its USB Monitor port are there at arrival;
// unplugged, the child stays as a phantom and the port stays; plugged again, the same port.
TEST(UsbPrintClass, TheChildNodeAndThePortComeWithTheArrival) {
  emulator::EmulatorOptions options = emulatortest::UsbOnlyOptions(testsupport::MakeTempFolder("usb") + "/usb.sock");
  options.usbPrinterSerial = "CLASS1";
  options.usbPrintClass = true;
  emulatortest::TestPrinter printer(options);
  // Finds the child by its parent's id and reads the state afresh each time. With no child it
  // returns an empty record, so the hardware id check fails cleanly.
  const auto child = [] {
    for (const sys::DeviceRecord& d : sys::ReadMachineState().devices)
      if (d.parentId == "USB\\VID_2B4C&PID_0310\\CLASS1") return d;
    return sys::DeviceRecord{};
  };
  EXPECT_EQ(child().hardwareIds, std::vector<std::string>{"USBPRINT\\CorvexaOrvanta5C17"});
  EXPECT_TRUE(child().present);
  EXPECT_EQ(spooler::UsbPortOfDevice("USB\\VID_2B4C&PID_0310\\CLASS1"), u"USB001");
  std::string error;
  ASSERT_TRUE(printer.Faults().Set("usbUnplug", {}, error)) << error;
  // No WaitInEffect here: with no operation named, the nodes must already be gone when Set
  // returns.
  EXPECT_FALSE(NodePresent("CLASS1"));
  EXPECT_FALSE(child().present);
  EXPECT_EQ(spooler::UsbPortOfDevice("USB\\VID_2B4C&PID_0310\\CLASS1"), u"USB001");
  printer.Faults().Clear("usbUnplug");
  EXPECT_TRUE(child().present);
  EXPECT_EQ(spooler::UsbPortOfDevice("USB\\VID_2B4C&PID_0310\\CLASS1"), u"USB001");
}

}  // namespace
