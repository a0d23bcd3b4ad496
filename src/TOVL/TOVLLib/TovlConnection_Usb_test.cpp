/*
 * Runs the client against an emulated printer with every SOAP exchange passing through a test
 * executor instead of a network socket. The executor records each call while the printer keeps a
 * journal of the operations it received, and the tests compare the two to show that one exchange
 * makes one transaction. Other tests make the executor fail and then recover, to show that no
 * state of a failed exchange leaks into the next. The table at the end checks the message length
 * rules that decide when a collected request is complete.
 */
#include "TovlConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "Tovl2Channel.h"
#include "TovlClientTestSupport.h"
#include "common/HttpMessageLength.h"

namespace {
using tovlclienttest::Operations;
using tovlclienttest::PrinterWithOptions;
using tovlclienttest::UsbExecutorTo;
using tovltest::TestUsbExecutor;

// Every SOAP exchange is one Transact call with one complete request, the USB time-out and attempts.
void ExpectOneCompleteRequestPerCall(const TestUsbExecutor& executor) {
  // The length found from the header must equal the recorded size: a smaller size would be a
  // request sent too early, a larger one a request with foreign bytes behind it. The ASSERT guards
  // the dereference below it and leaves only this helper, not the calling test.
  for (const TestUsbExecutor::Call& call : executor.Calls()) {
    EXPECT_EQ(call.timeout, kUsbTransactTimeoutMs);
    EXPECT_EQ(call.attempts, kUsbTransactAttempts);
    auto length = CompleteMessageLength(call.request);
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(*length, call.request.size());
    EXPECT_FALSE(IsChunkedTransfer(call.request.substr(0, *FindHeaderEnd(call.request))));
  }
}

// One printer set-up: the options it lists, the protocol expected from them and the operations it
// must have journalled, in order.
struct UsbCase {
  const char* name;
  std::vector<std::string> options;
  std::uint32_t protocol;
  std::vector<std::string> journal;
};

class UsbNegotiation : public ::testing::TestWithParam<UsbCase> {};

// The executor's call count must match the journal length, so an exchange that was split, repeated
// or sent past the executor would show up.
TEST_P(UsbNegotiation, CarriesEachExchangeThroughTheExecutor) {
  const UsbCase& c = GetParam();
  emulatortest::TestPrinter printer(PrinterWithOptions(c.options));
  auto executor = UsbExecutorTo(emulatortest::TestAddress());

  Tovl2Channel connection("USB001", "client", executor);
  ASSERT_EQ(connection.Negotiate(), 0u);
  EXPECT_EQ(connection.Protocol(), c.protocol);
  EXPECT_EQ(Operations(printer), c.journal);
  EXPECT_EQ(executor->Calls().size(), c.journal.size());
  ExpectOneCompleteRequestPerCall(*executor);
}

// With TOVL2 listed, a second discovery follows the first, giving two transactions; with only the
// secure form the client stays at protocol 1 after one.
INSTANTIATE_TEST_SUITE_P(
    Printers, UsbNegotiation,
    ::testing::Values(UsbCase{"Tovl2", {"TOVL2"}, kTovlProtocol2, {"TOVL:DiscoverPrinter", "TOVL2:DiscoverPrinter"}},
                      // The secure form means nothing over USB.
                      UsbCase{"SecureIgnored", {"TOVL2Secure"}, kTovlProtocol1, {"TOVL:DiscoverPrinter"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Over a network a dead first port leads to a second attempt through HTTPS. Here exactly one call
// may be recorded, and the printer's log stays empty because the failing executor delivers
// nothing.
TEST(UsbTransport, AFailedTransactionFailsTheNegotiationWithoutAnHttpsAttempt) {
  emulatortest::TestPrinter printer(PrinterWithOptions({"TOVL2"}));
  auto executor = UsbExecutorTo(emulatortest::TestAddress());
  executor->FailWith(ERROR_TIMEOUT);

  Tovl2Channel connection("USB001", "client", executor);
  EXPECT_EQ(connection.Negotiate(), kTovlNoConnection);
  EXPECT_EQ(executor->Calls().size(), 1u);
  EXPECT_TRUE(printer.Log().Entries().empty());

  // Nothing of the failed exchange is kept: the next negotiation works.
  executor->FailWith(0);
  EXPECT_EQ(connection.Negotiate(), 0u);
  EXPECT_EQ(connection.Protocol(), kTovlProtocol2);
}

// A request larger than gSOAP's buffer is written in pieces; the executor still gets it whole.
TEST(UsbTransport, CollectsARequestWrittenInPiecesIntoOneTransaction) {
  emulatortest::TestPrinter printer(PrinterWithOptions({"TOVL2"}));
  auto executor = UsbExecutorTo(emulatortest::TestAddress());
  Tovl2Channel channel("USB001", "client", executor);
  ASSERT_EQ(channel.StartJob("client", 1234, "Group01", false, false, 7), 0u);
  ASSERT_EQ(channel.SubmitAction("Color", "1", "", false, false, 0, 0, false, false, 0), 0u);

  const std::string image(300000, 'x');
  // Counted after the job and action are set up, so the difference of one belongs to SubmitData
  // alone.
  const std::size_t before = executor->Calls().size();
  ASSERT_EQ(channel.SubmitData(false, 1, image.data(), static_cast<int>(image.size()), {}), 0u);
  const auto calls = executor->Calls();
  ASSERT_EQ(calls.size(), before + 1);
  // The request holds the 300000 image bytes plus header and envelope, so it must be larger than
  // the image.
  EXPECT_GT(calls.back().request.size(), image.size());
  ExpectOneCompleteRequestPerCall(*executor);

  const auto data = tovlclienttest::EntriesOf(printer, "TOVL2:SubmitData");
  ASSERT_EQ(data.size(), 1u);
  ASSERT_EQ(data[0].attachments.size(), 1u);
  EXPECT_EQ(data[0].attachments[0].second, image.size());
}

// An input and the total length expected for its first message, header and empty line included;
// nullopt stands for a message that is not complete or cannot be.
struct LengthCase {
  const char* name;
  std::string_view bytes;
  std::optional<std::size_t> complete;
};

class MessageLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(MessageLength, EndsWhereTheHeaderSays) {
  EXPECT_EQ(CompleteMessageLength(GetParam().bytes), GetParam().complete);
}

// In "Complete" the request line takes 17 bytes, the length header 17, the two line ends 4 and the
// body 5, together 43. Bytes of a following message do not count, so "MoreThanOneMessage" gives 43
// too. A value such as "1a" is dropped whole rather than read as 1, which leaves an empty body and
// 39. The largest 64-bit value plus the header cannot be represented, hence nullopt.
INSTANTIATE_TEST_SUITE_P(
    Requests, MessageLength,
    ::testing::Values(LengthCase{"HeaderOnlyPart", "POST / HTTP/1.1\r\nContent-Length: 5\r\n", std::nullopt},
                      LengthCase{"BodyMissing", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", std::nullopt},
                      LengthCase{"Complete", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 43},
                      LengthCase{"MoreThanOneMessage", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloPOST", 43},
                      // No length header: the body is empty and the request is complete at its empty line.
                      LengthCase{"NoLength", "GET / HTTP/1.1\r\nHost: p\r\n\r\n", 27},
                      LengthCase{"LowerCaseName", "POST / HTTP/1.1\r\ncontent-length: 2\r\n\r\nab", 40},
                      // A blank before the colon hides the header; the other length header is used.
                      LengthCase{"BlankBeforeColon",
                                 "POST / HTTP/1.1\r\nContent-Length : 9\r\nCorvexa-Content-Length: 2\r\n\r\nab", 68},
                      LengthCase{"ContentLengthWins",
                                 "POST / HTTP/1.1\r\nCorvexa-Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 67},
                      LengthCase{"NotANumber", "POST / HTTP/1.1\r\nContent-Length: 1a\r\n\r\nab", 39},
                      LengthCase{"TooLarge", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
                                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageLength, TellsAChunkedRequest) {
  EXPECT_TRUE(IsChunkedTransfer("POST / HTTP/1.1\r\nTransfer-Encoding: chunked"));
  EXPECT_FALSE(IsChunkedTransfer("POST / HTTP/1.1\r\nContent-Length: 3"));
}
}  // namespace

namespace {
// Here the failure comes after StartJob has succeeded, so the error must differ from
// kTovlNoConnection, the result of a failed negotiation. Only the second action reaches the
// printer, hence one journal entry.
TEST(UsbTransport, AFailedTransactionFailsTheCallAndTheNextOneWorks) {
  emulatortest::TestPrinter printer(PrinterWithOptions({"TOVL2"}));
  auto executor = UsbExecutorTo(emulatortest::TestAddress());
  Tovl2Channel channel("USB001", "client", executor);
  ASSERT_EQ(channel.StartJob("client", 1234, "Group01", false, false, 7), 0u);

  executor->FailWith(ERROR_TIMEOUT);
  const std::uint32_t failed = channel.SubmitActionWithParameters("Pick", {});
  EXPECT_NE(failed, 0u);
  EXPECT_NE(failed, kTovlNoConnection);

  executor->FailWith(0);
  EXPECT_EQ(channel.SubmitActionWithParameters("Pick", {}), 0u);
  EXPECT_EQ(tovlclienttest::EntriesOf(printer, "TOVL2:SubmitAction").size(), 1u);
}
}  // namespace
