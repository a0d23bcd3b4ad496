/*
 * Checks the version 1 document in three ways: the full text against a stored file, the element
 * list for status 1, and the mapping of the smart card text. Each test fills a record, calls
 * WriteXml and looks at the resulting XML.
 */
#include "common/status/PrinterInfo1.h"

#include <gtest/gtest.h>

#include "common/status/StatusDocument_testhelper.h"

namespace {

TEST(PrinterInfo1, WritesEveryElementInOrder) {
  CPrinterInfo1 record;
  record.PrinterStatus = 2;
  record.PortType = 1;
  record.PrintRibbonType = 0x01010001;
  // Two entries add two elements after the count, which makes 23 elements instead of the 21 of an
  // empty sequence.
  record.RibbonSequence = {u"YMCKT", u"K"};
  record.RibbonRemaining = 87;
  record.PrinterModel = u"LZ560";
  record.PrinterSerialNumber = u"SN-0042";
  record.Duplex = 1;
  record.Magstripe = u"MagstripeISO";
  record.Smartcard = u"Single wire";
  record.Color300x300 = 1;
  record.Monochrome300x300 = 1;
  record.Monochrome300x600 = 1;
  record.Topcoat300x300 = 1;
  record.FirmwareNumber = u"D3.17.4-2";
  record.MagstripeModule = 1;  // shown by version 2 only
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("PrinterInfo1_usb.xml"));
}

TEST(PrinterInfo1, UnavailablePrinterStillWritesAllElements) {
  CPrinterInfo1 record;
  // The base class would stop after PrinterStatus for this value; version 1 must carry on to
  // FirmwareNumber.
  record.PrinterStatus = 1;
  const auto document = RootElements(record.WriteXml());
  EXPECT_EQ(document.first, "PrinterInfo");
  // 21 elements: an empty ribbon sequence adds no entry element after its count.
  ASSERT_EQ(document.second.size(), 21u);
  EXPECT_EQ(document.second[0], (std::pair<std::string, std::string>{"PrinterStatus", "1"}));
  EXPECT_EQ(document.second[6], (std::pair<std::string, std::string>{"RibbonSequenceNumber", "0"}));
  EXPECT_EQ(document.second[7].first, "RibbonRemaining");
  EXPECT_EQ(document.second[20].first, "FirmwareNumber");
}

// The comparison is exact: a longer text, other letter case or an empty text passes through
// unchanged.
TEST(PrinterInfo1, OnlyTheExactSingleWireTextReadsInstalled) {
  const std::pair<std::u16string, std::string> cases[] = {{u"Single wire", "Installed"},
                                                          {u"Single wire x", "Single wire x"},
                                                          {u"single wire", "single wire"},
                                                          {u"None", "None"},
                                                          {u"", ""}};
  for (const auto& [smartcard, shown] : cases) {
    CPrinterInfo1 record;
    record.Smartcard = smartcard;
    const ElementList elements = RootElements(record.WriteXml()).second;
    ASSERT_EQ(elements.size(), 21u);
    // Index 13 holds because the sequence is empty; each ribbon entry would move Smartcard one
    // place further.
    EXPECT_EQ(elements[13], (std::pair<std::string, std::string>{"Smartcard", shown}));
  }
}

}  // namespace
