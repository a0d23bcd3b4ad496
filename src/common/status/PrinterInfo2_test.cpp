/*
 * Checks the XML document and the word methods of the record. A fully equipped sample printer is
 * written and compared with stored documents, then altered to see which elements come and go. The
 * word methods are tested on a bare record by setting a field and asking for its word, including
 * codes that have none. Within a test, fields keep their values from one step to the next, so the
 * order of the steps matters.
 */
#include "common/status/PrinterInfo2.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/status/StatusDocument_testhelper.h"

namespace {

// A network printer on protocol 2 with a print head, locks, an embosser and both laminators.
CPrinterInfo2 NetworkPrinter() {
  CPrinterInfo2 record;
  record.PrinterStatus = 2;
  record.PortType = 2;
  record.SetPortAddressText(u"192.168.10.25");
  record.PrinterModel = u"LZ565";
  record.PrinterSerialNumber = u"SN-7";
  record.FirmwareNumber = u"D3.17.4-2";
  record.MessageNumber = -1;
  record.ConnectionProtocol = 2;
  record.Inputhopper = 3;
  // Code 6 beside code 3 above keeps the two hopper elements distinct, so swapping them would
  // show.
  record.InputHopperType = 6;
  record.Outputhopper = 1;
  record.Magstripe = u"MagStripeJIS";
  // Together with the JIS value above this gives "JIS, JIS".
  record.OptionSecondaryMagstripeJIS = 1;
  record.Duplex = 1;
  record.OptionPrinterBarcodeReader = 1;
  record.Locks = 1;
  record.LockState = 1;
  record.PrintHead = 1;
  record.Color300x300 = 1;
  record.Color600x300 = 1;
  record.Monochrome300x1200 = 1;
  record.Topcoat600x600 = 1;
  record.EmbossModule = 1;
  record.EmbosserFirmwareNumber = u"E1.2";
  // This exact text leaves the version element out, while the empty LaserVersion below still
  // yields an element.
  record.MultiHopperVersion = u"Not Detected";
  record.L1Laminate = 1;
  record.L2Laminate = 1;
  record.LaminatorFirmwareVersion = u"L4.0";
  record.LaminatorImpresser = 1;
  record.RearPick = 1;
  record.MagstripeModule = 1;
  record.LaserVersion = u"";
  return record;
}

TEST(PrinterInfo2, GoldenDocuments) {
  CPrinterInfo2 record = NetworkPrinter();
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("PrinterInfo2_network.xml"));
  // Cuts the document to state and port type, although all the equipment fields are still set.
  record.PortType = 4;
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("PrinterInfo2_pooled.xml"));
  // The port is still pooled, so this also proves that the state is tested before the port type.
  record.PrinterStatus = 1;
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("PrinterInfo2_unavailable.xml"));
}

TEST(PrinterInfo2, ConditionalElements) {
  // Takes the record by non-const reference because WriteXml is not a const method.
  auto names = [](CPrinterInfo2& record) { return Names(RootElements(record.WriteXml()).second); };
  auto has = [](const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  {
    // Protocol 1 has no PrintHead element, but the print head's resolutions are written.
    CPrinterInfo2 record = NetworkPrinter();
    // The sample has PrintHead set to 1, which is what keeps the resolutions in the document.
    record.ConnectionProtocol = 1;
    const auto list = names(record);
    EXPECT_FALSE(has(list, "PrintHead"));
    EXPECT_TRUE(has(list, "ColorPrintResolution"));
    EXPECT_TRUE(has(list, "FluorescentPrintResolution"));
  }
  {
    // Without a print head, locks, embosser and laminators their details go.
    CPrinterInfo2 record = NetworkPrinter();
    record.PrintHead = 0;
    record.Locks = 0;
    record.EmbossModule = 0;
    record.L1Laminate = 0;
    // Neither 0 nor 1: a laminator value other than 1 must count as absent.
    record.L2Laminate = 2;
    record.LaserVersion = u"Not Detected";
    // Empty is not "Not Detected", so MultiHopperVersion belongs to the kept names below.
    record.MultiHopperVersion = u"";
    const auto list = names(record);
    for (const char* gone : {"ColorPrintResolution", "MonochromePrintResolution", "TopcoatPrintResolution",
                             "FluorescentPrintResolution", "LockState", "EmbosserVersion", "LaminatorFirmwareVersion",
                             "LaminatorImpresser", "LaminatorScanner", "LaserVersion"})
      EXPECT_FALSE(has(list, gone)) << gone;
    // These elements report the equipment itself, so they stay and only their text changes.
    for (const char* kept : {"PrintHead", "OptionLocks", "ModuleEmbosser", "Laminator", "MultiHopperVersion"})
      EXPECT_TRUE(has(list, kept)) << kept;
    // Kept in a variable because the iterator found below points into it.
    const ElementList elements = RootElements(record.WriteXml()).second;
    const auto laminator =
        std::find_if(elements.begin(), elements.end(), [](const auto& e) { return e.first == "Laminator"; });
    // Has to stop the test on failure, since the next line dereferences the iterator.
    ASSERT_NE(laminator, elements.end());
    EXPECT_EQ(laminator->second, "None");
  }
}

TEST(PrinterInfo2, WordFunctions) {
  CPrinterInfo2 r;
  // The last row is a code without a word, as in the protocol table below.
  const std::pair<int, std::u16string> ports[] = {
      {1, u"USB"}, {2, u"Network"}, {3, u"Shared"}, {4, u"Pooled"}, {0, u"Unknown"}};
  for (const auto& [code, word] : ports) {
    r.PortType = code;
    EXPECT_EQ(r.GetPortTypeName(), word);
  }
  const std::pair<int, std::u16string> protocols[] = {
      {1, u"Version1"}, {2, u"Version2"}, {3, u"Version2Secure"}, {4, u"Version2SecureWithCerts"}, {5, u"Unknown"}};
  for (const auto& [code, word] : protocols) {
    r.ConnectionProtocol = code;
    EXPECT_EQ(r.GetProtocolName(), word);
  }
  // The columns differ only in the row for code 6; 5 is a gap inside the range and 7 lies beyond
  // it.
  const struct {
    int code;
    std::u16string hopper, type;
  } hoppers[] = {{0, u"SingleFeed", u"SingleFeed"},
                 {1, u"SingleHopper", u"SingleHopper"},
                 {2, u"SingleHopperWithExceptionSlot", u"SingleHopperWithExceptionSlot"},
                 {3, u"MultiHopper6", u"MultiHopper6"},
                 {4, u"MultiHopper6WithExceptionSlot", u"MultiHopper6WithExceptionSlot"},
                 {5, u"Unknown", u"Unknown"},
                 {6, u"MultiHopper3WithExceptionSlot", u"MultiHopper3in3outWithExceptionSlot"},
                 {7, u"Unknown", u"Unknown"}};
  for (const auto& h : hoppers) {
    r.Inputhopper = h.code;
    r.InputHopperType = h.code;
    EXPECT_EQ(r.GetInputHopperName(), h.hopper) << h.code;
    EXPECT_EQ(r.GetInputHopperTypeName(), h.type) << h.code;
  }
  const std::pair<int, std::u16string> outputs[] = {{0, u"SingleHopper"}, {1, u"MultiHopper3"}, {2, u"Unknown"}};
  for (const auto& [code, word] : outputs) {
    r.Outputhopper = code;
    EXPECT_EQ(r.GetOutputHopperName(), word);
  }
  // The rows cover both stripe values with and without the secondary encoder, a spelling that
  // differs only in the case of one letter, and a flag of 2, which adds nothing.
  const struct {
    std::u16string magstripe;
    int jis;
    std::u16string word;
  } stripes[] = {{u"MagstripeISO", 1, u"ISO, JIS"}, {u"MagstripeISO", 0, u"ISO"}, {u"MagStripeJIS", 0, u"JIS"},
                 {u"MagstripeJIS", 0, u""},         {u"None", 1, u", JIS"},       {u"None", 2, u""}};
  for (const auto& s : stripes) {
    r.Magstripe = s.magstripe;
    r.OptionSecondaryMagstripeJIS = s.jis;
    EXPECT_EQ(r.GetMagstripeName(), s.word);
  }
  r.Duplex = 0;
  EXPECT_EQ(r.GetDuplexName(), u"Manual");
  r.Duplex = 2;
  EXPECT_EQ(r.GetDuplexName(), u"Unknown");
  r.LockState = 0;
  EXPECT_EQ(r.GetLockStateName(), u"Locked");
  r.PrintEngineType = 1;
  EXPECT_EQ(r.GetPrintEngineName(), u"Retransfer_Pigment");
  r.PrintEngineType = 2;
  EXPECT_EQ(r.GetPrintEngineName(), u"Unknown");
  // Relies on L2Laminate not being 1 in a new record; otherwise the word would be "L1, L2".
  r.L1Laminate = 1;
  EXPECT_EQ(r.GetLaminatorName(), u"L1");
  r.L1Laminate = 0;
  r.L2Laminate = 1;
  EXPECT_EQ(r.GetLaminatorName(), u"L2");
}

TEST(PrinterInfo2, Resolutions) {
  CPrinterInfo2 r;
  // "Unknown" for colour and monochrome also shows that a new record does not have engine type 1,
  // which would give 600x600.
  EXPECT_EQ(r.GetColorResolutions(), u"Unknown");
  EXPECT_EQ(r.GetMonochromeResolutions(), u"Unknown");
  EXPECT_EQ(r.GetTopcoatResolution(), u"Unknown");
  r.Color300x300 = r.Color300x600 = r.Color600x300 = r.Color600x600 = 1;
  EXPECT_EQ(r.GetColorResolutions(), u"300x300 | 300x600 | 600x300 | 600x600");
  // The two flags are not neighbours in the list, so the skipped entries between them are tested
  // too.
  r.Monochrome300x600 = r.Monochrome600x600 = 1;
  EXPECT_EQ(r.GetMonochromeResolutions(), u"300x600 | 600x600");
  // Both are offered, yet only the first is reported.
  r.Topcoat300x300 = r.Topcoat600x600 = 1;
  EXPECT_EQ(r.GetTopcoatResolution(), u"300x300");
  // A retransfer printer has one resolution: 300x300 when offered, else 600x600.
  r.PrintEngineType = 1;
  EXPECT_EQ(r.GetColorResolutions(), u"300x300");
  EXPECT_EQ(r.GetMonochromeResolutions(), u"600x600");
  // The 300x600 and 600x300 flags remain set from above, but engine type 1 ignores them and falls
  // back to 600x600.
  r.Color300x300 = 0;
  r.Color600x600 = 0;
  EXPECT_EQ(r.GetColorResolutions(), u"600x600");
}

}  // namespace
