/*
 * Negotiates with an emulated printer over the network and checks which protocol, time-out and
 * capabilities the client ends up with. The printer's journal is compared as well, because the
 * number and order of discovery requests is part of the expected behaviour. Further tests cover
 * printers that are absent, slow or first generation, and several threads negotiating on one
 * connection. Each test starts its own printer at the shared test address, or none where silence
 * is wanted.
 */
#include "TovlConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tovl2Channel.h"
#include "TovlClientTestSupport.h"

namespace {
using tovlclienttest::Operations;
using tovlclienttest::PrinterWithOptions;

// One printer configuration and its outcome. speaksTovl2 and httpFrontEnd shape the emulator; the
// fields after them are what the client must report and the printer must have seen.
struct NegotiationCase {
  const char* name;
  std::vector<std::string> options;
  bool speaksTovl2;
  bool httpFrontEnd;
  std::uint32_t protocol;
  std::int32_t timeout;
  std::vector<std::string> journal;
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

// The journal size is compared again after the second Negotiate, since its return value of 0 alone
// would not show whether the printer had been asked again.
TEST_P(Negotiation, EndsWithTheProtocolThePrinterOffers) {
  const NegotiationCase& c = GetParam();
  emulator::EmulatorOptions options = PrinterWithOptions(c.options);
  options.scenario.identity.speaksTovl2 = c.speaksTovl2;
  // A port of -1 leaves the plain HTTP side of the emulator switched off, so only HTTPS can
  // answer.
  if (!c.httpFrontEnd) options.httpPort = -1;
  emulatortest::TestPrinter printer(options);

  Tovl2Channel connection(emulatortest::TestAddress(), "client", nullptr);
  EXPECT_EQ(connection.Negotiate(), 0u);
  EXPECT_EQ(connection.Protocol(), c.protocol);
  EXPECT_EQ(connection.CurrentTimeout(), c.timeout);
  EXPECT_EQ(Operations(printer), c.journal);

  // Negotiated once: a second call sends nothing.
  EXPECT_EQ(connection.Negotiate(), 0u);
  EXPECT_EQ(Operations(printer).size(), c.journal.size());
}

// The first discovery uses TOVL, and what the printer lists decides whether a TOVL2 discovery
// follows: an empty list ends at protocol 1 after one operation, while either TOVL2 form adds a
// second. The position of TOVL2 in the list does not matter. In "OnlyHttps" the TOVL discovery
// never reaches the printer, so its journal holds just the TOVL2 one.
INSTANTIATE_TEST_SUITE_P(
    Printers, Negotiation,
    ::testing::Values(
        NegotiationCase{"Tovl1Only", {}, false, true, kTovlProtocol1, kTovl1Timeout, {"TOVL:DiscoverPrinter"}},
        NegotiationCase{"Tovl2",
                        {"TOVL2"},
                        true,
                        true,
                        kTovlProtocol2,
                        kTovl2Timeout,
                        {"TOVL:DiscoverPrinter", "TOVL2:DiscoverPrinter"}},
        NegotiationCase{"Tovl2WinsOverSecure",
                        {"TOVL2Secure", "TOVL2"},
                        true,
                        true,
                        kTovlProtocol2,
                        kTovl2Timeout,
                        {"TOVL:DiscoverPrinter", "TOVL2:DiscoverPrinter"}},
        // Only the secure form listed: no plain TOVL2 attempt.
        NegotiationCase{"Tovl2SecureAlone",
                        {"TOVL2Secure"},
                        true,
                        true,
                        kTovlProtocol2Secure,
                        kTovl2SecureTimeout,
                        {"TOVL:DiscoverPrinter", "TOVL2:DiscoverPrinter"}},
        // Nothing on 9100: tried once more directly on 9111.
        NegotiationCase{
            "OnlyHttps", {"TOVL2"}, true, false, kTovlProtocol2Secure, kTovl2SecureTimeout, {"TOVL2:DiscoverPrinter"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A success is remembered but a failure is not: the same connection object must find the printer
// that is started after its first attempt.
TEST(Negotiation, FailsWhenNothingAnswersAndTriesAgainOnTheNextCall) {
  Tovl2Channel connection(emulatortest::TestAddress(), "client", nullptr);
  EXPECT_EQ(connection.Negotiate(), kTovlNoConnection);
  EXPECT_EQ(connection.Protocol(), kTovlProtocolNone);

  emulatortest::TestPrinter printer(PrinterWithOptions({"TOVL2"}));
  EXPECT_EQ(connection.Negotiate(), 0u);
  EXPECT_EQ(connection.Protocol(), kTovlProtocol2);
}

// An empty address and one of 300 characters both fail like an unreachable printer, and the
// protocol stays unset.
TEST(Negotiation, NeedsAnAddressThatFitsTheEndpoint) {
  for (const std::string& address : {std::string(), std::string(300, 'a')}) {
    Tovl2Channel connection(address, "client", nullptr);
    EXPECT_EQ(connection.Negotiate(), kTovlNoConnection);
    EXPECT_EQ(connection.Protocol(), kTovlProtocolNone);
  }
}

// CardStocks has no entry of its own in the list and must still come out true. "Other" matches
// none of the capabilities checked and must not disturb them.
TEST(Negotiation, ReadsTheCapabilitiesOfASecondGenerationPrinter) {
  emulatortest::TestPrinter printer(PrinterWithOptions(
      {"TOVL2", "PrintEngineType3", "PrintEngineType4", "AutoCleaningCard", "DynamicEject", "Other"}));
  Tovl2Channel connection(emulatortest::TestAddress(), "client", nullptr);
  ASSERT_EQ(connection.Negotiate(), 0u);
  EXPECT_TRUE(connection.PrintEngine2Or3());
  EXPECT_TRUE(connection.CardStocks());
  EXPECT_TRUE(connection.PrintEngine4());
  EXPECT_TRUE(connection.AutoCleaningCard());
  EXPECT_TRUE(connection.DynamicEject());
}

// The printer lists the same kind of options as above, but after a protocol 1 negotiation they
// must not be taken as capabilities.
TEST(Negotiation, ReadsNoCapabilitiesFromAFirstGenerationPrinter) {
  emulator::EmulatorOptions options = PrinterWithOptions({"PrintEngineType3", "DynamicEject"});
  options.scenario.identity.speaksTovl2 = false;
  emulatortest::TestPrinter printer(options);
  Tovl2Channel connection(emulatortest::TestAddress(), "client", nullptr);
  ASSERT_EQ(connection.Negotiate(), 0u);
  EXPECT_EQ(connection.Protocol(), kTovlProtocol1);
  EXPECT_FALSE(connection.PrintEngine2Or3());
  EXPECT_FALSE(connection.CardStocks());
  EXPECT_FALSE(connection.DynamicEject());
}

// The second-generation probe waits only 2 s for its answer.
TEST(Negotiation, ProbesTheSecondGenerationWithAShortTimeout) {
  emulator::EmulatorOptions options = PrinterWithOptions({"TOVL2"});
  // HTTPS is off, so the late answer cannot be made up for by the secure attempt and the
  // negotiation has to fail.
  options.httpsPort = -1;
  emulatortest::TestPrinter printer(options);
  std::string error;
  // The delay of 2500 ms lies just beyond the 2 s limit. The printer still journals the probe, as
  // it received the request before the client gave up.
  ASSERT_TRUE(printer.Faults().Set("delay", {1, "TOVL2:DiscoverPrinter", 2500}, error)) << error;

  Tovl2Channel connection(emulatortest::TestAddress(), "client", nullptr);
  EXPECT_EQ(connection.Negotiate(), kTovlNoConnection);
  const std::vector<std::string> expected{"TOVL:DiscoverPrinter", "TOVL2:DiscoverPrinter"};
  EXPECT_EQ(Operations(printer), expected);
}

// Before a negotiation there is no active proxy: setting a time-out reports false and the current
// value reads 0. Afterwards the value set replaces the negotiated one.
TEST(Timeouts, ApplyToTheActiveProxyOnly) {
  Tovl2Channel connection("127.0.0.1", "client", nullptr);
  EXPECT_FALSE(connection.SetTimeouts(7));
  EXPECT_EQ(connection.CurrentTimeout(), 0);

  emulatortest::TestPrinter printer(PrinterWithOptions({"TOVL2"}));
  Tovl2Channel negotiated(emulatortest::TestAddress(), "client", nullptr);
  ASSERT_EQ(negotiated.Negotiate(), 0u);
  EXPECT_TRUE(negotiated.SetTimeouts(7));
  EXPECT_EQ(negotiated.CurrentTimeout(), 7);
}

TEST(BuildEndpoint, JoinsSchemeAddressAndPort) {
  EXPECT_EQ(BuildEndpoint("127.0.0.9", "http://", "9100"), "http://127.0.0.9:9100");
  EXPECT_EQ(BuildEndpoint("printer", "https://", "9111"), "https://printer:9111");
  EXPECT_EQ(BuildEndpoint("", "http://", "9100"), "0.0.0.0");
}
}  // namespace

namespace {
// Threads that find a fresh connection wait for one negotiation instead of running their own.
TEST(Negotiation, RunsOnceForThreadsArrivingTogether) {
  emulatortest::TestPrinter printer(PrinterWithOptions({"TOVL2"}));
  std::string error;
  // The 200 ms delay keeps the first negotiation running while the other threads arrive; without
  // it they might find it finished and the waiting would go untested.
  ASSERT_TRUE(printer.Faults().Set("delay", {1, "TOVL:DiscoverPrinter", 200}, error)) << error;
  Tovl2Channel connection(emulatortest::TestAddress(), "client", nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (connection.Negotiate() != 0) ++failures;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Four threads, yet one pair of discoveries: a thread negotiating for itself would add more
  // entries.
  const std::vector<std::string> expected{"TOVL:DiscoverPrinter", "TOVL2:DiscoverPrinter"};
  EXPECT_EQ(Operations(printer), expected);
}
}  // namespace
