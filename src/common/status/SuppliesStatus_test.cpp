/*
 * Checks both documents of CSuppliesStatus and the words it makes from ribbon codes. Whole
 * documents are compared with golden files, while RootElements and Names reduce a document to its
 * root and children where only a part matters. The golden numbers document is used in both
 * directions: one test writes it from members set by hand, another reads it and writes it again.
 * The reading tests also pin down what stays unchanged after missing, unreadable or cut-off input.
 */
#include "common/status/SuppliesStatus.h"

#include <gtest/gtest.h>

#include "common/status/PrinterInfoNames.h"
#include "common/status/StatusDocument_testhelper.h"
#include "trace/Trace.h"
#include "trace/TraceCapture.h"

namespace {

TEST(SuppliesStatus, UnavailablePrinter) {
  CSuppliesStatus record(kRecordPrinterSupplies);
  record.PrinterStatus = 1;
  const auto supplies = RootElements(record.WriteXml());
  EXPECT_EQ(supplies.first, "PrinterSupplies");
  EXPECT_EQ(supplies.second, (ElementList{{"PrinterStatus", "1"}}));
  // The version-1 document has no shortcut: the state word and the ribbon follow.
  EXPECT_EQ(Utf8(record.WriteVersionXml()), Golden("PrinterSupplies1_unavailable.xml"));
}

TEST(SuppliesStatus, WritesTheSuppliesDocumentUnderTheRecordName) {
  CSuppliesStatus record(kRecordPrinterSupplies2);
  record.PrinterStatus = 2;
  record.PrintEngineType = 1;
  record.PrintRibbonType = 0x01010001;
  record.RibbonRemaining = 87;
  // The golden file thus covers a negative number and, through Indent below, the one member whose
  // element has another name, RearIndent.
  record.RibbonRegionCode = -3;
  record.Indent = 1;
  record.TopperRibbonType = 0x3030000;
  record.EnhancedDTCPrinter = 1;
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("SuppliesStatus_PrinterSupplies2.xml"));
  // The version-1 document keeps its own root.
  EXPECT_EQ(RootElements(record.WriteVersionXml()).first, "PrinterSupplies");
}

TEST(SuppliesStatus, VersionOneShowsTheFittedModules) {
  CSuppliesStatus record(kRecordPrinterSupplies3);
  record.PrinterStatus = 3;
  record.PrintRibbonType = 0x010F8001;
  record.RibbonRemaining = 45;
  // This and the indent and topper values are set while PrintEngineType and EmbossModule are not
  // yet 1, so none of them may show in the first document.
  record.RetransferFilmPercentRemaining = 60;
  record.IndentRibbonType = 5;
  record.IndentRibbonRemaining = 70;
  record.TopperRibbonType = 0x3030000;
  record.TopperRibbonRemaining = 20;
  // Direct to card without embosser: three elements.
  EXPECT_EQ(Names(RootElements(record.WriteVersionXml()).second),
            (std::vector<std::string>{"PrinterStatus", "PrintRibbonType", "RibbonRemaining"}));
  // Only the two switches change here. The stored 60, 70 and 20 now belong in the document.
  record.PrintEngineType = 1;
  record.EmbossModule = 1;
  EXPECT_EQ(Utf8(record.WriteVersionXml()), Golden("PrinterSupplies1_embosser.xml"));
}

TEST(SuppliesStatus, RoundTripOfTheSuppliesDocument) {
  const std::string golden = Golden("SuppliesStatus_PrinterSupplies2.xml");
  CSuppliesStatus reader(kRecordPrinterSupplies2);
  reader.ReadXml(Bstr(golden));
  EXPECT_EQ(reader.Indent, 1);  // from RearIndent
  EXPECT_EQ(reader.RibbonRegionCode, -3);
  EXPECT_EQ(reader.TopperRibbonType, 0x3030000);
  // Writing after reading must give the same text again, so a number altered on the way shows up
  // even for members not checked above.
  EXPECT_EQ(Utf8(reader.WriteXml()), golden);
}

TEST(SuppliesStatus, ReadingKeepsMissingMembersExceptPrintEngineType) {
  CSuppliesStatus record(kRecordPrinterSupplies);
  // Starting from non-zero values tells a reset from a kept value: PrintEngineType falls from 1 to
  // 0, RibbonRemaining stays 9.
  record.PrintEngineType = 1;
  record.RibbonRemaining = 9;
  record.L2LaminateType = 4;
  record.ReadXml(
      Bstr("<PrinterSupplies><PrinterStatus>2</PrinterStatus><L2LaminateType>7</L2LaminateType>"
           "</PrinterSupplies>"));
  EXPECT_EQ(record.PrintEngineType, 0);
  EXPECT_EQ(record.RibbonRemaining, 9);
  EXPECT_EQ(record.L2LaminateType, 7);

  // A number that is no number ends the reading: earlier members changed, later ones kept.
  record.ReadXml(
      Bstr("<PrinterSupplies><PrinterStatus>3</PrinterStatus><PrintRibbonType>5</PrintRibbonType>"
           "<RibbonRemaining>x</RibbonRemaining><L2LaminateType>8</L2LaminateType></PrinterSupplies>"));
  // The failure stays inside ReadXml, which returns normally. PrintRibbonType stands before
  // RibbonRemaining in the table and takes its 5; L2LaminateType stands after it and keeps the 7
  // of the first reading, not 8.
  EXPECT_EQ(record.PrinterStatus, 3);
  EXPECT_EQ(record.PrintRibbonType, 5);
  EXPECT_EQ(record.RibbonRemaining, 9);
  EXPECT_EQ(record.L2LaminateType, 7);

  // An unavailable printer changes PrinterStatus alone.
  record.ReadXml(
      Bstr("<PrinterSupplies><PrinterStatus>1</PrinterStatus><PrintEngineType>1</PrintEngineType>"
           "<RibbonRemaining>1</RibbonRemaining></PrinterSupplies>"));
  // The document offers 1 for both other members, so reading on past the status would turn the 0
  // and the 9 below into 1.
  EXPECT_EQ(record.PrinterStatus, 1);
  EXPECT_EQ(record.PrintEngineType, 0);
  EXPECT_EQ(record.RibbonRemaining, 9);
}

TEST(SuppliesStatus, TextThatIsNotWellFormedChangesNothing) {
  const std::string golden = Golden("SuppliesStatus_PrinterSupplies2.xml");
  // One text has a root that is never closed, the other is the golden document without its last 20
  // bytes. The second still holds complete elements, so members would change if they were read
  // before the whole text had parsed.
  for (const std::string& text : {std::string("<PrinterSupplies2>"), golden.substr(0, golden.size() - 20)}) {
    // A capture for each text, so that an error traced for the first cannot satisfy the check for
    // the second.
    trace::TraceCapture capture;
    CSuppliesStatus record(kRecordPrinterSupplies2);
    record.PrintEngineType = 1;
    record.RibbonRemaining = 9;
    record.ReadXml(Bstr(text));
    EXPECT_EQ(record.PrintEngineType, 1);
    EXPECT_EQ(record.RibbonRemaining, 9);
    // Still the value from construction; the golden document carries 2.
    EXPECT_EQ(record.PrinterStatus, 0);
    EXPECT_TRUE(capture.HasError());
  }
}

TEST(SuppliesStatus, WordOperations) {
  CSuppliesStatus record(kRecordPrinterSupplies);
  // Five colour codes, then three that are no colour and so show the words of GetSupplyStateName.
  const std::pair<int, std::u16string> colours[] = {{0x3010000, u"Blue"},
                                                    {0x3020000, u"Black"},
                                                    {0x3030000, u"Gold"},
                                                    {0x3040000, u"White"},
                                                    {0x3050000, u"Silver"},
                                                    {0, u"NoSupply"},
                                                    {999999, u"SupplyNotSupported"},
                                                    {5, u"Unknown"}};
  for (const auto& [code, word] : colours) {
    record.TopperRibbonType = code;
    EXPECT_EQ(record.GetRibbonColorName(), word) << code;
  }
  // The same three codes that are no colour; only 5 reads differently here, "Generic" in place of
  // "Unknown".
  const std::pair<int, std::u16string> indents[] = {{0, u"NoSupply"}, {999999, u"SupplyNotSupported"}, {5, u"Generic"}};
  for (const auto& [code, word] : indents) {
    record.IndentRibbonType = code;
    EXPECT_EQ(record.GetIndentRibbonTypeName(), word) << code;
  }
  record.PrintRibbonType = 0x1010001;
  EXPECT_EQ(record.GetRibbonTypeName(), u"YMCKT");
  // Begins after the successful lookup, so the records checked below come from the unknown code 5.
  trace::TraceCapture capture;
  record.PrintRibbonType = 5;
  EXPECT_EQ(record.GetRibbonTypeName(), u"Unknown");
  bool warned = false;
  for (const auto& r : capture.Records()) warned = warned || r.level == TRACE_LEVEL_WARNING;
  EXPECT_TRUE(warned);
  // An unknown ribbon code is worth a warning but does not count as an error.
  EXPECT_FALSE(capture.HasError());
}

}  // namespace
