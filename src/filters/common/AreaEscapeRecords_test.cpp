/*
 * Checks the area escapes from text to markup: parsing into area lists, storing them per page in a
 * property bag, and turning the stored floats into path elements. Each record test starts from a
 * new bag, and results are compared as flat float lists or exact strings. Several steps build on
 * earlier ones in the same bag, such as a second write to one page or a remove list written after
 * an apply list, so their order matters.
 */
#include "filters/common/AreaEscapeRecords.h"

#include <gtest/gtest.h>

#include "com/SafeArray.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "win32/WinError.h"
#include "xps/PropertyBag.h"
#include "xps/PropertyBag_testhelper.h"

namespace {

using xps::test::NewBag;

// AreaRecord has no operator==, so lists are flattened for comparison, in the order the records
// store the floats: top, left, width, height, rounded.
std::vector<float> Floats(const AreaList& areas) {
  std::vector<float> v;
  for (const AreaRecord& a : areas) v.insert(v.end(), {a.top, a.left, a.width, a.height, a.rounded});
  return v;
}

// One malformed item or area empties the whole list, including areas that were good by themselves,
// as in the row that mixes two codes. A fifth token other than "R" is accepted and leaves rounded
// at 0.
TEST(AreaEscapeRecords, ParsesAreaLists) {
  const struct {
    const char16_t* code;
    const char16_t* text;
    std::vector<float> areas;
  } cases[] = {
      {u"~PB%", u"~PB%10 5 20 8;0 0 54 3 R?", {10, 5, 20, 8, 0, 0, 0, 54, 3, 1}},
      {u"~PB%", u"~PB%5 10 20 8;0 0 54 3 R?", {5, 10, 20, 8, 0, 0, 0, 54, 3, 1}},
      {u"~TA%", u"~TA%?", {-1, -1, 0, 0, 0}},
      {u"~TA%", u"  ~TA%  ", {-1, -1, 0, 0, 0}},
      {u"~PB%", u"~PB%1 2 3 4?~PB%5 6 7 8 x?", {1, 2, 3, 4, 0, 5, 6, 7, 8, 0}},
      {u"~PB%", u"~PB%1.5mm 2 3 4?", {1.5f, 2, 3, 4, 0}},  // what follows a number is ignored
      {u"~PB%", u"~PB%1 2 -3 4?", {1, 2, -3, 4, 0}},
      {u"~PB%", u"~PB%5 10 20?", {}},
      {u"~PB%", u"~PB%a b c d?", {}},
      {u"~PB%", u"~PB%nan 0 10 10?", {}},
      {u"~PB%", u"~PB%inf 0 10 10?", {}},
      {u"~PB%", u"~PB%1e99 0 10 10?", {}},
      {u"~PB%", u"~PB%1 2 3 4 5 6?", {}},
      {u"~TA%", u"~TA%1 2 3 4?~TR%1 2 3 4?", {}},
      {u"~PB%", u"hello", {}},
      {u"", u"~PB%1 2 3 4?", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Floats(ParseAreaList(c.code, u"?", c.text)), c.areas)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

// Page 3 shows that a later write keeps the earlier areas, page 4 the shift and page 5 that an
// empty list stores no record.
TEST(AreaEscapeRecords, BlockingAreasAppendAndShiftOntoTheRetransferImage) {
  auto bag = NewBag();
  BlockingEscapesRecord record(bag);
  EXPECT_EQ(record.MakeKey(12, 3), u"BlockingEscapes_00000012_00000003");
  EXPECT_FALSE(record.Exists(12, 3));
  record.Write(12, 3, ParseAreaList(u"~PB%", u"?", u"~PB%10 5 20 8?"), 0, false);
  // Engine 1 with the card-size flag set stores the area unshifted, behind the one from the first
  // write.
  record.Write(12, 3, ParseAreaList(u"~PB%", u"?", u"~PB%0 0 54 3 R?"), 1, true);
  EXPECT_EQ(record.ReadAreas(12, 3), (std::vector<float>{10, 5, 20, 8, 0, 0, 0, 54, 3, 1}));
  // Without the flag both areas move. The first lies on the left edge, so left stays 0 and width
  // becomes 10 + 1.651 = 11.651; the second goes from left 2 to 3.651 with its width unchanged.
  record.Write(12, 4, {AreaRecord{0, 0, 10, 10, 0}, AreaRecord{1, 2, 3, 4, 0}}, 1, false);
  EXPECT_EQ(record.ReadAreas(12, 4),
            (std::vector<float>{1.43933f, 0, 11.651f, 10, 0, 1 + 1.43933f, 2 + 1.651f, 3, 4, 0}));
  record.Write(12, 5, {}, 0, false);
  EXPECT_FALSE(record.Exists(12, 5));
  // Each write that stores something lists its key again, so page 3 appears twice, page 4 once and
  // page 5 not at all.
  EXPECT_EQ(ReadCleanupList(bag, 12),
            u"BlockingEscapes_00000012_00000003;BlockingEscapes_00000012_00000003;"
            u"BlockingEscapes_00000012_00000004;");
  record.Delete(12, 4);
  EXPECT_FALSE(record.Exists(12, 4));
}

TEST(AreaEscapeRecords, InvalidStoredArraysAreInvalidData) {
  auto bag = NewBag();
  BlockingEscapesRecord record(bag);
  // Three floats have the right element type but do not make up a whole area of five.
  SAFEARRAY* array = SafeArrayCreateVector(VT_R4, 0, 3);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_R4;
  v.parray = array;
  ASSERT_EQ(AddOrReplaceProperty(bag, record.MakeKey(1, 0).c_str(), v), S_OK);
  // Clearing the variant destroys the array, so the reads below depend on what the bag holds, not
  // on this copy.
  VariantClear(&v);
  EXPECT_EQ(record.ReadMarkup(1, 0, 0, u"#FFFFFFFF"), u"");
  try {
    record.Write(1, 0, {AreaRecord{}}, 0, false);
    ADD_FAILURE();
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  }
  // The second case is a value that is no array at all, stored under another page's key.
  v.vt = VT_I4;
  v.lVal = 1;
  ASSERT_EQ(AddOrReplaceProperty(bag, record.MakeKey(1, 1).c_str(), v), S_OK);
  EXPECT_THROW(record.ReadAreas(1, 1), HRESULT);
}

TEST(AreaEscapeRecords, BlockingMarkup) {
  auto bag = NewBag();
  BlockingEscapesRecord record(bag);
  // A rounded area is drawn with a stroke of 10 and round joins, its outline drawn in by 5 on each
  // side. Left 20 mm is 75.59 units of 1/96 inch, plus 5 gives 80.59; the right edge at 50 mm is
  // 188.98, less 5 gives 183.98.
  record.Write(2, 0, {AreaRecord{10, 20, 30, 40, 1}}, 0, false);
  EXPECT_EQ(
      record.ReadMarkup(2, 0, 0, u"#FFFFFFFF"),
      u"<Path StrokeThickness=\"10\" StrokeLineJoin=\"Round\" Data=\"M 80.59,42.80 L 183.98,42.80 L 183.98,183.98 L "
      u"80.59,183.98 Z\">\n  <Path.Fill>\n  <SolidColorBrush Color=\"#FFFFFFFF\"/>\n  </Path.Fill>\n  <Path.Stroke>\n"
      u"  <SolidColorBrush Color=\"#FFFFFFFF\"/>\n  </Path.Stroke>\n</Path>\n\n");
  // Square corners with thickness 0 give no stroke at all, and 25.4 mm is exactly 96 units.
  EXPECT_EQ(BlockingEscapesRecord::ToPathMarkup(AreaRecord{0, 0, 25.4f, 25.4f, 0}, u"#FF000000", 0),
            u"<Path Data=\"M 0.00,0.00 L 96.00,0.00 L 96.00,96.00 L 0.00,96.00 Z\">\n  <Path.Fill>\n  <SolidColorBrush "
            u"Color=\"#FF000000\"/>\n  </Path.Fill>\n</Path>\n");
  EXPECT_NE(BlockingEscapesRecord::ToPathMarkup(AreaRecord{0, 0, 25.4f, 25.4f, 0}, u"#FF000000", 2)
                .find(u"StrokeThickness=\"2\" Data="),
            std::u16string::npos);
  EXPECT_EQ(record.ReadMarkup(2, 9, 0, u"#FFFFFFFF"), u"");
  EXPECT_EQ(
      BlockingEscapesRecord::ToPathMarkup(AreaRecord{5, 10, 20, 8, 0}, u"#FFFFFFFF", 0),
      u"<Path Data=\"M 37.80,18.90 L 113.39,18.90 L 113.39,49.13 L 37.80,49.13 Z\">\n  <Path.Fill>\n  <SolidColorBrush "
      u"Color=\"#FFFFFFFF\"/>\n  </Path.Fill>\n</Path>\n");
}

TEST(AreaEscapeRecords, TopcoatRemoveAreasWin) {
  auto bag = NewBag();
  TopcoatEscapesRecord record(bag);
  EXPECT_EQ(record.MakeKey(12, 3, kTopcoatApplyCode), u"TopcoatEscapes_~TA%_00000012_00000003");
  EXPECT_FALSE(record.Exists(12, 3));
  record.Write(12, 3, kTopcoatApplyCode, ParseAreaList(kTopcoatApplyCode, u"?", u"~TA%0 0 25.4 25.4?"));
  EXPECT_TRUE(record.Exists(12, 3));
  // Starts as the opposite of the expected answer, so the check below proves that ReadMarkup sets
  // it.
  bool remove = true;
  EXPECT_EQ(record.ReadMarkup(12, 3, &remove),
            u"<Path Data=\"M 0.00,0.00 L 96.00,0.00 L 96.00,96.00 L 0.00,96.00 Z\">\n  <Path.Fill>\n  <SolidColorBrush "
            u"Color=\"#FF000000\"/>\n  </Path.Fill>\n</Path>\n");
  EXPECT_FALSE(remove);
  // The apply record is still stored; the remove record alone must decide the markup, even with
  // only the placeholder area in it.
  record.Write(12, 3, kTopcoatRemoveCode, {NoArea()});
  const std::u16string markup = record.ReadMarkup(12, 3, &remove);
  EXPECT_TRUE(remove);
  EXPECT_NE(markup.find(u"#FFFFFFFF"), std::u16string::npos);
  EXPECT_EQ(markup.find(u"#FF000000"), std::u16string::npos);
}

}  // namespace
