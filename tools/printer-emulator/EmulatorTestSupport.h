// Helpers of the emulator's tests: a loopback address of each test's own, a raw socket client,
// and the USB framing client that carries a generated proxy's requests. A test that needs a
// printer takes the fixture TestPrinter (TestPrinter_testhelper.h), which starts on that address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PrinterEmulator.h"

struct soap;

namespace emulatortest {

// 127.0.x.y of the running test, never 127.0.0.1: from the test's name and the process, one
// whose protocol ports (9100, 9111) are free when it is chosen; the same all through the test.
std::string TestAddress();

// Options of an emulator with only its HTTP front end, on a port the system picks.
inline emulator::EmulatorOptions HttpOnly() {
  emulator::EmulatorOptions options;
  options.httpPort = 0;
  options.httpsPort = -1;
  return options;
}

// "http://<address>:<port>" of a started emulator's HTTP front end.
std::string HttpEndpoint(const emulator::PrinterEmulator& printer);

// A second-generation DiscoverPrinter request envelope.
const std::string& DiscoverEnvelope();
// A SOAP POST of body, with extra header lines ("Name: value\r\n" each) before the empty line.
std::string SoapPost(const std::string& body, const std::string& extraHeaders = {});
// A SOAP request as the USB stream carries it: with its transaction number.
std::string UsbFramed(std::uint64_t transaction, const std::string& body = DiscoverEnvelope());
// The transaction number of a message read from the USB stream.
std::optional<std::uint64_t> UsbTransaction(const std::string& message);

// The front ends a test reaches the printer through.
enum class Transport { Http, Https, Usb };

// The text of a gzip stream; "(not gzip)" for bytes that are none.
std::string Gunzip(const std::string& bytes);

// Sends bytes to address:port and reads until the peer closes or timeoutMs passes.
std::string RawExchange(const std::string& address, int port, const std::string& bytes, int timeoutMs = 3000);

// Waits, up to timeoutMs of real time, until connections to address:port are refused (the
// "refuse" fault mode takes the listener down in the background); false when they never were.
bool WaitUntilRefused(const std::string& address, int port, int timeoutMs = 20000);

// A connected Unix stream socket, or -1.
int ConnectUnix(const std::string& path);
// Reads one framed message (header block and body) from fd, or "" on close / time-out.
std::string ReadMessage(int fd, std::string& buffer, int timeoutMs = 3000);

// Routes a proxy's requests over the USB stream: each request gets the next transaction number.
class UsbLink {
 public:
  explicit UsbLink(std::string socketPath);
  ~UsbLink();
  void Attach(struct soap* proxy);
  std::uint64_t LastTransaction() const { return transaction_; }
  const std::string& LastReply() const { return reply_; }
  // Sends the last request again, byte for byte with its transaction number (a retry), and
  // returns the framed reply ("" on close or time-out).
  std::string Resend();

 private:
  static int Open(struct soap*, const char*, const char*, int);
  static int Send(struct soap*, const char*, std::size_t);
  static std::size_t Receive(struct soap*, char*, std::size_t);
  static int Close(struct soap*);

  std::string path_;
  int fd_ = -1;
  std::string request_, reply_, buffer_, lastFramed_;
  std::size_t replyPosition_ = 0;
  std::uint64_t transaction_ = 0;
};

}  // namespace emulatortest
