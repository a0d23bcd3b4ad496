/*
 * Checks the 500-byte card record against a layout written out by hand, so an error shared by the
 * writer and the reader still shows. DistinctRecord fills the struct, DistinctFields holds the
 * same values with their offsets, and the two must be changed together. The tests take a record
 * through the writer to bytes, then through the reader back to a struct, and also try damaged
 * bytes. The remaining tests cover the signature search, the limits of the text fields and the XML
 * document made from a record.
 */
#include "common/FilterpipelineData.h"

#include <gtest/gtest.h>

#include <vector>

#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

// Each numeric field with a value of its own, wide enough to show byte order, and its place.
struct NumericField {
  std::size_t offset;
  std::size_t width;
  std::uint32_t value;
};

// Holds the expected layout after the three 128-byte texts, which end at 0x180. The gaps between
// entries matter too: 0x18A-0x18B, 0x191-0x193, 0x19D-0x19F, 0x1BC-0x1C3 and 0x1F2-0x1F3 are
// listed nowhere, and the layout test therefore demands zeros there. Signed fields appear as their
// two's complement bits, so -502 is 0xFFFFFE0A.
const std::vector<NumericField>& DistinctFields() {
  static const std::vector<NumericField> fields = {
      {0x180, 4, 0x01020304},
      {0x184, 4, 0x05060708},
      {0x188, 1, 0x11},
      {0x189, 1, 0x12},
      {0x18C, 4, 0xFFFFFE0A /* -502 */},
      {0x190, 1, 0x13},
      {0x194, 4, 0x090A0B0C},
      {0x198, 4, 0x0D0E0F10},
      {0x19C, 1, 0x14},
      {0x1A0, 4, 0xFFFFFFFE /* -2 */},
      {0x1A4, 4, 0x15161718},
      {0x1A8, 4, 0x191A1B1C},
      {0x1AC, 4, 0x1D1E1F20},
      {0x1B0, 4, 0x21222324},
      {0x1B4, 4, 0x25262728},
      {0x1B8, 4, 0x292A2B2C},
      {0x1C4, 4, 0x2D2E2F30},
      {0x1C8, 4, 0x31323334},
      {0x1CC, 4, 0x35363738},
      {0x1D0, 4, 0x393A3B3C},
      {0x1D4, 4, 0x3D3E3F40},
      {0x1D8, 4, 0x41424344},
      {0x1DC, 4, 0x45464748},
      {0x1E0, 4, 0x494A4B4C},
      {0x1E4, 4, 0x4D4E4F50},
      {0x1E8, 4, 0x51525354},
      {0x1EC, 4, 0x55565758},
      {0x1F0, 1, 0x59},
      {0x1F1, 1, 0x5A},
  };
  return fields;
}

// Gives each numeric field the value that DistinctFields lists at its offset; no two values are
// alike, so two swapped fields of the same width cannot pass unnoticed.
FilterpipelineData DistinctRecord() {
  FilterpipelineData r;
  InitFilterpipelineData(r);
  // The é is one UTF-16 unit but two bytes in UTF-8, so this name shows whether a conversion
  // counts units or bytes.
  SetFilterpipelineText(r.clientComputerName, u"client-\u00e9");
  SetFilterpipelineText(r.serverComputerName, u"SERVER");
  r.zipFileSize = 0x01020304;
  r.windowsJobID = 0x05060708;
  r.cardSide = 0x11;
  r.twoSidedCard = 0x12;
  r.filterError = -502;
  r.isLastZipInJob = 0x13;
  r.numberOfCopies = 0x090A0B0C;
  r.copyNumber = 0x0D0E0F10;
  r.sharedPrinter = 0x14;
  r.inputHopperNumber = -2;
  r.imageOrigin = 0x15161718;
  r.retransferActionPassesFront = 0x191A1B1C;
  r.retransferActionPassesBack = 0x1D1E1F20;
  r.debowActionAfterRetransfer = 0x21222324;
  r.laminatorimpresserAction = 0x25262728;
  r.impresserAction = 0x292A2B2C;
  r.impresserLocation1 = 0x2D2E2F30;
  r.impresserLocation2 = 0x31323334;
  r.impresserLocation3 = 0x35363738;
  r.station1Action = 0x393A3B3C;
  r.station2Action = 0x3D3E3F40;
  r.station1Setting = 0x41424344;
  r.station2Setting = 0x45464748;
  r.laminatorDebowAction = 0x494A4B4C;
  r.obscureBlackPanel = 0x4D4E4F50;
  r.cardEjectSide = 0x51525354;
  r.colorMode = 0x55565758;
  r.kPanelMasked = 0x59;
  r.imageOriginPageSizeDTC = 0x5A;
  return r;
}

// Checks the full 64-unit field, not just the text: every unit after the text must be zero. Units
// are stored low byte first, so the é (0x00E9) at index 7 of the client name is E9 at 0x08E and 00
// at 0x08F.
void ExpectText(const FilterpipelineDataBytes& bytes, std::size_t offset, std::u16string_view text) {
  for (std::size_t i = 0; i < kFilterpipelineTextUnits; ++i) {
    const char16_t unit = i < text.size() ? text[i] : u'\0';
    EXPECT_EQ(bytes[offset + 2 * i], unit & 0xFF) << "offset " << offset << " unit " << i;
    EXPECT_EQ(bytes[offset + 2 * i + 1], unit >> 8) << "offset " << offset << " unit " << i;
  }
}

TEST(FilterpipelineData, EveryFieldAtItsOffsetLittleEndianReservedZero) {
  const FilterpipelineDataBytes bytes = WriteFilterpipelineData(DistinctRecord());
  // An ASSERT, because the checks below index up to byte 499 and must not run on a shorter array.
  ASSERT_EQ(bytes.size(), 500u);
  ExpectText(bytes, 0x000, u"FilterpipelineData");
  ExpectText(bytes, 0x080, u"client-\u00e9");
  ExpectText(bytes, 0x100, u"SERVER");
  std::vector<bool> covered(500, false);
  // The three texts fill 0x000 to 0x17F and ExpectText has already checked all of their units,
  // padding included.
  for (std::size_t i = 0; i < 0x180; ++i) covered[i] = true;
  for (const NumericField& f : DistinctFields()) {
    for (std::size_t i = 0; i < f.width; ++i) {
      // Byte i of a little-endian value is the value shifted right by 8 * i: 0x01020304 at 0x180
      // must give 04, 03, 02, 01.
      EXPECT_EQ(bytes[f.offset + i], (f.value >> (8 * i)) & 0xFF) << "offset 0x" << std::hex << f.offset + i;
      covered[f.offset + i] = true;
    }
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!covered[i]) {
      EXPECT_EQ(bytes[i], 0) << "reserved byte 0x" << std::hex << i;
    }
  }
}

TEST(FilterpipelineData, DefaultsAndSignatureBytes) {
  FilterpipelineData r;
  InitFilterpipelineData(r);
  const FilterpipelineDataBytes bytes = WriteFilterpipelineData(r);
  // The first four units, "Filt", spelled out as raw bytes, so that the byte order is pinned
  // without the arithmetic of ExpectText.
  const std::uint8_t lead[] = {0x46, 0x00, 0x69, 0x00, 0x6C, 0x00, 0x74, 0x00};
  EXPECT_TRUE(std::equal(std::begin(lead), std::end(lead), bytes.begin()));
  ExpectText(bytes, 0, u"FilterpipelineData");  // 18 units, then 46 zero units
  // These fields start at 1 instead of 0. Only the low byte is looked at here; the count of zeros
  // below covers their upper bytes.
  for (std::size_t offset : {0x190u, 0x194u, 0x198u, 0x1A0u, 0x1A8u, 0x1ACu, 0x1B0u}) {
    EXPECT_EQ(bytes[offset], 1) << std::hex << offset;
  }
  // Past the signature field there are 372 bytes, and 365 of them must be zero. The seven others
  // are the ones just checked, so a new default that is not zero has to be added to the list above
  // and to this count.
  EXPECT_EQ(std::count(bytes.begin() + 0x80, bytes.end(), 0), 500 - 0x80 - 7);
}

TEST(FilterpipelineData, ReadBackThroughTheSameDefinition) {
  const FilterpipelineData written = DistinctRecord();
  const FilterpipelineDataBytes bytes = WriteFilterpipelineData(written);
  std::vector<std::uint8_t> stream(bytes.begin(), bytes.end());
  stream.insert(stream.end(), {'P', 'K', 3, 4});  // the archive that follows is not the record's
  const FilterpipelineDataRead read = ReadFilterpipelineData(stream);
  ASSERT_TRUE(read.ok()) << read.error;
  // Writing the record again and comparing all 500 bytes covers every stored field at once; the
  // checks that follow pin the signs and one text directly, which a pair of matching errors in
  // reader and writer could hide.
  EXPECT_EQ(WriteFilterpipelineData(read.record), bytes);
  EXPECT_EQ(read.record.filterError, -502);
  EXPECT_EQ(read.record.inputHopperNumber, -2);
  EXPECT_EQ(read.record.zipFileSize, 0x01020304u);
  EXPECT_EQ(FilterpipelineText(read.record.clientComputerName), u"client-\u00e9");
}

TEST(FilterpipelineData, BadRecordsGiveAnError) {
  const FilterpipelineDataBytes good = WriteFilterpipelineData(DistinctRecord());
  std::vector<std::uint8_t> noSignature(good.begin(), good.end());
  // Byte 2 is the low byte of the second unit, so the text now begins "FX" and the signature is
  // broken although the length is right.
  noSignature[2] = 'X';
  std::vector<std::uint8_t> signatureAfterNul(good.begin(), good.end());
  // Both bytes of the first unit must be cleared to make a zero unit, which ends the text at once.
  signatureAfterNul[0] = 0;
  signatureAfterNul[1] = 0;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"empty", {}, "card record too short: 0 of 500 bytes"},
      {"one short", std::vector<std::uint8_t>(good.begin(), good.end() - 1), "card record too short: 499 of 500 bytes"},
      {"no signature", noSignature, "card record without the signature \"FilterpipelineData\""},
      {"text ends before the signature", signatureAfterNul, "card record without the signature \"FilterpipelineData\""},
      {"zeros", std::vector<std::uint8_t>(500, 0), "card record without the signature \"FilterpipelineData\""},
  };
  // The number checked is also a rule about failure: in the damaged copies the bytes at 0x180
  // still hold 0x01020304, so a size of 0 shows that the rejected record's fields were not handed
  // out.
  for (const Case& c : cases) {
    const FilterpipelineDataRead read = ReadFilterpipelineData(c.bytes);
    EXPECT_EQ(read.error, c.error) << c.what;
    EXPECT_EQ(read.record.zipFileSize, 0u) << c.what;
  }
}

TEST(FilterpipelineData, SignatureAnywhereInTheLeadingText) {
  // 128 bytes are just the leading text field, so the signature test must work without a whole
  // 500-byte record.
  std::vector<std::uint8_t> bytes(128, 0);
  const std::u16string lead = u"xxFilterpipelineData";
  for (std::size_t i = 0; i < lead.size(); ++i) bytes[2 * i] = static_cast<std::uint8_t>(lead[i]);
  EXPECT_TRUE(HasFilterpipelineSignature(bytes));
  // The lead has 20 units, or 40 bytes. With 39 bytes the last unit lacks its high byte, and half
  // a unit must not complete the signature.
  EXPECT_FALSE(HasFilterpipelineSignature(std::span(bytes).first(2 * lead.size() - 1)));
  // Past the 64th unit it no longer counts.
  std::vector<std::uint8_t> late(200, 'a');
  // Zero high bytes turn the buffer into 100 units of "a". No zero unit ends the text early, so
  // only the limit of 64 units can make the search fail.
  for (std::size_t i = 1; i < late.size(); i += 2) late[i] = 0;
  // The signature is put at units 50 to 67; only its first 14 units lie within the 64 that are
  // searched.
  for (std::size_t i = 0; i < 18; ++i) late[2 * (50 + i)] = static_cast<std::uint8_t>(lead[2 + i]);
  EXPECT_FALSE(HasFilterpipelineSignature(late));
}

TEST(FilterpipelineData, TextFieldsAreBoundedAndNulTerminated) {
  FilterpipelineData r;
  InitFilterpipelineData(r);
  // With 70 units the name is longer than the field, which keeps 63 of them and uses the last unit
  // as terminator.
  const std::u16string longName(70, u'n');
  SetFilterpipelineText(r.clientComputerName, longName);
  EXPECT_EQ(FilterpipelineText(r.clientComputerName), longName.substr(0, 63));
  EXPECT_EQ(r.clientComputerName[63], u'\0');
  // A field read from outside with no terminator gives all 64 units, nothing beyond.
  FilterpipelineDataBytes bytes = WriteFilterpipelineData(r);
  // Offset 126 in the field is the low byte of unit 63, the terminator. Its high byte is already
  // 0, so the unit becomes "z" and the field has no zero unit left.
  bytes[0x080 + 126] = 'z';
  const FilterpipelineDataRead read = ReadFilterpipelineData(bytes);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(FilterpipelineText(read.record.clientComputerName), longName.substr(0, 63) + u"z");
  // The server name starts directly behind the client name, so this also shows that the
  // unterminated text did not spill over.
  EXPECT_EQ(FilterpipelineText(read.record.serverComputerName), u"");
}

TEST(FilterpipelineData, PrefixDocument) {
  FilterpipelineData r = DistinctRecord();
  SetFilterpipelineText(r.serverComputerName, u"a&b<c>");
  // A value above 2147483647 would be printed as negative if the size were treated as a signed
  // 32-bit number.
  r.zipFileSize = 4000000000u;
  // The whole string is compared, so order, indentation and the absence of other fields count as
  // well: imageOrigin and colorMode, for example, are set in the record but have no element.
  // Numbers are decimal, hence 0x11 gives 17. The é turns from the record's E9 00 into the UTF-8
  // bytes C3 A9, and markup characters are escaped.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<FilterLanguageMonitorPrefix>\n"
      "  <cardSide>17</cardSide>\n"
      "  <clientComputerName>client-\xC3\xA9</clientComputerName>\n"
      "  <copyNumber>219025168</copyNumber>\n"
      "  <debowActionAfterRetransfer>555885348</debowActionAfterRetransfer>\n"
      "  <filterError>-502</filterError>\n"
      "  <laminatorimpresserAction>623257384</laminatorimpresserAction>\n"
      "  <impresserAction>690629420</impresserAction>\n"
      "  <inputHopperNumber>-2</inputHopperNumber>\n"
      "  <isLastZipInJob>19</isLastZipInJob>\n"
      "  <laminatorDebowAction>1229605708</laminatorDebowAction>\n"
      "  <numberOfCopies>151653132</numberOfCopies>\n"
      "  <retransferActionPassesFront>421141276</retransferActionPassesFront>\n"
      "  <retransferActionPassesBack>488513312</retransferActionPassesBack>\n"
      "  <serverComputerName>a&amp;b&lt;c&gt;</serverComputerName>\n"
      "  <sharedPrinter>20</sharedPrinter>\n"
      "  <station1Action>960117564</station1Action>\n"
      "  <station2Action>1027489600</station2Action>\n"
      "  <structureName>FilterpipelineData</structureName>\n"
      "  <twoSidedCard>18</twoSidedCard>\n"
      "  <windowsJobID>84281096</windowsJobID>\n"
      "  <zipFileSize>4000000000</zipFileSize>\n"
      "</FilterLanguageMonitorPrefix>\n";
  EXPECT_EQ(FormatFilterPrefixDocument(r), expected);
}

TEST(FilterpipelineData, PrefixDocumentFileIsReplacedWhole) {
  FilterpipelineData r{};
  InitFilterpipelineData(r);
  const std::string folder = testsupport::MakeTempFolder("prefix");
  const std::u16string path = win32::Utf8ToUtf16(folder) + u"/PrefixData.xml";
  ASSERT_TRUE(WriteFilterPrefixDocument(r, path + u".old"));
  // Makes this document differ from the one written just before, so the comparison below cannot be
  // met by the earlier content.
  r.zipFileSize = 7;
  ASSERT_TRUE(WriteFilterPrefixDocument(r, path));
  EXPECT_EQ(testsupport::ReadFileBytes(folder + "/PrefixData.xml"), FormatFilterPrefixDocument(r));
  // The writer does not create a missing parent folder; it reports the failure by its result.
  EXPECT_FALSE(WriteFilterPrefixDocument(r, win32::Utf8ToUtf16(folder) + u"/missing/PrefixData.xml"));
}

}  // namespace
