// Each network fault mode as the client sees it, and the printer serving again afterwards; bad
// input that must not take the printer down.
#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "tovlTovl2Proxy.h"

namespace {

int Discover(const std::string& endpoint, std::string* faultText = nullptr)
{
    Tovl2Proxy proxy(endpoint.c_str(), SOAP_IO_KEEPALIVE);
    proxy.recv_timeout = proxy.send_timeout = proxy.connect_timeout = 1;
    TOVL__DiscoverPrinterInput in;
    in.includeActions = false;
    TOVL2__DiscoverPrinterResponse out;
    const int rc = proxy.DiscoverPrinter(&in, out);
    if (faultText != nullptr && proxy.soap_fault_string() != nullptr)
        *faultText = proxy.soap_fault_string();
    proxy.destroy();
    return rc;
}

struct FaultCase {
    const char* name;
    nlohmann::json value;
    int expected;  // the client's gSOAP result; kAnyError: any failure
};

constexpr int kAnyError = 1 << 30;

class NetworkFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(NetworkFault, IsSeenByTheClientOnceThenServedAgain)
{
    const FaultCase& c = GetParam();
    emulator::PrinterEmulator printer;
    emulator::EmulatorOptions options;
    options.httpPort = 0;
    options.httpsPort = -1;
    emulatortest::StartEmulator(printer, options);
    const std::string endpoint = "http://" + printer.Options().address + ":" + std::to_string(printer.HttpPort());
    ASSERT_EQ(Discover(endpoint), SOAP_OK);

    emulator::FaultMode mode;
    mode.remaining = 1;
    mode.value = c.value;
    std::string error;
    ASSERT_TRUE(printer.Faults().Set(c.name, mode, error)) << error;
    std::string fault;
    const int rc = Discover(endpoint, &fault);
    if (c.expected == kAnyError)
        EXPECT_NE(rc, SOAP_OK) << c.name;
    else
        EXPECT_EQ(rc, c.expected) << c.name;
    if (std::string(c.name) == "soapFault") {
        EXPECT_EQ(fault, "Job ID already in use");
    }
    EXPECT_EQ(Discover(endpoint), SOAP_OK) << "after " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NetworkFault,
    ::testing::Values(FaultCase{"reset", nullptr, SOAP_EOF}, FaultCase{"delay", 2500, SOAP_EOF},
                      FaultCase{"closeMidReply", nullptr, kAnyError}, FaultCase{"http401", nullptr, 401},
                      FaultCase{"http500", nullptr, 500}, FaultCase{"malformedXml", nullptr, SOAP_EOF},
                      FaultCase{"soapFault", "Job ID already in use", SOAP_SVR_FAULT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkFault, RefusedConnectionsUntilCleared)
{
    emulator::PrinterEmulator printer;
    emulator::EmulatorOptions options;
    options.httpPort = 0;
    options.httpsPort = -1;
    emulatortest::StartEmulator(printer, options);
    const std::string endpoint = "http://" + printer.Options().address + ":" + std::to_string(printer.HttpPort());
    std::string error;
    ASSERT_TRUE(printer.Faults().Set("refuse", {}, error));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Discover(endpoint), SOAP_TCP_ERROR);
    printer.Faults().Clear("refuse");
    int rc = SOAP_TCP_ERROR;
    for (int i = 0; i < 50 && rc != SOAP_OK; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rc = Discover(endpoint);
    }
    EXPECT_EQ(rc, SOAP_OK);
}

struct BadInput {
    const char* name;
    std::string request;
};

class BadRequest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadRequest, GetsAnErrorOrACloseAndTheNextClientIsServed)
{
    emulator::PrinterEmulator printer;
    emulator::EmulatorOptions options;
    options.httpPort = 0;
    options.httpsPort = -1;
    emulatortest::StartEmulator(printer, options);
    const std::string address = printer.Options().address;
    const std::string answer = emulatortest::RawExchange(address, printer.HttpPort(), GetParam().request, 2000);
    if (!answer.empty()) {
        EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << answer;
    }
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
    EXPECT_EQ(Discover("http://" + address + ":" + std::to_string(printer.HttpPort())), SOAP_OK);
}

const std::string kEnvelope =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:TOVL2=\"urn:tovl:wsdl:2011-09-02\"><SOAP-ENV:Body><TOVL2:DiscoverPrinter><DiscoverPrinterInput>"
    "<includeActions>true</includeActions></DiscoverPrinterInput></TOVL2:DiscoverPrinter></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

std::string Post(const std::string& contentType, const std::string& body, const std::string& length = {})
{
    return "POST / HTTP/1.1\r\nHost: p\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + (length.empty() ? std::to_string(body.size()) : length) + "\r\n\r\n" + body;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadRequest,
    ::testing::Values(
        BadInput{"Garbage", "\x01\x02 this is not HTTP \r\n\r\n"},
        BadInput{"NotXml", Post("application/soap+xml", "<notxml")},
        BadInput{"TruncatedMimePart",
                 Post("multipart/related; boundary=\"b1\"; type=\"application/xop+xml\"; start=\"<r>\"",
                      "--b1\r\nContent-Type: application/xop+xml\r\nContent-ID: <r>\r\n\r\n" + kEnvelope.substr(0, 80))},
        BadInput{"HugeContentLength", Post("application/soap+xml", kEnvelope, "99999999999")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
