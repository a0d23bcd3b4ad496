// Emboss and indent data, parking, stripe encoding and reading, card counts and colour
// adjustment against the printer emulator.
#include "TovlPrintJob.h"

#include <gtest/gtest.h>

#include "PrintJobPrinter_testhelper.h"

using namespace printjobtest;

namespace {
// The document has a position of its own; the offset set in the test is separate and must show up
// as a parameter of the data.
const std::string kIndent =
    "<?xml version=\"1.0\"?><indent><line><horz>5</horz><stringData>B</stringData></line></indent>";
// Track 1 holds "123". The reading test expects this track back inside the printer's own root
// element.
const std::string kStripe = "<magstripe><track number=\"1\"><stringData>123</stringData></track></magstripe>";
}  // namespace

// The fifth argument of StartCard makes this a kiosk job, hence the kiosk action. An embossValue
// of 1 must arrive as "TopCard", and ending the job must still dispense the card, as it was not
// handed to an embosser.
TEST(TovlPrintJobJobData, KioskEmbossKeepsTheCardForTheExit) {
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard(1234, 0, 0, false, true));
  // Drops the requests made while starting the card, so that the list compared below holds only
  // what the tested calls sent.
  p.Clear();
  std::vector<CardPanel> panels = {MakePanel(PanelEmboss, kEmboss)};
  panels[0].embossValue = 1;
  EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
  EXPECT_EQ(0u, p.job->EndJob());
  EXPECT_EQ((std::vector<std::string>{"SubmitAction EmbCardDataKiosk EmbossDataSource=TopCard",
                                      "SubmitData application/vnd.tovl.emboss+xml more=0",
                                      "SubmitAction Dispense PageNumber=1", "EndJob 1234"}),
            p.Requests());
}

TEST(TovlPrintJobJobData, IndentOffsetGoesAsParameterOnlyWhenSet) {
  // 0 stands for no offset and must leave the parameter out; -15 shows that a negative offset
  // keeps its sign.
  for (const int offset : {0, -15}) {
    TestPrinter p;
    ASSERT_EQ(0u, p.StartCard());
    p.Clear();
    std::vector<CardPanel> panels = {MakePanel(PanelIndent, kIndent)};
    panels[0].indentValue = offset;
    EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
    EXPECT_EQ((std::vector<std::string>{"SubmitAction Indent PageNumber=2 IndentDataSource=User",
                                        offset == 0 ? "SubmitData text/indent more=0"
                                                    : "SubmitData text/indent more=0 IndentHorizontalOffset=-15"}),
              p.Requests());
  }
}

// Unit 2 parks at the barcode reader, with a separate action on a printer with the newer engine
// type. Unit 1 parks at the smartcard station. Side 3 is expected to end up as page 2.
TEST(TovlPrintJobJobData, ParkForTheUnits) {
  struct Case {
    bool printEngine2;
    int unit, side;
    std::string expected;
  };
  const Case cases[] = {
      {false, 2, 2, "SubmitAction Park PageNumber=2 ParkPosition=Barcode"},
      {false, 2, 3, "SubmitAction Park PageNumber=2 ParkPosition=Barcode"},
      {true, 2, 2, "SubmitAction ParkForBarcode BarcodePageNumber=2"},
      {true, 2, 1, "SubmitAction ParkForBarcode BarcodePageNumber=1"},
      {false, 1, 1, "SubmitAction Park PageNumber=1 ParkPosition=Smartcard"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh printer, and the reported option is what makes ParkCard choose
    // "ParkForBarcode".
    TestPrinter p(c.printEngine2 ? std::vector<std::string>{"PrintEngineType2"} : std::vector<std::string>{});
    ASSERT_EQ(0u, p.StartCard());
    p.Clear();
    EXPECT_EQ(0u, p.job->ParkCard(c.unit, c.side));
    EXPECT_EQ(std::vector<std::string>{c.expected}, p.Requests());
  }
}

// The secondary flag means the module when the job has one, and otherwise the secondary head. In
// the module case no head is selected in the request.
TEST(TovlPrintJobJobData, MagStripeEncodeOnTheModuleOrTheSecondaryHead) {
  struct Case {
    bool jobModule, secondary;
    std::string action;
  };
  const Case cases[] = {
      {false, false, "SubmitAction MagStripeEncode PageNumber=1"},
      {false, true, "SubmitAction MagStripeEncode PageNumber=1 MagStripeHeadSelect=Secondary"},
      {true, true, "SubmitAction MagStripeModuleEncode PageNumber=1"},
  };
  for (const Case& c : cases) {
    TestPrinter p;
    ASSERT_EQ(0u, p.StartCard(1234, 0, 0, false, false, 0, 0, c.jobModule));
    p.Clear();
    EXPECT_EQ(0u, p.job->MagStripeEncode(kStripe.data(), static_cast<int>(kStripe.size()), 1, c.secondary));
    // The call without data must succeed and send nothing, so the list below still has just the
    // action and the data of the first call.
    EXPECT_EQ(0u, p.job->MagStripeEncode(nullptr, 0, 1, c.secondary));
    EXPECT_EQ((std::vector<std::string>{c.action, "SubmitData application/vnd.tovl.magstripe+xml more=0"}),
              p.Requests());
  }
}

TEST(TovlPrintJobJobData, MagStripeReadFetchesTheTracks) {
  // The read gives back the tracks encoded on this card, in the printer's stripe document.
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard());
  ASSERT_EQ(0u, p.job->MagStripeEncode(kStripe.data(), static_cast<int>(kStripe.size()), 1, false));
  // An encode call without data must leave the stripe as it is; the read below still finds track
  // 1.
  ASSERT_EQ(0u, p.job->MagStripeEncode(nullptr, 0, 1, false));
  p.Clear();
  char buffer[512] = {};
  std::uint32_t size = 0;
  // Reads with side 2 after encoding with side 1, which shows that the read sets the page itself
  // and does not keep the earlier one.
  EXPECT_EQ(0u, p.job->MagStripeRead(buffer, sizeof buffer, &size, 2, false));
  EXPECT_EQ(std::string(buffer, size),
            "<TOVLMagStripe:MagStripe xmlns:TOVLMagStripe=\"urn:tovl:magstripe:2010-01-19\"><track number=\"1\">"
            "<stringData>123</stringData></track></TOVLMagStripe:MagStripe>");
  // An assertion that stops the test, because the next line reads the first entry and needs the
  // list to be filled. The two requests are the action and the fetching of the data.
  ASSERT_EQ(p.Requests().size(), 2u);
  EXPECT_EQ(p.Requests()[0], "SubmitAction MagStripeRead PageNumber=2");
}

TEST(TovlPrintJobJobData, MagStripeReadWithoutDataIsAFailure) {
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard());
  // The printer refuses the action itself, so MagStripeRead returns before it fetches anything.
  p.Model().RefuseAction("MagStripeRead", 1);
  char buffer[16];
  // A start value that no read of 16 bytes would give, so the check at the end shows that the size
  // was not written.
  std::uint32_t size = 12345;
  EXPECT_NE(0u, p.job->MagStripeRead(buffer, sizeof buffer, &size, 1, false));
  EXPECT_EQ(12345u, size);
}

// No card is started here, since both calls open and end their own job. The counts use the number
// passed in, 3333, while the colour adjustment gets 101 from the printer.
TEST(TovlPrintJobJobData, CountsAndColourAdjustmentAreShortJobs) {
  TestPrinter p;
  EXPECT_EQ(0u, p.job->ResetCardCounts(3333, true, false));
  const std::string r = "10", g = "-5", b = "0";
  // The values are passed as the characters of a number, so "-5" is two bytes and arrives
  // unchanged as AdjustG=-5.
  EXPECT_EQ(0u, p.job->SetColorAdjust({r.begin(), r.end()}, {g.begin(), g.end()}, {b.begin(), b.end()}));
  EXPECT_EQ((std::vector<std::string>{"StartJob3 3333", "SubmitAction ResetCardCounts", "EndJob 3333", "StartJob3 101",
                                      "SubmitAction SetColorAdjust AdjustR=10 AdjustG=-5 AdjustB=0", "EndJob 101"}),
            p.Requests());
}
