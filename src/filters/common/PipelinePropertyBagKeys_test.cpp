/*
 * Checks the records of the property bag end to end: each test takes a new bag from NewBag, writes
 * through PipelinePropertyBagKeys, KPanelMaskRecord or the bare Put helper, and compares what the
 * readers give back. Put bypasses the class writers, so a test can plant a type they would not
 * store, such as a text where a side belongs. Job 7 is used nearly throughout, which lets the
 * expected keys be spelled out as literals. One test runs two filters in a pipeline to show that
 * records pass between them through the shared bag.
 */
#include "filters/common/PipelinePropertyBagKeys.h"

#include <gtest/gtest.h>

#include "com/OleAuto_testhelper.h"
#include "filters/common/FilterConstants.h"
#include "filters/common/FilterHost_testhelper.h"
#include "filters/common/JobCleanupList.h"
#include "xps/PropertyBag.h"
#include "xps/PropertyBag_testhelper.h"

namespace {

using xps::test::NewBag;

// Takes over what the VARIANT owns: it is cleared after the store, so a BSTR or interface in it
// must not be used or freed by the caller again. The texts read back later in these tests come
// from the bag's own copy.
void Put(IPrintPipelinePropertyBag* bag, const char16_t* key, VARIANT v) {
  ASSERT_EQ(AddOrReplaceProperty(bag, key, v), S_OK);
  VariantClear(&v);
}

// Fills the union member that belongs to the type. VT_BOOL turns a nonzero value into
// VARIANT_TRUE, which is -1, and the types not named here go through the 32-bit lVal, so only
// 32-bit types may be added without a branch of their own.
VARIANT Of(VARTYPE vt, LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  if (vt == VT_I2)
    v.iVal = static_cast<SHORT>(value);
  else if (vt == VT_BOOL)
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  else
    v.lVal = value;
  return v;
}

// A null text gives a VT_BSTR with a null BSTR, a record that exists but holds an empty text,
// unlike a record that is absent.
VARIANT TextValue(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text ? SysAllocString(text) : nullptr;
  return v;
}

}  // namespace

// The keys are a contract between filters, so they are compared letter by letter. The mask key
// writes the job id without padding ("7") but pads the card, while the page key pads both numbers
// to eight digits.
TEST(PipelinePropertyBagKeys, KeysOfJobSeven) {
  CComPtr<IPrintPipelinePropertyBag> bag = NewBag();
  PipelinePropertyBagKeys keys(bag);
  EXPECT_EQ(Take(keys.MakePageKey(7, 3)), u"duplexType_00000007_00000003");
  EXPECT_EQ(Take(keys.MakeFixedPageCountKey(7)), u"fixedPageCount_00000007");
  EXPECT_EQ(Take(keys.MakeJobErrorKey(7)), u"duplexType_00000007_JobError");
  KPanelMaskRecord mask(bag);
  EXPECT_EQ(Take(mask.MakeKPanelMaskKey(7, 2)), u"KPanelMask_7_00000002");
  EXPECT_EQ(std::u16string(FilterConstants::UvPanelColor), u"D9D9D9");
}

// The clean-up list gains an entry on each write and is not checked for duplicates, so code
// walking it can meet a key whose record has already been dealt with.
TEST(PipelinePropertyBagKeys, RecordWrittenTwiceHoldsTheSecondValueAndIsListedTwice) {
  CComPtr<IPrintPipelinePropertyBag> bag = NewBag();
  PipelinePropertyBagKeys keys(bag);
  keys.SetPageValue(7, 0, 1);
  keys.SetPageValue(7, 0, 2);
  EXPECT_EQ(keys.GetPageValue(7, 0), 2);
  keys.SetFixedPageCount(7, 4);
  EXPECT_EQ(keys.GetFixedPageCount(7), 4);
  EXPECT_EQ(ReadCleanupList(bag, 7),
            u"duplexType_00000007_00000000;duplexType_00000007_00000000;fixedPageCount_00000007;");
}

TEST(PipelinePropertyBagKeys, CardsAreCountedFromTheSidesOfThePages) {
  CComPtr<IPrintPipelinePropertyBag> bag = NewBag();
  PipelinePropertyBagKeys keys(bag);
  // Sides 0 and 1 start a card and side 2 continues the one before it. Pages 0 to 3 therefore fall
  // on cards 0, 1, 1 and 2: the starts counted up to the page, less one.
  const LONG sides[] = {0, 1, 2, 0};
  for (LONG page = 0; page < 4; ++page) keys.SetPageValue(7, page, sides[page]);
  const LONG cards[] = {0, 1, 1, 2};
  for (LONG page = 0; page < 4; ++page) EXPECT_EQ(keys.CountPages(7, page), cards[page]) << page;
  // An empty page range holds no start, so the count of 0 less one gives -1.
  EXPECT_EQ(keys.CountPages(7, -1), -1);
  EXPECT_EQ(keys.GetPageValue(7, 9), 0);  // no record: a single-sided card
  EXPECT_EQ(keys.GetFixedPageCount(7), 0);
}

TEST(PipelinePropertyBagKeys, ReadersTakeOnlyValuesThatConvertToAnInteger) {
  CComPtr<IPrintPipelinePropertyBag> bag = NewBag();
  PipelinePropertyBagKeys keys(bag);
  struct Case {
    VARIANT value;
    LONG read;
  };
  const Case cases[] = {
      {Of(VT_I4, 2), 2},    {Of(VT_I2, 1), 1},     // converted, not read through the wider field
      {Of(VT_UI4, 2), 2},   {TextValue(u"2"), 0},  // a text record is not a side
      {Of(VT_BOOL, 1), -1},
  };
  LONG page = 0;
  for (const Case& c : cases) {
    // The string made by Take lives until the end of the whole statement, which keeps the c_str
    // pointer valid during Put. A page of its own for each case keeps an earlier record from
    // answering for a later one.
    Put(bag, Take(keys.MakePageKey(7, page)).c_str(), c.value);
    EXPECT_EQ(keys.GetPageValue(7, page), c.read) << "case " << page;
    ++page;
  }
}

// The presence of the record is the mark. SetJobError stores a VT_I2 of -1, yet a text under the
// same key counts just as well, so a reader must not judge the value.
TEST(PipelinePropertyBagKeys, JobErrorMarkOfAnyValueOrType) {
  CComPtr<IPrintPipelinePropertyBag> bag = NewBag();
  PipelinePropertyBagKeys keys(bag);
  EXPECT_FALSE(keys.GetJobError(7));
  keys.SetJobError(7);
  EXPECT_TRUE(keys.GetJobError(7));
  VARIANT stored;
  VariantInit(&stored);
  ASSERT_EQ(bag->GetProperty(u"duplexType_00000007_JobError", &stored), S_OK);
  EXPECT_EQ(stored.vt, VT_I2);
  EXPECT_EQ(stored.iVal, -1);
  Put(bag, u"duplexType_00000008_JobError", TextValue(u"anything"));
  EXPECT_TRUE(keys.GetJobError(8));
}

TEST(KPanelMaskRecord, TextIsReadOnlyWhenTheRecordIsThere) {
  CComPtr<IPrintPipelinePropertyBag> bag = NewBag();
  KPanelMaskRecord mask(bag);
  // The starting text shows that a failed read leaves the argument alone; the null BSTR further
  // down shows the other case, a successful read that empties it.
  std::u16string text = u"kept";
  EXPECT_FALSE(mask.ReadKPanelMaskText(7, 2, text));
  EXPECT_EQ(text, u"kept");
  Put(bag, u"KPanelMask_7_00000002", TextValue(u"SetA"));
  EXPECT_TRUE(mask.ReadKPanelMaskText(7, 2, text));
  EXPECT_EQ(text, u"SetA");
  Put(bag, u"KPanelMask_7_00000003", TextValue(nullptr));
  EXPECT_TRUE(mask.ReadKPanelMaskText(7, 3, text));
  EXPECT_EQ(text, u"");
}

namespace {
void WriteSides(IPrintPipelinePropertyBag* bag, char) {
  PipelinePropertyBagKeys keys(bag);
  keys.SetPageValue(7, 0, 1);
  keys.SetPageValue(7, 1, 2);
  keys.SetFixedPageCount(7, 2);
}
// Neither start value is an expected result, so the test fails if the reading hook never runs.
LONG g_readCard = -5;
LONG g_readSide = -5;
// One hook serves both filters and tells them apart by letter: 'A' writes the records, another
// letter reads them into the globals.
void ReadSides(IPrintPipelinePropertyBag* bag, char letter) {
  if (letter == 'A') return WriteSides(bag, letter);
  PipelinePropertyBagKeys keys(bag);
  g_readSide = keys.GetPageValue(7, 1);
  g_readCard = keys.CountPages(7, 1);
}
}  // namespace

TEST(PipelinePropertyBagKeys, RecordOneFilterWritesAnotherReadsInTheSameJob) {
  filtertest::FilterHost host;
  host.SetStartHook(&ReadSides);
  // One filter after the other: page preparation writes before the renderer reads.
  xps::PipelineJob job = filtertest::FilterHost::Job({'A', 'B'}, {{'A', "hook"}, {'B', "hook"}});
  job.sequential = true;
  CComPtr<IPrintPipelinePropertyBag> bag;
  auto prepare = job.prepareBag;
  // Wraps the job's own bag preparation instead of replacing it, and keeps a reference so that the
  // clean-up list can still be read after the run.
  job.prepareBag = [&](IPrintPipelinePropertyBag* b) {
    prepare(b);
    bag = b;
  };
  xps::PipelineHost pipeline(job);
  xps::MemorySink sink;
  ASSERT_EQ(pipeline.Run(sink).hr, S_OK);
  EXPECT_EQ(g_readSide, 2);
  // Page 0 has side 1 and page 1 has side 2, so both lie on card 0.
  EXPECT_EQ(g_readCard, 0);
  EXPECT_EQ(ReadCleanupList(bag, 7),
            u"duplexType_00000007_00000000;duplexType_00000007_00000001;fixedPageCount_00000007;");
}

// The job id and the other numbers of the bag: each in its range, a text only when the reader
// takes text, the value left alone when the record does not convert.
TEST(PipelinePropertyBagKeys, NumbersAreReadInTheirRangeAndTextOnlyWhenAsked) {
  CComPtr<IPrintPipelinePropertyBag> bag = NewBag();
  VARIANT big = Of(VT_UI4, 0);
  // 3000000000 is above the signed limit of 2147483647 but below the unsigned one of 4294967295,
  // so the same record overflows one reader and suits the other.
  big.ulVal = 3000000000u;
  struct Case {
    const char* name;
    VARIANT value;
    BagText text;
    HRESULT signedResult;
    LONG signedValue;
    HRESULT unsignedResult;
    ULONG unsignedValue;
  };
  const Case cases[] = {
      {"number", Of(VT_I4, 1234), BagText::Refused, S_OK, 1234, S_OK, 1234},
      {"short number", Of(VT_I2, 12), BagText::Refused, S_OK, 12, S_OK, 12},
      {"text refused", TextValue(u"1234"), BagText::Refused, DISP_E_TYPEMISMATCH, 7, DISP_E_TYPEMISMATCH, 7},
      {"text parsed", TextValue(u" 1234 "), BagText::Parsed, S_OK, 1234, S_OK, 1234},
      {"text that is no number", TextValue(u"card"), BagText::Parsed, DISP_E_TYPEMISMATCH, 7, DISP_E_TYPEMISMATCH, 7},
      {"negative", Of(VT_I4, -1), BagText::Refused, S_OK, -1, DISP_E_OVERFLOW, 7},
      {"above the signed range", big, BagText::Refused, DISP_E_OVERFLOW, 7, S_OK, 3000000000u},
      {"above the signed range in text", TextValue(u"3000000000"), BagText::Parsed, DISP_E_OVERFLOW, 7, S_OK,
       3000000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(bag, u"PrintJobId", c.value);
    // 7 is in none of the records, so finding it afterwards proves that a failed conversion wrote
    // nothing.
    LONG signedValue = 7;
    EXPECT_EQ(ReadBagInt32(bag, u"PrintJobId", signedValue, c.text), c.signedResult);
    EXPECT_EQ(signedValue, c.signedValue);
    ULONG unsignedValue = 7;
    EXPECT_EQ(ReadBagUInt32(bag, u"PrintJobId", unsignedValue, c.text), c.unsignedResult);
    EXPECT_EQ(unsignedValue, c.unsignedValue);
  }
  // An interface is never a number, whatever the reader takes.
  VARIANT object;
  VariantInit(&object);
  object.vt = VT_UNKNOWN;
  // Detach hands the new bag's reference to the VARIANT, and the clearing in Put releases it.
  object.punkVal = NewBag().Detach();
  Put(bag, u"PrintJobId", object);
  LONG value = 7;
  EXPECT_EQ(ReadBagInt32(bag, u"PrintJobId", value, BagText::Parsed), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(value, 7);
  // An absent record, a null bag and a value of the wrong type give three different failures,
  // which lets a caller tell them apart.
  EXPECT_EQ(ReadBagInt32(bag, u"NoSuchRecord", value, BagText::Parsed), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(ReadBagInt32(nullptr, u"PrintJobId", value, BagText::Parsed), E_POINTER);
  EXPECT_EQ(value, 7);
}
