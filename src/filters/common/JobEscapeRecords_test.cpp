/*
 * These tests run the escape records of a job against a property bag from NewBag. Values go in
 * through the record writers, or through Put when a test needs an exact variant type, and come
 * back through the readers. The output variables are filled beforehand with values the expected
 * result does not contain, so a reader that wrongly writes, or wrongly leaves, its output is
 * caught. Several tests also check the job's cleanup list, to which the writers add their keys.
 */
#include "filters/common/JobEscapeRecords.h"

#include <gtest/gtest.h>

#include "com/OleAuto_testhelper.h"
#include "filters/common/FilterConstants.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "xps/PropertyBag.h"
#include "xps/PropertyBag_testhelper.h"

namespace {

using xps::test::NewBag;

// Stores a variant of a chosen type under a literal key, going round the record writers, so that a
// test can plant a type they would not write. For VT_BSTR the number is ignored and the text "3"
// is stored.
void Put(IPrintPipelinePropertyBag* bag, const char16_t* key, VARTYPE vt, LONG number) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  if (vt == VT_I2)
    v.iVal = static_cast<SHORT>(number);
  else if (vt == VT_BOOL)
    v.boolVal = static_cast<VARIANT_BOOL>(number);
  else if (vt == VT_BSTR)
    v.bstrVal = SysAllocString(u"3");
  else
    v.lVal = number;
  ASSERT_EQ(AddOrReplaceProperty(bag, key, v), S_OK);
  // This releases the string of the VT_BSTR case; for the number types it only resets the variant.
  VariantClear(&v);
}

TEST(JobEscapeRecords, KeysOfEveryRecord) {
  auto bag = NewBag();
  EXPECT_EQ(Take(InputHopperEscapeProperty(bag).MakeKey(12)), u"InputHopperEscape_00000012");
  ImpresserEscapeProperty impresser(bag);
  EXPECT_EQ(Take(impresser.MakeKey(FilterConstants::ImpresserEscapeRecord, u"impresserLocation1", 12, 0)),
            u"ImpresserEscape_impresserLocation1_00000012_00000000");
  // The empty word still gets its separator, which is why two underscores stand before the job
  // number.
  EXPECT_EQ(Take(MakeCardItemKey(FilterConstants::LaminatorImpresserEscapeRecord, u"", 12, 0)),
            u"LaminatorImpresserEscape__00000012_00000000");
  EXPECT_EQ(Take(MakeCardItemKey(FilterConstants::LaminatorRecord, u"station2", 12, 3)),
            u"laminator_station2_00000012_00000003");
  EXPECT_EQ(Take(MakeCardItemKey(FilterConstants::RetransferPassesBackRecord, u"", 12, 0)),
            u"RetransferPassesBack__00000012_00000000");
  ImageOriginProperty origin(bag);
  EXPECT_EQ(Take(origin.MakeImageOriginKey(12)), u"ImageOrigin_00000012");
  EXPECT_EQ(Take(origin.MakePageSizeDtcKey(12)), u"ImageOriginPageSizeDTC_00000012");
  EXPECT_EQ(Take(MakeEmbossKey(7, 2)), u"emboss_00000007_00000002");
  // The track has two digits, where the job and the card have eight.
  EXPECT_EQ(Take(MakeMagStripeKey(7, 2, 3)), u"MagStripe_00000007_00000002_03");
}

TEST(JobEscapeRecords, HopperAndImageOrigin) {
  auto bag = NewBag();
  InputHopperEscapeProperty hopper(bag);
  hopper.Write(7, 3);
  SHORT value = 0;
  EXPECT_TRUE(hopper.Read(7, &value));
  EXPECT_EQ(value, 3);
  // The 9 shows that reading an absent record leaves the caller's value alone.
  value = 9;
  EXPECT_FALSE(hopper.Read(8, &value));
  EXPECT_EQ(value, 9);
  // Writing the record also listed its key, closed by a semicolon. The exact match shows that the
  // reads, including the one for job 8, listed nothing.
  EXPECT_EQ(ReadCleanupList(bag, 7), u"InputHopperEscape_00000007;");
  // A record of the wrong type is no value.
  Put(bag, u"InputHopperEscape_00000009", VT_BSTR, 0);
  EXPECT_FALSE(hopper.Read(9, &value));

  ImageOriginProperty origin(bag);
  struct Case {
    VARTYPE vt;
    LONG stored;
    bool flag;
  } cases[] = {{VT_BOOL, VARIANT_FALSE, false}, {VT_I2, 1, false}, {VT_BOOL, VARIANT_TRUE, true}, {VT_I2, -1, true}};
  // What counts is the value -1, not the type: VT_I2 with -1 gives true, while VT_I2 with 1 gives
  // false although it is not zero. The read itself succeeds in all four cases.
  for (const Case& c : cases) {
    Put(bag, u"ImageOriginPageSizeDTC_00000007", c.vt, c.stored);
    // Starting from the opposite of the expected flag makes a read that leaves the output unset
    // fail the test.
    bool flag = !c.flag;
    EXPECT_TRUE(origin.ReadPageSizeDtc(7, &flag));
    EXPECT_EQ(flag, c.flag) << c.stored;
  }
  bool flag = true;
  EXPECT_FALSE(origin.ReadPageSizeDtc(8, &flag));
  origin.WriteImageOrigin(7, 2);
  EXPECT_TRUE(origin.ReadImageOrigin(7, &value));
  EXPECT_EQ(value, 2);
}

TEST(JobEscapeRecords, ImpresserKeys) {
  auto bag = NewBag();
  ImpresserSettings settings{9, 9, 9, 9};
  // No record, a ticket action of 2: the action stays and the locations are read (none here).
  EXPECT_TRUE(ReadImpresserKeys(bag, true, 7, 0, 2, &settings));
  EXPECT_EQ(settings.action, 2);
  EXPECT_EQ(settings.location1, 9);

  ImpresserEscapeProperty records(bag);
  // Neither 0 nor 5 is an action, and the record wins over the ticket's 1, so all four fields must
  // drop from 1 to 0.
  for (LONG action : {0, 5}) {
    records.WriteOne(true, 7, 0, u"impresser", action);
    settings = {1, 1, 1, 1};
    ReadImpresserKeys(bag, true, 7, 0, 1, &settings);
    EXPECT_EQ(settings.action + settings.location1 + settings.location2 + settings.location3, 0) << action;
  }
  records.WriteOne(true, 7, 0, u"impresser", 1);
  records.WriteOne(true, 7, 0, u"impresserLocation1", 3);
  records.WriteOne(true, 7, 0, u"impresserLocation2", 4);  // outside 1 to 3: kept as the caller had it
  records.WriteOne(true, 7, 0, u"impresserLocation3", 2);
  // The start values differ from the records, so each result shows its source: action 2 becomes 1
  // and location 1 goes from 1 to 3, while location 2 keeps its 8 because the stored 4 is out of
  // range.
  settings = {2, 1, 8, 1};
  ReadImpresserKeys(bag, true, 7, 0, 2, &settings);
  EXPECT_EQ(settings.action, 1);
  EXPECT_EQ(settings.location1, 3);
  EXPECT_EQ(settings.location2, 8);
  EXPECT_EQ(settings.location3, 2);

  // The laminator impresser: the record replaces the default; 1 and 2 are kept, others give 0.
  settings = {};
  ReadImpresserKeys(bag, false, 7, 0, 2, &settings);
  EXPECT_EQ(settings.action, 2);
  records.WriteOne(false, 7, 0, u"ignored", 7);
  ReadImpresserKeys(bag, false, 7, 0, 2, &settings);
  EXPECT_EQ(settings.action, 0);
  // The word plays no part in the laminator impresser's key, so this write replaces the 7 stored
  // under "ignored" above.
  records.WriteOne(false, 7, 0, u"", 1);
  ReadImpresserKeys(bag, false, 7, 0, 0, &settings);
  EXPECT_EQ(settings.action, 1);
}

TEST(JobEscapeRecords, LaminatorAndRetransferPasses) {
  auto bag = NewBag();
  LaminationSettings lamination{4, 5, 6};
  EXPECT_FALSE(LaminatorEscapeProperty(bag, 7, 0, &lamination));
  // The sum 4 + 5 + 6 = 15 shows that the three values were left as they were.
  EXPECT_EQ(lamination._station1Option + lamination._station2Option + lamination._debowCard, 15);
  WriteLaminatorEscape(bag, 7, 0, {1, 2, 1});
  EXPECT_TRUE(LaminatorEscapeProperty(bag, 7, 0, &lamination));
  EXPECT_EQ(lamination._station1Option, 1);
  EXPECT_EQ(lamination._station2Option, 2);
  EXPECT_EQ(lamination._debowCard, 1);

  // Only the back record exists. Asking for the front therefore gives false and clears both sides
  // from 5 to 0, and asking for the back then gives 2.
  WriteRetransferPasses(bag, 7, 0, false, 2);
  RetransferPassSettings passes{5, 5};
  EXPECT_FALSE(RetransferPassesProperty(bag, 7, 0, true, &passes));
  EXPECT_EQ(passes.front + passes.back, 0);
  EXPECT_TRUE(RetransferPassesProperty(bag, 7, 0, false, &passes));
  EXPECT_EQ(passes.back, 2);
}

// A job of two cards whose second card carries laminator, impresser and retransfer escapes, as
// page preparation writes them per card: each card reads its own values.
TEST(JobEscapeRecords, EachCardReadsItsOwnRecords) {
  auto bag = NewBag();
  WriteLaminatorEscape(bag, 7, 1, {1, 1, 0});
  ImpresserEscapeProperty(bag).WriteOne(true, 7, 1, u"impresser", 2);
  ImpresserEscapeProperty(bag).WriteOne(true, 7, 1, u"impresserLocation1", 2);
  WriteRetransferPasses(bag, 7, 1, true, 2);

  // The card index doubles as the expected station 1 option: card 0 has no records and keeps the
  // default 0, card 1 reads the stored 1.
  for (LONG card : {0, 1}) {
    LaminationSettings lamination;
    EXPECT_EQ(LaminatorEscapeProperty(bag, 7, card, &lamination), card == 1);
    EXPECT_EQ(lamination._station1Option, card);
    ImpresserSettings impresser;
    ReadImpresserKeys(bag, true, 7, card, 0, &impresser);
    EXPECT_EQ(impresser.action, card == 1 ? 2 : 0);
    EXPECT_EQ(impresser.location1, card == 1 ? 2 : 0);
    RetransferPassSettings passes;
    EXPECT_EQ(RetransferPassesProperty(bag, 7, card, true, &passes), card == 1);
    EXPECT_EQ(passes.front, card == 1 ? 2 : 0);
  }
  // The laminator write lists three keys (two stations and debow), the impresser writes two and
  // the retransfer write one: 3 + 2 + 1 = 6. The reads in the loop add none.
  EXPECT_EQ(SplitCleanupList(ReadCleanupList(bag, 7)).size(), 6u);
}

}  // namespace

namespace {

// Covers the flags kept per document and the K panel mask text. In a flag's key the job number is
// not padded, while the document index has eight digits.
TEST(JobEscapeRecords, PageFlagsPerDocumentAndTheMaskText) {
  auto bag = NewBag();
  PagePrintFlagsRecord flags(bag);
  EXPECT_EQ(PagePrintFlagsRecord::MakeKey(kPrintBlack1BppFlag, 12, 3), u"PrintBlack_1BPP_12_00000003");
  flags.Write(kPrintBlackImagePixelsFlag, 12, 0, 1);
  flags.Write(kPrintBlackImagePixelsFlag, 12, 1, 0);
  // A second write for the same document replaces the 0 with 1, as happens when several pages of
  // one document are written.
  flags.Write(kPrintBlackImagePixelsFlag, 12, 1, 1);
  LONG value = -1;
  EXPECT_TRUE(flags.Read(kPrintBlackImagePixelsFlag, 12, 1, &value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(flags.Read(kPrintBlackImagePixelsFlag, 12, 2, &value));
  VARIANT v;
  VariantInit(&v);
  // Reading the bag directly checks the stored type, which Read does not show because it returns a
  // LONG.
  ASSERT_EQ(bag->GetProperty(u"PrintBlackImagePixels_12_00000000", &v), S_OK);
  EXPECT_EQ(v.vt, VT_I2);

  KPanelMaskRecord mask(bag);
  mask.Write(12, 1, u"Signature");
  mask.Write(12, 1, u"Photo");
  std::u16string text;
  EXPECT_TRUE(mask.ReadKPanelMaskText(12, 1, text));
  EXPECT_EQ(text, u"Photo");
  // The second mask replaces the text but lists its key again, so a cleanup list can hold the same
  // key more than once.
  EXPECT_NE(ReadCleanupList(bag, 12).find(u"KPanelMask_12_00000001;KPanelMask_12_00000001;"), std::u16string::npos);
}

}  // namespace
