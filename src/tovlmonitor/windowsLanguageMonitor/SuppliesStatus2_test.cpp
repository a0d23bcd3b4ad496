// The two newer supplies documents: golden documents for the full forms, and the cases where the
// elements depend on the record (embosser present, topper colour words, absent supplies).
#include "SuppliesStatus2.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "SuppliesStatus3.h"
#include "common/status/StatusDocument_testhelper.h"
#include "trace/TraceCapture.h"
#include "win32/MachineRoot.h"

namespace {

// Tests compare the whole text with the golden file, so a changed line break or element order in
// the writer fails them just as a wrong value does.
std::string MonitorGolden(const std::string& name) {
  return testsupport::ReadFileBytes(testsupport::SourceFolder() + "/src/tovlmonitor/windowsLanguageMonitor/testdata/" +
                                    name);
}

class SuppliesDocuments : public ::testing::Test {
 protected:
  // Held by the fixture, so COM stays initialized until the records local to a test body, and the
  // element pointers inside them, are gone.
  CoInitializeGuard com;
};

// A ribbon with its texts and an embosser with indent and topper ribbons.
template <typename Record>
void FillEmbosserRecord(Record& record) {
  // Both record classes pass through here, which works as long as they use the same field names.
  // The ribbon, indent and topper types set below are nonzero, and that is what makes
  // CSuppliesStatus3 treat the three supplies as installed.
  record.PrinterStatus = 2;
  record.PrintRibbonType = 0x01010001;
  record.RibbonRemaining = 87;
  record.RibbonSerialNumber = u"RIB-0001";
  record.RibbonLotCode = u"L0042";
  record.RibbonPartNumber = 535000;
  record.EmbossModule = 1;
  record.IndentRibbonType = 5;
  record.IndentRibbonRemaining = 40;
  record.TopperRibbonType = 0x3030000;
  record.TopperRibbonRemaining = 20;
}

// The numbers and texts of one supply, which the record keeps in fields of their own.
struct SupplyValues {
  int type, remaining, part;
  const char16_t* serial;
  const char16_t* lot;
};
// The first three targets are all int references, so two fields passed in the wrong order still
// compile; the mistake shows up as a difference from the golden document.
void FillSupply(const SupplyValues& v, int& type, int& remaining, int& part, std::u16string& serial,
                std::u16string& lot) {
  type = v.type;
  remaining = v.remaining;
  part = v.part;
  serial = v.serial;
  lot = v.lot;
}

TEST_F(SuppliesDocuments, Supplies2WithAnEmbosser) {
  CSuppliesStatus2 record;
  FillEmbosserRecord(record);
  EXPECT_EQ(Utf8(record.WriteVersionXml()), MonitorGolden("PrinterSupplies2_embosser.xml"));
}

TEST_F(SuppliesDocuments, Supplies2WithoutAnEmbosserEndsAfterTheRibbon) {
  CSuppliesStatus2 record;
  FillEmbosserRecord(record);
  // The indent and topper fields keep the values 5, 40, 0x3030000 and 20, so the six names
  // expected below show that EmbossModule alone keeps them out of the document.
  record.EmbossModule = 2;
  record.PrintRibbonType = 0x0BADC0DE;
  const auto document = RootElements(record.WriteVersionXml());
  EXPECT_EQ(document.first, "PrinterSupplies2");
  // Comparing the vectors checks order and count too, so an extra element at the end fails as
  // well.
  EXPECT_EQ(Names(document.second),
            (std::vector<std::string>{"PrinterStatus", "PrintRibbonType", "RibbonRemaining", "RibbonSerialNumber",
                                      "RibbonLotCode", "RibbonPartNumber"}));
  EXPECT_EQ(document.second[1].second, "Unknown") << "a code missing from the ribbon table";
}

TEST_F(SuppliesDocuments, TopperWordsOfBothDocuments) {
  struct Case {
    int code;
    const char* supplies2;  // TopperRibbonType of PrinterSupplies2
    const char* presence;   // TopperRibbon of PrinterSupplies3
  };
  // Code 0 gives NoSupply in one document and None in the other, because Supplies3 takes a zero
  // type as absent. The codes 999999 and 5 are nonzero, so Supplies3 calls them Installed although
  // their words are SupplyNotSupported and Unknown.
  const Case cases[] = {{0, "NoSupply", "None"},
                        {999999, "SupplyNotSupported", "Installed"},
                        {0x3010000, "Blue", "Installed"},
                        {0x3050000, "Silver", "Installed"},
                        {5, "Unknown", "Installed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CSuppliesStatus2 two;
    FillEmbosserRecord(two);
    two.TopperRibbonType = c.code;
    const ElementList elements = RootElements(two.WriteVersionXml()).second;
    // Six ribbon elements and four for the embosser make ten, with the topper type at index 8. A
    // wrong count has to end the test here, before that index is used.
    ASSERT_EQ(elements.size(), 10u);
    EXPECT_EQ(elements[8], (std::pair<std::string, std::string>{"TopperRibbonType", c.supplies2}));

    CSuppliesStatus3 three;
    FillEmbosserRecord(three);
    three.TopperRibbonType = c.code;
    // Supplies3 nests its values inside group elements, so the words are searched for in the text
    // and not among the children of the root.
    const std::string text = Utf8(three.WriteVersionXml());
    EXPECT_NE(text.find(std::string("<TopperRibbon>") + c.presence + "</TopperRibbon>"), std::string::npos) << text;
    // For code 0 the type element is written without text, so there is no word to look for.
    if (c.code != 0) {
      EXPECT_NE(text.find(std::string("<TopperRibbonType>") + c.supplies2 + "</TopperRibbonType>"), std::string::npos);
    }
  }
}

// No type is set, so the values a new record starts with must count as absent for every supply.
TEST_F(SuppliesDocuments, Supplies3WithNothingInstalled) {
  CSuppliesStatus3 record;
  record.PrinterStatus = 1;
  // Values of absent supplies are not shown.
  record.RetransferHeaterPercentReady = 90;
  record.RibbonRemaining = 50;
  EXPECT_EQ(Utf8(record.WriteVersionXml()), MonitorGolden("PrinterSupplies3_none.xml"));
}

TEST_F(SuppliesDocuments, Supplies3WithEverySupplyInstalled) {
  CSuppliesStatus3 record;
  FillEmbosserRecord(record);
  record.PrinterStatus = 3;
  record.RibbonRegionCode = 3;
  record.RetransferFilmPartNumber = 535100;
  record.RetransferFilmPercentRemaining = 65;
  record.RetransferFilmSerialNumber = u"FLM-0001";
  record.RetransferFilmLotCode = u"L0043";
  record.RetransferFilmSupplyCode = 77;  // not part of the filled form
  record.RetransferHeaterPercentReady = 90;
  // Replaces the 0x3030000 from FillEmbosserRecord, so it has to come after that call.
  record.TopperRibbonType = 0x3050000;
  record.TopperRibbonSerialNumber = u"TOP-7";
  record.TopperRibbonLotCode = u"T12";
  record.TopperRibbonPartNumber = 7001;
  // The numbers and texts differ from supply to supply, so a value written under another supply's
  // name changes the document.
  FillSupply({11, 50, 8001, u"LAM1", u"A1"}, record.L1LaminateType, record.L1LaminateRemaining,
             record.L1LaminatePartNumber, record.L1LaminateSerialNumber, record.L1LaminateLotCode);
  FillSupply({12, 60, 8002, u"LAM2", u"A2"}, record.L2LaminateType, record.L2LaminateRemaining,
             record.L2LaminatePartNumber, record.L2LaminateSerialNumber, record.L2LaminateLotCode);
  // This field marks the impresser as installed, not its foil type 21; at zero, the five values
  // filled below would come out empty.
  record.TactileImpresser = 1;
  FillSupply({21, 70, 9001, u"IMP-3", u"I9"}, record.TactileImpresserFoilType, record.TactileImpresserFoilRemaining,
             record.TactileImpresserPartNumber, record.TactileImpresserSerialNumber, record.TactileImpresserLotCode);
  EXPECT_EQ(Utf8(record.WriteVersionXml()), MonitorGolden("PrinterSupplies3_installed.xml"));
}

// The debug copy is the answer; a copy that cannot be saved still gives the answer.
TEST_F(SuppliesDocuments, DebugCopies) {
  const std::filesystem::path folder = win32::MapPath("c:\\XPSDriverLog");
  // A folder left by an earlier run would let the first save succeed, and the capture would then
  // hold no error.
  std::filesystem::remove_all(folder);
  CSuppliesStatus2 two;
  CSuppliesStatus3 three;
  two.SetSaveToDisk(true);
  three.SetSaveToDisk(true);
  {
    // The capture covers just this one write, so the error it must hold comes from that write.
    trace::TraceCapture capture;
    EXPECT_EQ(Utf8(three.WriteVersionXml()), MonitorGolden("PrinterSupplies3_none.xml"));
    EXPECT_TRUE(capture.HasError());
  }
  // From here the copies can be saved. The record "three" is written a second time, which also
  // shows that one object can build its document repeatedly.
  std::filesystem::create_directories(folder);
  const std::string text2 = Utf8(two.WriteVersionXml());
  const std::string text3 = Utf8(three.WriteVersionXml());
  // Without this check an empty answer and an empty copy would compare equal below.
  EXPECT_FALSE(text2.empty());
  EXPECT_EQ(testsupport::ReadFileBytes((folder / "PrinterSupplies2.xml").string()), text2);
  EXPECT_EQ(testsupport::ReadFileBytes((folder / "PrinterSupplies3.xml").string()), text3);
  std::filesystem::remove_all(folder);
}

}  // namespace
