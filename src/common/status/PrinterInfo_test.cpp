/*
 * Checks the XML form of CPrinterInfo in both directions: records are written and compared with
 * golden documents, and texts are read into records whose members are then compared. Reading tests
 * mostly start from FilledRecord, so that a kept member can be told from a reset one. The fixture
 * keeps COM initialised on the test's thread, which the MSXML documents need; one test moves to a
 * thread of its own to do without it. ReadXml and WriteXml report failures by trace and not by
 * exception, so the failure tests look at a TraceCapture.
 */
#include "common/status/PrinterInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/status/StatusDocument_testhelper.h"
#include "common/system/CoInitializeGuard.h"
#include "trace/TraceCapture.h"
#include "win32/MachineRoot.h"

namespace {

// A new fixture is built for each test, and the guard outlives the locals of the test body, so the
// COM pointers held there are released while COM is still initialised.
class PrinterInfoTest : public ::testing::Test {
 protected:
  CoInitializeGuard com;
};

// A record whose members differ from their initial values, to see which ones a reading changes.
CPrinterInfo FilledRecord() {
  CPrinterInfo record;
  record.PrinterStatus = 3;
  record.MessageNumber = 77;
  record.USBPCD = true;
  record.PrinterModel = u"old model";
  record.PrintEngineType = 1;
  record.RibbonRegionCode = 12;
  record.CustomMonoChromePanelSupport = 9;
  // One entry is enough to tell a kept list, {old}, from a reset one, {}.
  record.RibbonSequence = {u"old"};
  return record;
}

TEST_F(PrinterInfoTest, NewRecordWritesTheGoldenDocument) {
  CPrinterInfo record;
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("PrinterInfo_new.xml"));
  // Writing changes nothing and can be repeated.
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("PrinterInfo_new.xml"));
}

TEST_F(PrinterInfoTest, UnavailablePrinterWritesPrinterStatusAlone) {
  CPrinterInfo record = FilledRecord();
  // The other members stay filled, so one that slipped into the document would break the
  // comparison.
  record.PrinterStatus = 1;
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("PrinterInfo_unavailable.xml"));
}

TEST_F(PrinterInfoTest, RibbonSequenceEntriesFollowInputhopperAndPrecedeTOVL1) {
  CPrinterInfo record;
  record.RibbonSequence = {u"YMCKT", u"K", u"O"};
  const ElementList elements = RootElements(record.WriteXml()).second;
  // Names and elements run in parallel, so an index found in the names also addresses the
  // elements.
  const std::vector<std::string> names = Names(elements);
  const auto at = std::find(names.begin(), names.end(), "Inputhopper");
  ASSERT_NE(at, names.end());
  const std::vector<std::string> expected = {"Inputhopper",         "RibbonSequenceNumber", "RibbonSequence_0000",
                                             "RibbonSequence_0001", "RibbonSequence_0002",  "TOVL1"};
  // The count, three entries and the two neighbours make six consecutive names. Entry numbers
  // start at 0 and are padded to four digits.
  EXPECT_EQ(std::vector<std::string>(at, at + 6), expected);
  const auto count = elements[at - names.begin() + 1];
  EXPECT_EQ(count.second, "3");
  // Offset 1 from Inputhopper is the count and offset 2 is entry 0000, so offset 4 is entry 0002,
  // the last of the three.
  EXPECT_EQ(elements[at - names.begin() + 4].second, "O");
}

TEST_F(PrinterInfoTest, ReadingAndWritingBackReproducesEveryCarriedElement) {
  const std::string golden = Golden("PrinterInfo_distinct.xml");
  CPrinterInfo reader;
  reader.ReadXml(Bstr(golden));
  // Members read by name, numbers (negative ones too), escaped text, the flag and the list.
  EXPECT_EQ(reader.PrinterStatus, 2);
  EXPECT_EQ(reader.MessageNumber, -226);
  EXPECT_EQ(reader.Indent, -228);
  EXPECT_EQ(reader.PrintEngineType, 105);
  EXPECT_TRUE(reader.USBPCD);
  // The parser hands back the plain characters <, & and >; writing has to escape them again for
  // the texts to match below.
  EXPECT_EQ(reader.PrinterModel, u"LZ560 <A&B>");
  EXPECT_EQ(reader.RibbonSequence, (std::vector<std::u16string>{u"YMCKT", u"K", u"O"}));
  // RibbonRegionCode is not read back.
  EXPECT_EQ(reader.RibbonRegionCode, 0);
  // The golden text carries 31 for this element while reading leaves the member at 0. Setting it
  // by hand lets the comparison cover the whole document.
  reader.RibbonRegionCode = 31;
  EXPECT_EQ(Utf8(reader.WriteXml()), golden);
}

TEST_F(PrinterInfoTest, ReadingKeepsMembersOfMissingElements) {
  // The expected state after reading the text into a FilledRecord. The values 77, old model, true,
  // 1 and {old} mean untouched, while false, 0 and {} are what a missing element leaves in usbpcd,
  // engine and sequence.
  struct Case {
    const char* what;
    std::string text;
    int printerStatus, messageNumber;
    std::u16string model;
    bool usbpcd;
    int engine;
    std::vector<std::u16string> sequence;
  };
  const std::vector<std::u16string> old = {u"old"};
  // The cases show how reading proceeds. Elements are found by name, so PrinterModel may stand
  // before PrinterStatus. With MessageNumber missing, reading goes on and USBPCD falls to false;
  // with MessageNumber abc it stops, so USBPCD stays true although the text holds 0, and
  // PrinterStatus keeps the 2 already read.
  const Case cases[] = {
      {"an unavailable printer changes only PrinterStatus",
       "<PrinterInfo><PrinterStatus>1</PrinterStatus><MessageNumber>5</MessageNumber></PrinterInfo>", 1, 77,
       u"old model", true, 1, old},
      {"another record name finds nothing: only the members a missing element resets change",
       "<PrinterInfo2><PrinterStatus>2</PrinterStatus><MessageNumber>5</MessageNumber></PrinterInfo2>",
       3,
       77,
       u"old model",
       false,
       0,
       {}},
      {"present elements are read, the others kept",
       "<PrinterInfo><PrinterModel> LZ565 </PrinterModel><PrinterStatus>2</PrinterStatus></PrinterInfo>",
       2,
       77,
       u"LZ565",
       false,
       0,
       {}},
      {"a number that is no number ends the reading there",
       "<PrinterInfo><PrinterStatus>2</PrinterStatus><MessageNumber>abc</MessageNumber>"
       "<PrinterModel>new</PrinterModel><USBPCD>0</USBPCD></PrinterInfo>",
       2, 77, u"old model", true, 1, old},
      {"a number beyond 32 bits ends the reading there",
       "<PrinterInfo><PrinterStatus>2</PrinterStatus><MessageNumber>4294967296</MessageNumber></PrinterInfo>", 2, 77,
       u"old model", true, 1, old},
      {"digits followed by letters read as the digits",
       "<PrinterInfo><PrinterStatus>2</PrinterStatus><MessageNumber> -12 abc</MessageNumber>"
       "<USBPCD>7</USBPCD><PrintEngineType>1</PrintEngineType></PrinterInfo>",
       2,
       -12,
       u"old model",
       true,
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPrinterInfo record = FilledRecord();
    record.ReadXml(Bstr(c.text));
    EXPECT_EQ(record.PrinterStatus, c.printerStatus);
    EXPECT_EQ(record.MessageNumber, c.messageNumber);
    EXPECT_EQ(record.PrinterModel, c.model);
    EXPECT_EQ(record.USBPCD, c.usbpcd);
    EXPECT_EQ(record.PrintEngineType, c.engine);
    EXPECT_EQ(record.RibbonSequence, c.sequence);
    // Unlike USBPCD, these two members keep their values in every case, whether reading ran to its
    // end or stopped early.
    EXPECT_EQ(record.RibbonRegionCode, 12);
    EXPECT_EQ(record.CustomMonoChromePanelSupport, 9);
  }
}

TEST_F(PrinterInfoTest, TextThatIsNotWellFormedChangesNothing) {
  const std::string golden = Golden("PrinterInfo_distinct.xml");
  // The last text holds a readable PrinterStatus of 2 before it breaks off, yet the record must
  // keep its 3.
  const std::string texts[] = {"<<<", "", golden.substr(0, golden.size() / 2), "PrinterStatus=2",
                               "<PrinterInfo><PrinterStatus>2</PrinterStatus>"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // A capture for each text keeps an error traced for an earlier one from satisfying the check
    // for this one.
    trace::TraceCapture capture;
    CPrinterInfo record = FilledRecord();
    record.ReadXml(Bstr(text));
    EXPECT_EQ(Utf8(record.WriteXml()), Utf8(FilledRecord().WriteXml()));
    EXPECT_EQ(record.RibbonSequence, std::vector<std::u16string>{u"old"});
    EXPECT_TRUE(capture.HasError());
  }
}

TEST_F(PrinterInfoTest, RibbonSequenceCountIsBoundedByTheEntriesPresent) {
  struct Case {
    const char* count;
    const char* entries;
    std::vector<std::u16string> expected;
  };
  // The count limits the indexes taken: with 1, entry 0001 is ignored. With 3, the missing entry
  // 0001 is skipped and the result is A, C in index order, although 0002 comes first in the text.
  // A negative count gives an empty list. Names must have exactly four digits, so _0 and _00001
  // are not found.
  const Case cases[] = {
      {"2147483647",
       "<RibbonSequence_0000>A</RibbonSequence_0000><RibbonSequence_0001>B</RibbonSequence_0001>",
       {u"A", u"B"}},
      {"3", "<RibbonSequence_0002>C</RibbonSequence_0002><RibbonSequence_0000>A</RibbonSequence_0000>", {u"A", u"C"}},
      {"1", "<RibbonSequence_0000>A</RibbonSequence_0000><RibbonSequence_0001>B</RibbonSequence_0001>", {u"A"}},
      {"-4", "<RibbonSequence_0000>A</RibbonSequence_0000>", {}},
      {"2", "<RibbonSequence_0>A</RibbonSequence_0><RibbonSequence_00001>B</RibbonSequence_00001>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    CPrinterInfo record;
    const auto start = std::chrono::steady_clock::now();
    record.ReadXml(Bstr(std::string("<PrinterInfo><PrinterStatus>2</PrinterStatus><RibbonSequenceNumber>") + c.count +
                        "</RibbonSequenceNumber>" + c.entries + "</PrinterInfo>"));
    // One lookup for each of 2147483647 counted indexes would take far longer than five seconds,
    // so this limit exposes a loop that follows the count instead of the entries present.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(record.RibbonSequence, c.expected);
  }
}

TEST_F(PrinterInfoTest, WriteXmlNeedsTheCallersComInitialisation) {
  // COM is initialised for each thread separately, so the fixture's guard does not help here: the
  // document cannot be created and the returned string is null.
  std::thread([] {
    trace::TraceCapture capture;
    CPrinterInfo record;
    const CComBSTR text = record.WriteXml();
    EXPECT_FALSE(text.m_str);
    EXPECT_TRUE(capture.HasError());
  }).join();
}

TEST_F(PrinterInfoTest, DebugCopyIsTheReturnedDocument) {
  const std::filesystem::path folder = win32::MapPath("c:\\XPSDriverLog");
  // A folder left by an earlier run would let the first save succeed and spoil the failure check.
  std::filesystem::remove_all(folder);
  CPrinterInfo record;
  record.SetSaveToDisk(true);
  {
    // Without the folder the save fails, and the text is still returned.
    trace::TraceCapture capture;
    EXPECT_EQ(Utf8(record.WriteXml()), Golden("PrinterInfo_new.xml"));
    EXPECT_TRUE(capture.HasError());
  }
  std::filesystem::create_directories(folder);
  const std::string text = Utf8(record.WriteXml());
  EXPECT_EQ(text, Golden("PrinterInfo_new.xml"));
  // The declaration names no encoding, so MSXML saves the file as UTF-8 and its bytes can be
  // compared with the returned text in UTF-8.
  EXPECT_EQ(testsupport::ReadFileBytes((folder / "PrinterInfo.xml").string()), text);
  std::filesystem::remove_all(folder);
}

TEST_F(PrinterInfoTest, AppendsUnderACallersParent) {
  CComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
  CComPtr<IXMLDOMElement> section;
  ASSERT_EQ(document->createElement(CComBSTR(u"Printer"), &section), S_OK);
  CPrinterInfo record;
  EXPECT_EQ(record.AppendIntElement(document, section, CComBSTR(u"RibbonRemaining"), -5), S_OK);
  // The string has seven characters with a null after LZ; just the part before the null reaches
  // the element.
  EXPECT_EQ(record.AppendStringElement(document, section, CComBSTR(u"Model"), std::u16string(u"LZ\0junk", 7)), S_OK);
  // CurrentElement is held while an element is being filled, so it must be empty again after both
  // calls.
  EXPECT_FALSE(record.CurrentElement);
  CComBSTR xml;
  ASSERT_EQ(section->get_xml(&xml), S_OK);
  // Each child follows its own line end and tab, but none stands before the closing tag: that last
  // line end belongs to writing a whole document, not to appending an element.
  EXPECT_EQ(Utf8(xml), "<Printer>\n\t<RibbonRemaining>-5</RibbonRemaining>\n\t<Model>LZ</Model></Printer>");
}

TEST_F(PrinterInfoTest, WordTables) {
  CPrinterInfo record;
  // The codes on both sides of 2 to 7 are included: 0, 1 and 8 share the word Unavailable.
  const std::pair<int, std::u16string> states[] = {{0, u"Unavailable"}, {1, u"Unavailable"}, {2, u"Ready"},
                                                   {3, u"Busy"},        {4, u"Paused"},      {5, u"Suspended"},
                                                   {6, u"Initialize"},  {7, u"Shutdown"},    {8, u"Unavailable"}};
  for (const auto& [code, word] : states) {
    record.PrinterStatus = code;
    EXPECT_EQ(record.GetPrinterStateName(), word) << code;
  }
  EXPECT_EQ(record.GetSupplyStateName(0), u"NoSupply");
  // 999999 is 0x000F423F, which is also a key of RibbonTypeTable, but the word there is spelled
  // with underscores.
  EXPECT_EQ(record.GetSupplyStateName(999999), u"SupplyNotSupported");
  EXPECT_EQ(record.GetSupplyStateName(5), u"Unknown");
  EXPECT_EQ(record.GetInstalledName(0), u"None");
  // A negative value counts as installed too; it need not be 1.
  EXPECT_EQ(record.GetInstalledName(-1), u"Installed");
}

TEST_F(PrinterInfoTest, RecordNameAndAddress) {
  // The name given here becomes the root element and so the first part of the path by which values
  // are found. A record under the default name finds nothing in such a document.
  CPrinterInfo named(CComBSTR(u"PrinterInfo2"));
  EXPECT_EQ(RootElements(named.WriteXml()).first, "PrinterInfo2");
  named.SetPortAddressText(u"10.0.0.7");
  EXPECT_EQ(named.PrinterAddress, u"10.0.0.7");
}

}  // namespace
