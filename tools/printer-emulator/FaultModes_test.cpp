// Each network fault mode as the client sees it, and the printer serving again afterwards; bad
// input that must not take the printer down; a state mode set for one operation and its watcher.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "TestPrinter_testhelper.h"
#include "tovlTovl2Proxy.h"

namespace {

// The client's time-out: long enough for a loaded machine, except where a case needs it short.
constexpr int kPatientSeconds = 20;

int Discover(const std::string& endpoint, std::string* faultText = nullptr, int timeoutSeconds = kPatientSeconds) {
  Tovl2Proxy proxy(endpoint.c_str(), SOAP_IO_KEEPALIVE);
  proxy.recv_timeout = proxy.send_timeout = proxy.connect_timeout = timeoutSeconds;
  TOVL__DiscoverPrinterInput in;
  in.includeActions = false;
  TOVL2__DiscoverPrinterResponse out;
  const int rc = proxy.DiscoverPrinter(&in, out);
  if (faultText != nullptr && proxy.soap_fault_string() != nullptr) *faultText = proxy.soap_fault_string();
  proxy.destroy();
  return rc;
}

struct FaultCase {
  const char* name;
  nlohmann::json value;
  int expected;  // the client's gSOAP result; kAnyError: any failure
  int clientTimeoutSeconds = kPatientSeconds;
};

constexpr int kAnyError = 1 << 30;

class NetworkFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(NetworkFault, IsSeenByTheClientOnceThenServedAgain) {
  const FaultCase& c = GetParam();
  emulator::EmulatorOptions options;
  options.httpPort = 0;
  options.httpsPort = -1;
  emulatortest::TestPrinter printer(options);
  const std::string endpoint = printer.HttpEndpoint();
  ASSERT_EQ(Discover(endpoint), SOAP_OK);

  emulator::FaultMode mode;
  mode.remaining = 1;
  mode.value = c.value;
  std::string error;
  ASSERT_TRUE(printer.Faults().Set(c.name, mode, error)) << error;
  std::string fault;
  const int rc = Discover(endpoint, &fault, c.clientTimeoutSeconds);
  if (c.expected == kAnyError)
    EXPECT_NE(rc, SOAP_OK) << c.name;
  else
    EXPECT_EQ(rc, c.expected) << c.name;
  if (std::string(c.name) == "soapFault") {
    EXPECT_EQ(fault, "Job ID already in use");
  }
  EXPECT_EQ(Discover(endpoint), SOAP_OK) << "after " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Modes, NetworkFault,
                         ::testing::Values(FaultCase{"reset", nullptr, SOAP_EOF}, FaultCase{"delay", 2500, SOAP_EOF, 1},
                                           FaultCase{"closeMidReply", nullptr, kAnyError},
                                           FaultCase{"http401", nullptr, 401}, FaultCase{"http500", nullptr, 500},
                                           FaultCase{"malformedXml", nullptr, SOAP_EOF},
                                           FaultCase{"soapFault", "Job ID already in use", SOAP_SVR_FAULT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkFault, RefusedConnectionsUntilCleared) {
  emulator::EmulatorOptions options;
  options.httpPort = 0;
  options.httpsPort = -1;
  emulatortest::TestPrinter printer(options);
  const std::string endpoint = printer.HttpEndpoint();
  std::string error;
  ASSERT_TRUE(printer.Faults().Set("refuse", {}, error));
  // The listener goes down in the background.
  ASSERT_TRUE(emulatortest::WaitUntilRefused(printer.Options().address, printer.HttpPort()));
  EXPECT_EQ(Discover(endpoint), SOAP_TCP_ERROR);
  printer.Faults().Clear("refuse");
  int rc = SOAP_TCP_ERROR;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rc != SOAP_OK && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rc = Discover(endpoint);
  }
  EXPECT_EQ(rc, SOAP_OK);
}

struct BadInput {
  const char* name;
  std::string request;
  const char* status;  // the status line the printer answers with before it closes
};

class BadRequest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadRequest, GetsAnErrorAnswerAndTheNextClientIsServed) {
  emulator::EmulatorOptions options;
  options.httpPort = 0;
  options.httpsPort = -1;
  emulatortest::TestPrinter printer(options);
  const std::string address = printer.Options().address;
  // Read until the printer closes: an answer that keeps the connection waiting fails here.
  const std::string answer = emulatortest::RawExchange(address, printer.HttpPort(), GetParam().request, 10000);
  EXPECT_EQ(answer.substr(0, answer.find('\r')), std::string("HTTP/1.1 ") + GetParam().status) << answer;
  EXPECT_EQ(Discover("http://" + address + ":" + std::to_string(printer.HttpPort())), SOAP_OK);
}

std::string Post(const std::string& contentType, const std::string& body, const std::string& length = {}) {
  // The request asks to close: a printer keeps the connection open after a fault otherwise.
  return "POST / HTTP/1.1\r\nHost: p\r\nConnection: close\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + (length.empty() ? std::to_string(body.size()) : length) + "\r\n\r\n" + body;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadRequest,
    ::testing::Values(
        BadInput{"Garbage", "\x01\x02 this is not HTTP \r\n\r\n", "400 Bad Request"},
        BadInput{"NotXml", Post("application/soap+xml", "<notxml"), "400 Bad Request"},
        BadInput{"UnknownPage", "GET /nothing HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n", "404 Not Found"},
        BadInput{"TruncatedMimePart",
                 Post("multipart/related; boundary=\"b1\"; type=\"application/xop+xml\"; start=\"<r>\"",
                      "--b1\r\nContent-Type: application/xop+xml\r\nContent-ID: <r>\r\n\r\n" +
                          emulatortest::DiscoverEnvelope().substr(0, 80)),
                 "400 Bad Request"},
        BadInput{"HugeContentLength", Post("application/soap+xml", emulatortest::DiscoverEnvelope(), "99999999999"),
                 "413 Payload Too Large"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// "usbUnplug" set for one operation: in force only once a request of it trips it, for every
// request after; the watcher hears each time it comes into force or, in force, is cleared.
TEST(FaultModesByOperation, AStateModeComesIntoForceWithItsOperation) {
  emulator::FaultModes faults;
  std::vector<std::string> heard;
  faults.Watch([&heard](const std::string& name, bool set) { heard.push_back(name + (set ? " set" : " cleared")); });
  const std::string log = "GET /api/printer/retrieveLog.php";
  std::string error;
  struct Step {
    const char* what;
    std::function<bool()> act;  // the step's own result
    bool result;
    bool inForce;  // afterwards
    std::vector<std::string> heard;
  } steps[] = {
      {"set for one operation",
       [&] {
         return faults.Set("usbUnplug", {-1, log, nullptr}, error);
       },
       true,
       false,
       {}},
      {"a request of another", [&] { return faults.Trip("usbUnplug", "GET /index.html"); }, false, false, {}},
      {"a request of it", [&] { return faults.Trip("usbUnplug", log); }, true, true, {"usbUnplug set"}},
      {"any request after", [&] { return faults.Trip("usbUnplug", "GET /index.html"); }, true, true, {}},
      {"set again for it",
       [&] {
         return faults.Set("usbUnplug", {-1, log, nullptr}, error);
       },
       true,
       false,
       {"usbUnplug cleared"}},
      {"cleared before it came", [&] { return (faults.Clear("usbUnplug"), true); }, true, false, {}},
      {"set for every operation", [&] { return faults.Set("usbUnplug", {}, error); }, true, true, {"usbUnplug set"}},
      {"cleared in force", [&] { return (faults.Clear("usbUnplug"), true); }, true, false, {"usbUnplug cleared"}},
      {"nothing set", [&] { return faults.Trip("usbUnplug", log); }, false, false, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    heard.clear();
    EXPECT_EQ(s.act(), s.result);
    EXPECT_EQ(faults.InForce("usbUnplug"), s.inForce);
    EXPECT_EQ(heard, s.heard);
  }
  // A mode set for one operation is active (set and not used up) before it is in force.
  ASSERT_TRUE(faults.Set("usbUnplug", {-1, log, nullptr}, error));
  EXPECT_TRUE(faults.Active("usbUnplug"));
  EXPECT_FALSE(faults.InForce("usbUnplug"));
  faults.Watch(nullptr);
}

}  // namespace
