// The channel's information and data retrieval against the printer emulator.
#include "Tovl2Channel.h"

#include <cstring>

#include <gtest/gtest.h>

#include "PrintJobPrinter_testhelper.h"
#include "PrinterDiscoveryData.h"

using namespace printjobtest;

namespace {

// A channel with a started printer job 55 whose action 1 read the stripe.
struct ReadChannel {
  // The steps use EXPECT because GoogleTest's ASSERT macros return from the function and cannot be
  // used in a constructor. A failed step is reported, but the test body still runs.
  explicit ReadChannel(TestPrinter& p) : channel(p.address, kClient, nullptr) {
    EXPECT_EQ(0u, channel.StartJob(kClient, 55, "", false, false, 7));
    EXPECT_EQ(0u, channel.SubmitAction("Pick", "1", "1", false, false, 0, 0, false, false, 0));
    EXPECT_EQ(0u, channel.SubmitAction("MagStripeRead", "1", "", false, false, 0, 0, false, false, 0));
  }
  Tovl2Channel channel;
};

// A card nothing was encoded on: the printer reads no track.
const std::string kTracks = emulator::MagStripeReadAnswer({});

}  // namespace

// Walks through the two calls a caller makes when the size is unknown. The second buffer is
// exactly as large as the data, which also pins the boundary: an equal size must be accepted.
TEST(Tovl2ChannelRetrieval, TooSmallBufferTellsTheSizeNeeded) {
  TestPrinter p;
  ReadChannel r(p);
  char small[10] = {};
  unsigned size = 0;
  EXPECT_EQ(kTovlBufferTooSmall, r.channel.RetrieveData(small, sizeof small, &size));
  EXPECT_EQ(kTracks.size(), size);
  std::vector<char> large(size);
  unsigned again = 0;
  EXPECT_EQ(0u, r.channel.RetrieveData(large.data(), size, &again));
  EXPECT_EQ(kTracks, std::string(large.data(), again));
}

// The last action is a plain Pick, for which the printer holds no data. The count starts at 777
// because a start value of 0 could not be told from a reported size of zero.
TEST(Tovl2ChannelRetrieval, NoDataIsAFailureThatLeavesTheCountAlone) {
  TestPrinter p;
  Tovl2Channel channel(p.address, kClient, nullptr);
  ASSERT_EQ(0u, channel.StartJob(kClient, 56, "", false, false, 7));
  ASSERT_EQ(0u, channel.SubmitAction("Pick", "1", "", false, false, 0, 0, false, false, 0));
  char buffer[16];
  unsigned size = 777;
  EXPECT_NE(0u, channel.RetrieveData(buffer, sizeof buffer, &size));
  EXPECT_EQ(777u, size);
}

// Neither a job nor a negotiation comes first, and both operations use only a protocol already
// chosen. The empty request list shows that they did not even try to discover the printer.
TEST(Tovl2ChannelRetrieval, NothingIsRetrievedBeforeAProtocolIsChosen) {
  TestPrinter p;
  Tovl2Channel channel(p.address, kClient, nullptr);
  char buffer[16];
  unsigned size = 0;
  EXPECT_EQ(kTovlNothingSent, channel.RetrieveData(buffer, sizeof buffer, &size));
  char text[260] = "unchanged";
  EXPECT_EQ(kTovlNothingSent, channel.GetServiceCode(123, text, kClient, 55));
  EXPECT_STREQ("unchanged", text);
  EXPECT_TRUE(p.Requests().empty());
}

TEST(Tovl2ChannelRetrieval, LaminatorBarcodeOfAGivenJobAndAction) {
  TestPrinter p;
  Tovl2Channel channel(p.address, kClient, nullptr);
  ASSERT_EQ(0u, channel.StartJob(kClient, 57, "", false, false, 7));
  ASSERT_EQ(0u, channel.SubmitAction("Pick", "1", "", false, false, 0, 0, false, false, 0));
  // The barcode is read by the second of three actions. The Eject behind it moves the channel on,
  // so the request can name action 2 only if the argument is used and not the channel's current
  // action.
  ASSERT_EQ(0u, channel.SubmitAction("LaminatorReadBarCode", "", "", false, false, 0, 0, false, false, 0));
  ASSERT_EQ(0u, channel.SubmitAction("Eject", "", "", false, false, 0, 0, false, false, 0));
  char buffer[64] = {};
  unsigned size = 0;
  EXPECT_EQ(0u, channel.ReadLaminatorBarocde(57, 2, buffer, sizeof buffer, &size));
  EXPECT_EQ("CX7-BARCODE-1", std::string(buffer, size));
  // The data counter moved on: the next data item is the second.
  ASSERT_EQ(0u, channel.SubmitData(false, 1, "x", 1, {}));
  // The retrieval is the last entry but one and SubmitData the last. The size check comes first
  // because size() - 2 would wrap around on a shorter log.
  const auto entries = p.printer.Log().Entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ("TOVL2:RetrieveData", entries[entries.size() - 2].operation);
  EXPECT_EQ(57u, entries[entries.size() - 2].members.value("jobId", 0u));
  EXPECT_EQ(2u, entries[entries.size() - 2].members.value("actionId", 0u));
  // The retrieval used up data number 1, so the submitted item gets 2.
  EXPECT_EQ(2u, entries.back().members.value("dataId", 0u));
}

TEST(Tovl2ChannelRetrieval, ServiceCodeText) {
  TestPrinter p;
  Tovl2Channel channel(p.address, kClient, nullptr);
  // GetServiceCode does not negotiate by itself, so without this call it would return
  // kTovlNothingSent.
  ASSERT_EQ(0u, channel.Negotiate());
  char text[260] = {};
  EXPECT_EQ(0u, channel.GetServiceCode(123, text, kClient, 55));
  // The expected text is cut to 259 characters, the most that fits in 260 bytes with the
  // terminator.
  EXPECT_EQ(std::string(*p.Model().ServiceCodeInfo(123)).substr(0, 259), text);
  EXPECT_EQ("RetrieveInfo", p.Requests().back());
}

TEST(Tovl2ChannelRetrieval, FirstGenerationPrinterHasNoServiceCodes) {
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  emulator::EmulatorOptions o;
  o.httpsPort = -1;
  // Without any options the printer is negotiated as first generation, for which GetServiceCode
  // has no request to send.
  o.scenario.identity.options = {};
  printer.Start(o);
  Tovl2Channel channel(printer.Options().address, kClient, nullptr);
  ASSERT_EQ(0u, channel.Negotiate());
  ASSERT_EQ(kTovlProtocol1, channel.GetProtocol());
  char text[260] = "unchanged";
  EXPECT_EQ(kTovlNothingSent, channel.GetServiceCode(123, text, kClient, 55));
  EXPECT_STREQ("unchanged", text);
  // The channel would otherwise still hold its proxies when the printer stops, as it is destroyed
  // only at the end of the scope.
  channel.ResetProxies();
  printer.Stop();
}

TEST(Tovl2ChannelRetrieval, PrinterInfoHoldsTheLastReplyOnly) {
  TestPrinter p({"DynamicEject"});
  Tovl2Channel channel(p.address, kClient, nullptr);
  PrinterDiscoveryData info;
  // The same record is used for both rounds. If the lists were not cleared in between, the second
  // round would find each entry twice and the comparisons would fail.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(0u, channel.GetPrinterInfo(&info));
    const emulator::PrinterIdentity identity = p.Model().Identity();
    EXPECT_EQ(identity.options, info.options);
    EXPECT_EQ(identity.serializations, info.serializations);
    EXPECT_EQ(identity.versions, info.versions);
    EXPECT_EQ(identity.manufacturer, info.manufacturer);
    EXPECT_EQ(identity.model, info.model);
    EXPECT_EQ(identity.agencyModel, info.agencyModel);
  }
}
