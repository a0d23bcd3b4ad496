/*
 * Checks the emboss record format, the XML document made from it and the property-bag wrapper
 * around both. The local helpers build lines from plain values and records from raw bytes, so a
 * test can also feed in sizes and contents that the writer would not produce. The format tests go
 * from lines to a record and back, the document tests compare or search the XML text, and the last
 * test runs the same steps through a real bag with records keyed by job and card. Values that own
 * memory are cleared in the test body or handed to a function that frees them.
 */
#include "filters/common/EmbossPropertyBag.h"

#include <gtest/gtest.h>

#include <cstring>

#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "common/system/HrError.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "xps/PropertyBag.h"

namespace {

// COM is initialised on the test's own thread before the body and released after it, so COM
// pointers must stay local to the body and be gone by TearDown.
class EmbossPropertyBagTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// Units past the 128th are dropped. A shorter text needs no explicit terminator because the
// record's text array starts zeroed, while a text of exactly 128 units leaves none.
EmbossLineRecord Line(SHORT font, SHORT horz, SHORT vert, std::u16string_view text) {
  EmbossLineRecord line;
  line.font = font;
  line.horz = horz;
  line.vert = vert;
  for (std::size_t i = 0; i < text.size() && i < kEmbossTextUnits; ++i) line.text[i] = text[i];
  return line;
}

// A byte-array record value of exactly these bytes.
VARIANT ByteRecord(const std::vector<BYTE>& bytes) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_UI1;
  // The vector's lower bound is 0. The caller owns the array through the returned value and must
  // call VariantClear on it.
  value.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(value.parray, &data);
  // An empty vector may give a null data pointer, so the copy is skipped for a record of no bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(value.parray);
  return value;
}

TEST_F(EmbossPropertyBagTest, LineLayoutIsLittleEndianWith128TextUnits) {
  VARIANT value;
  ASSERT_EQ(EmbossLinesToVariant({Line(1, -5, 20, u"AB"), Line(3, 0x1234, -1, u"")}, &value), S_OK);
  ASSERT_EQ(value.vt, VT_ARRAY | VT_UI1);
  // Both start values differ from the expected bounds, so a bound query that wrote nothing would
  // fail the checks below.
  LONG lower = 1, upper = 0;
  SafeArrayGetLBound(value.parray, 1, &lower);
  SafeArrayGetUBound(value.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  // Two lines take 524 bytes, so the last index is 523.
  EXPECT_EQ(upper, 2 * 262 - 1);
  const auto* b = static_cast<const BYTE*>(value.parray->pvData);
  const std::vector<BYTE> first(b, b + 10);
  // The first ten bytes are font 1, horizontal -5 (0xFFFB, stored as FB FF), vertical 20 and the
  // two text units, each with its low byte first.
  EXPECT_EQ(first, (std::vector<BYTE>{1, 0, 0xFB, 0xFF, 20, 0, 'A', 0, 'B', 0}));
  // The text starts at offset 6 and "AB" takes four bytes, so offset 10 is where the terminator
  // begins.
  EXPECT_EQ(b[10], 0);
  // The second line starts at byte 262 with no gap. Its horizontal position is at offset 2 (0x1234
  // as 34 12) and its vertical position at offset 4 (-1 as FF FF).
  EXPECT_EQ(b[262 + 2], 0x34);
  EXPECT_EQ(b[262 + 3], 0x12);
  EXPECT_EQ(b[262 + 4], 0xFF);

  EmbossLines lines;
  ASSERT_EQ(EmbossLinesFromVariant(value, &lines), S_OK);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].font, 1);
  EXPECT_EQ(lines[0].horz, -5);
  EXPECT_EQ(lines[0].vert, 20);
  EXPECT_EQ(lines[0].Text(), u"AB");
  EXPECT_EQ(lines[1].horz, 0x1234);
  EXPECT_EQ(lines[1].vert, -1);
  VariantClear(&value);
}

TEST_F(EmbossPropertyBagTest, RecordsOfOtherSizesAndTypes) {
  const struct {
    std::size_t bytes;
    std::size_t lines;
  } sizes[] = {{0, 0}, {100, 0}, {262, 1}, {262 * 2 + 100, 2}, {262 * 3, 3}};
  // Only whole lines count: 624 bytes hold two lines of 262 and 100 bytes left over, and 100 bytes
  // alone hold none. Both still give S_OK, because a short record is not an error.
  for (const auto& s : sizes) {
    VARIANT value = ByteRecord(std::vector<BYTE>(s.bytes, 0x41));
    EmbossLines lines;
    EXPECT_EQ(EmbossLinesFromVariant(value, &lines), S_OK) << s.bytes;
    EXPECT_EQ(lines.size(), s.lines) << s.bytes;
    VariantClear(&value);
  }

  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"line");
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 262;
  VARIANT words;
  VariantInit(&words);
  words.vt = VT_ARRAY | VT_UI1;  // claims bytes, holds 16-bit elements
  // The type tag alone would let this value pass, so E_INVALIDARG here shows that the array's own
  // element type is checked too.
  words.parray = SafeArrayCreateVector(VT_I2, 0, 262);
  for (VARIANT* v : {&text, &number, &words}) {
    EmbossLines lines;
    EXPECT_EQ(EmbossLinesFromVariant(*v, &lines), E_INVALIDARG);
    VariantClear(v);
  }
}

TEST_F(EmbossPropertyBagTest, ReadsAtMost128UnitsOfText) {
  // A text that fills the field to the last unit: no terminator in the record.
  std::vector<BYTE> bytes(262, 0);
  // Only the low byte of each unit is set; the high byte stays 0 from the fill, which makes every
  // unit a plain letter.
  for (std::size_t i = 0; i < kEmbossTextUnits; ++i) bytes[6 + 2 * i] = static_cast<BYTE>('a' + i % 26);
  bytes.resize(262 + 100, 'Z');  // whatever follows is not read
  VARIANT value = ByteRecord(bytes);
  EmbossLines lines;
  ASSERT_EQ(EmbossLinesFromVariant(value, &lines), S_OK);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Text().size(), 128u);
  // The last unit has index 127, and 127 % 26 is 23, so the text ends in 'x'.
  EXPECT_EQ(lines[0].Text().back(), u'a' + 127 % 26);
  VariantClear(&value);

  // The longest text that still leaves room for a terminator: 127 units and one null unit.
  const std::u16string text127(127, u'7');
  const std::u16string xml = WriteEmbossXml({Line(2, 0, 0, text127)});
  EXPECT_NE(xml.find(u"<stringData>" + text127 + u"</stringData>"), std::u16string::npos);
}

TEST_F(EmbossPropertyBagTest, ReadEmbossLinesReleasesTheArray) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 262);
  // ReadEmbossLines expects the array already locked, since it undoes the lock itself before
  // destroying the array.
  ASSERT_EQ(SafeArrayLock(array), S_OK);
  // The array is gone after this call and must not be touched or destroyed again.
  EXPECT_EQ(ReadEmbossLines(array).size(), 1u);  // the leak check of the sanitizer build sees the rest
  // A null array has no bounds to query, so the call throws instead of returning no lines.
  EXPECT_THROW(ReadEmbossLines(nullptr), QZV::hr_error);
}

TEST_F(EmbossPropertyBagTest, Document) {
  EXPECT_EQ(WriteEmbossXml({}), u"");
  EXPECT_EQ(
      WriteEmbossXml({Line(1, -5, 20, u"A&B<")}),
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><emboss xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      u"xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\" "
      u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      u"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:TOVLEmboss=\"urn:tovl:emboss:2010-01-19\" "
      u"xsi:type=\"TOVLEmboss:Emboss\" SOAP-ENV:encodingStyle=\"http://www.w3.org/2003/05/soap-encoding\"><line "
      u"number=\"1\"><font>1</font><horz>-5</horz><vert>20</vert><stringData>A&amp;B&lt;</stringData></line></emboss>");

  // Line numbers count from 1 in the order of the vector and do not depend on the font.
  const std::u16string three = WriteEmbossXml({Line(1, 0, 0, u"a"), Line(2, 0, 0, u"b"), Line(3, 0, 0, u"c>")});
  for (const char16_t* part : {u"<line number=\"1\"><font>1</font>", u"<line number=\"2\"><font>2</font>",
                               u"<line number=\"3\"><font>3</font>", u"<stringData>c&gt;</stringData>"})
    EXPECT_NE(three.find(part), std::u16string::npos);

  // Characters XML cannot carry are left out; tab, line ends and surrogate pairs stay.
  const char16_t mixed[] = {u'A', 0x0001, u'\t', 0x001F, u'\n', 0xD800, u'B', 0xDC00, 0xFFFE, 0xD83D, 0xDE00, 0};
  const std::u16string xml = WriteEmbossXml({Line(1, 0, 0, mixed)});
  // Dropped are the controls 0x0001 and 0x001F, the high surrogate 0xD800 that 'B' follows, the
  // lone low surrogate 0xDC00 and 0xFFFE. The pair 0xD83D 0xDE00 stays whole, and the final 0 only
  // ends the array.
  const char16_t kept[] = {u'A', u'\t', u'\n', u'B', 0xD83D, 0xDE00, 0};
  EXPECT_NE(xml.find(u"<stringData>" + std::u16string(kept) + u"</stringData>"), std::u16string::npos);
  // Detach gives up the string's ownership, because IsWellFormedXml frees the text it gets;
  // keeping it in the CComBSTR would free it twice.
  EXPECT_TRUE(IsWellFormedXml(CComBSTR(std::u16string_view(xml)).Detach()));
}

TEST_F(EmbossPropertyBagTest, WellFormedness) {
  const struct {
    std::u16string text;
    bool wellFormed;
  } cases[] = {
      {u"", false},
      {u"not xml", false},
      {u"<emboss><line>", false},
      {u"<emboss/>", true},
      {WriteEmbossXml({Line(1, -5, 20, u"A&B<>\"'")}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWellFormedXml(CComBSTR(std::u16string_view(c.text)).Detach()), c.wellFormed);
  EXPECT_FALSE(IsWellFormedXml(nullptr));
}

// The card's record in a bag, written as page preparation writes it.
TEST_F(EmbossPropertyBagTest, CardRecordsInTheBag) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  // Attach takes over the reference that the new bag comes with, without adding another.
  bag.Attach(xps::CreatePropertyBag());
  EmbossPropertyBag emboss(bag);
  // A card without a record is an ordinary case: each query answers false or empty and nothing is
  // thrown.
  EXPECT_FALSE(emboss.HasCardEmboss(7, 0));
  EXPECT_TRUE(emboss.ReadCardEmbossLines(7, 0).empty());
  EXPECT_FALSE(emboss.HasFontOneOrTwoLines(7, 0));
  EXPECT_EQ(emboss.GetCardEmbossXml(7, 0), "");

  emboss.AppendEmbossLine(7, 0, Line(3, 10, 20, u"A&B"));
  EXPECT_FALSE(emboss.HasFontOneOrTwoLines(7, 0)) << "font 3 only";
  emboss.AppendEmbossLine(7, 0, Line(2, -5, 30, u"<two>"));
  emboss.AppendEmbossLine(7, 0, Line(0, 1, 2, u"three"));
  EXPECT_TRUE(emboss.HasCardEmboss(7, 0));
  // The card index is part of the key, so the lines of card 0 do not show up under card 1.
  EXPECT_FALSE(emboss.HasCardEmboss(7, 1));
  EmbossLines lines = emboss.ReadCardEmbossLines(7, 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].Text(), u"<two>");
  EXPECT_EQ(lines[1].horz, -5);
  EXPECT_TRUE(emboss.HasFontOneOrTwoLines(7, 0));
  const std::string xml = emboss.GetCardEmbossXml(7, 0);
  // The third line is found by its position, although its font is 0.
  EXPECT_NE(xml.find("<line number=\"3\"><font>0</font>"), std::string::npos);
  EXPECT_NE(xml.find("<horz>-5</horz>"), std::string::npos);
  EXPECT_NE(xml.find("<stringData>A&amp;B</stringData>"), std::string::npos);
  // Every append replaced the record and listed the key again.
  EXPECT_EQ(ReadCleanupList(bag, 7), u"emboss_00000007_00000000;emboss_00000007_00000000;emboss_00000007_00000000;");

  // Font 0 or a negative font never qualifies.
  for (SHORT font : {0, -1, -2}) {
    // Subtracting the font gives cards 5, 6 and 7, so each record holds just the one line under
    // test.
    EmbossPropertyBag(bag).AppendEmbossLine(7, 5 - font, Line(font, 0, 0, u"x"));
    EXPECT_FALSE(emboss.HasFontOneOrTwoLines(7, 5 - font)) << font;
  }

  // A record of 262 x 2 + 100 bytes gives two lines; a record that is no byte array none.
  VARIANT odd = ByteRecord(std::vector<BYTE>(262 * 2 + 100, 0));
  ASSERT_EQ(AddOrReplaceProperty(bag, u"emboss_00000007_00000009", odd), S_OK);
  VariantClear(&odd);
  EXPECT_EQ(emboss.ReadCardEmbossLines(7, 9).size(), 2u);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"line");
  // The index in the key is decimal: card 10 is written as 00000010.
  ASSERT_EQ(AddOrReplaceProperty(bag, u"emboss_00000007_00000010", text), S_OK);
  VariantClear(&text);
  // The record exists, so the presence check answers true even though its type yields no lines and
  // therefore no document.
  EXPECT_TRUE(emboss.HasCardEmboss(7, 10));
  EXPECT_TRUE(emboss.ReadCardEmbossLines(7, 10).empty());
  EXPECT_EQ(emboss.GetCardEmbossXml(7, 10), "");
}

}  // namespace
