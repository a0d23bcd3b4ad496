// Smart-card exchanges of the print job object against the printer emulator.
#include "TovlPrintJob.h"

#include <gtest/gtest.h>

#include "PrintJobPrinter_testhelper.h"

using namespace printjobtest;

namespace {
// Compared as exact text, XML comment included, so a change in the layout of the response document
// fails the test even if its values stay the same.
const std::string kDocument =
    "<?xml version=\"1.0\"?><!--smartcard response xml--><SmartcardResponse><Protocol>1</Protocol><State>6</State>"
    "<Status>0</Status><Base64Data>OTAwMA==</Base64Data></SmartcardResponse>";
}

// Unit 2 must be refused locally: the response keeps its text and the printer sees no request.
TEST(TovlPrintJobSmartCard, OnlyTheSmartCardUnitIsServed) {
  TestPrinter p;
  std::string response = "unchanged";
  EXPECT_EQ(kTovlNothingSent, p.job->SCardStatus(2, 5, &response));
  EXPECT_EQ("unchanged", response);
  EXPECT_TRUE(p.Requests().empty());
}

// The script value 3 makes the emulator hold back its answer for three resumptions, so one
// exchange and three ResumeMessage requests are expected before the document arrives.
TEST(TovlPrintJobSmartCard, AnswerAfterResumptionsBecomesTheDocument) {
  TestPrinter p;
  p.Model().SetMessageScript(3, "9000");
  std::string response;
  const std::vector<unsigned char> apdu = {0x00, 0xA4, 0x04, 0x00};
  EXPECT_EQ(0u, p.job->SCardTransmit(1, 5, apdu, &response));
  EXPECT_EQ(kDocument, response);
  EXPECT_EQ((std::vector<std::string>{"ExchangeMessage", "ResumeMessage", "ResumeMessage", "ResumeMessage"}),
            p.Requests());
  const auto entries = p.printer.Log().Entries();
  for (const auto& e : entries)
    if (e.operation == "TOVL2:ExchangeMessage") {
      EXPECT_EQ("SCardTransmit", e.members.value("type", std::string()));
      ASSERT_EQ(1u, e.attachments.size());
      EXPECT_EQ("application/vnd.tovl.smartcard_buffer", e.attachments[0].first);
      // The size of the attachment: the four bytes of apdu arrive as they were given.
      EXPECT_EQ(4u, e.attachments[0].second);
    }
}

// Different values for protocol (2) and initialization (1) make a swap of the two visible.
TEST(TovlPrintJobSmartCard, ParametersOfTheOperations) {
  TestPrinter p;
  std::string response;
  EXPECT_EQ(0u, p.job->SCardReconnect(1, 5, "2", "1", &response));
  EXPECT_EQ(0u, p.job->SCardControl(1, 5, {0x01}, &response));
  EXPECT_EQ((std::vector<std::string>{"ExchangeMessage SCardInitialization=1 SCardProtocol=2",
                                      "ExchangeMessage SCardControlCode=0x01"}),
            p.Requests());
}
