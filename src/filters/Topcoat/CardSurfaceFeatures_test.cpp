// The card side's ticket features: options read by position in their tables, written back, and
// the per-card lamination values of the property bag.
#include "CardSurfaceFeatures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CXDException.h"
#include "Topcoat_testhelper.h"
#include "filters/common/JobEscapeRecords.h"
#include "xps/PropertyBag.h"

namespace {

using namespace topcoattest;
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
using F = CardSurfaceFeature;

class CardSurfaceFeaturesTest : public ComTest {};

// Each case reads one feature from a fresh ticket. The preset 99 shows whether the out value was
// touched: it must survive both an option outside the table and an absent feature. The "absent"
// case puts the front's feature in the ticket and asks for the back's, so names that differ only
// in the side must not match.
TEST_F(CardSurfaceFeaturesTest, ReadsTheSelectedOptionsPositionOrNotFound) {
  const struct {
    const char* what;
    F feature;
    std::vector<Option> ticket;
    HRESULT hr;
    LONG value;  // preset 99
  } cases[] = {
      {"except", F::FrontRetransferPrint, {{"PageFrontRetransferPrint", "Except"}}, S_OK, 1},
      {"smart card block",
       F::FrontRetransferBlockPrint,
       {{"PageFrontRetransferBlockPrint", "ISO_7816_ContactedSmartCard"}},
       S_OK,
       0},
      {"the empty slot of the block option",
       F::FrontRetransferBlockPrint,
       {{"PageFrontRetransferBlockPrint", ""}},
       S_OK,
       1},
      {"JIS inhibit",
       F::BackRetransferInhibitPrint,
       {{"PageBackRetransferInhibitPrint", "JIS_SingleTrackMagneticStripe"}},
       S_OK,
       2},
      {"smart card is no inhibit option",
       F::BackRetransferInhibitPrint,
       {{"PageBackRetransferInhibitPrint", "ISO_7816_ContactedSmartCard"}},
       kNotFound,
       99},
      {"custom erase", F::FrontPrintAndErase, {{"PageFrontPrintAndErase", "Custom"}}, S_OK, 1},
      {"custom bitmap", F::BackCustomTopcoatBitmap, {{"PageBackCustomTopcoatBitmap", "CustomBMP"}}, S_OK, 1},
      {"smart card exception is second",
       F::BackTopcoatException,
       {{"PageBackTopcoatException", "ISO_7816_ContactedSmartCard"}},
       S_OK,
       1},
      {"JIS exception",
       F::FrontTopcoatException,
       {{"PageFrontTopcoatException", "JIS_SingleTrackMagneticStripe"}},
       S_OK,
       3},
      {"letter case counts", F::FrontPrintAndTopcoat, {{"PageFrontPrintAndTopcoat", "except"}}, kNotFound, 99},
      {"absent", F::BackPrintAndTopcoat, {{"PageFrontPrintAndTopcoat", "Except"}}, kNotFound, 99},
  };
  for (const auto& c : cases) {
    CComPtr<IXMLDOMDocument2> ticket = TicketOf(c.ticket);
    LONG value = 99;
    EXPECT_EQ(CardSurfaceFeatureHandler(ticket, c.feature).Read(&value), c.hr) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
  }
  CComPtr<IXMLDOMDocument2> ticket = TicketOf({});
  // The ticket is empty, so E_POINTER instead of "not found" shows that the argument is checked
  // before the lookup.
  EXPECT_EQ(CardSurfaceFeatureHandler(ticket, F::BackPrintAndTopcoat).Read(nullptr), E_POINTER);
}

// The ticket sets eight of the eleven features, one of them to an unknown option, and leaves out
// the block print, the back's custom bitmap and the back's topcoat exception.
TEST_F(CardSurfaceFeaturesTest, EachFeatureReadsIntoItsOwnFieldAndAFailedReadIsZero) {
  CComPtr<IXMLDOMDocument2> ticket = TicketOf({
      {"PageFrontRetransferPrint", "Except"},
      {"PageBackRetransferInhibitPrint", "ISO2_TrackMagneticStripe"},
      {"PageBackRetransferPrint", "Except"},
      {"PageFrontPrintAndErase", "Custom"},
      {"PageFrontCustomTopcoatBitmap", "CustomBMP"},
      {"PageFrontTopcoatException", "JIS_SingleTrackMagneticStripe"},
      {"PageFrontPrintAndTopcoat", "Except"},
      {"PageBackPrintAndTopcoat", "Unknown"},
  });
  CardSurfaceFeatures f;
  // Nonzero values, so that a reader that reset the whole record would be noticed.
  f.duplexType = 2;
  f.orientation = 1;
  // The two presets of 7 cover both ways to fail: this feature is absent, the next has an option
  // outside its table. Both fields must end as 0, which shows that they were written and not
  // skipped.
  f.backTopcoatException = 7;
  f.backPrintAndTopcoat = 7;
  ReadCardSurfaceFeatureOptions(ticket, &f);
  EXPECT_EQ(f.duplexType, 2);
  EXPECT_EQ(f.orientation, 1);
  // In enum order: the zeros at positions 1, 6 and 9 are the absent features, the one at 10 is the
  // unknown option, and the 3 at position 7 is the JIS stripe in the exception table.
  const LONG expected[kCardSurfaceFeatureCount] = {1, 0, 1, 1, 1, 1, 0, 3, 1, 0, 0};
  for (int i = 0; i < kCardSurfaceFeatureCount; ++i)
    EXPECT_EQ(f.Option(static_cast<F>(i)), expected[i]) << Narrow(CardSurfaceFeatureName(static_cast<F>(i)));
}

// Tries indices on both sides of each limit: the inhibit table has three options, so 2 is written
// and 3 refused; the exception table has four, so 3 is written while 4 and -1 are refused.
TEST_F(CardSurfaceFeaturesTest, WriteReplacesTheFeatureAndRefusesIndicesOutsideItsTable) {
  const struct {
    F feature;
    LONG index;
    HRESULT hr;
    const char* option;  // the one option afterwards; null: the ticket's own
  } cases[] = {
      {F::BackRetransferInhibitPrint, 2, S_OK, "ns0000:JIS_SingleTrackMagneticStripe"},
      {F::BackRetransferInhibitPrint, 3, E_INVALIDARG, nullptr},
      {F::FrontTopcoatException, 3, S_OK, "ns0000:JIS_SingleTrackMagneticStripe"},
      {F::FrontTopcoatException, 4, E_INVALIDARG, nullptr},
      {F::FrontTopcoatException, -1, E_INVALIDARG, nullptr},
      {F::FrontRetransferBlockPrint, 0, S_OK, "ns0000:ISO_7816_ContactedSmartCard"},
      // The empty slot would name the option "ns0000:", which is no name.
      {F::FrontRetransferBlockPrint, 1, E_INVALIDARG, nullptr},
      {F::FrontPrintAndErase, 1, S_OK, "ns0000:Custom"},
      {F::BackPrintAndTopcoat, 2, E_INVALIDARG, nullptr},
  };
  for (const auto& c : cases) {
    const std::string name = Narrow(CardSurfaceFeatureName(c.feature));
    // "Old" is in none of the tables, so a write must replace the present option without needing
    // to recognise it.
    CComPtr<IXMLDOMDocument2> ticket = TicketOf({{name.c_str(), "Old"}});
    EXPECT_EQ(CardSurfaceFeatureHandler(ticket, c.feature).Write(c.index), c.hr) << name << " " << c.index;
    // Compares the whole option list: an old option left beside the new one fails, and so does a
    // refused write that altered the ticket.
    EXPECT_EQ(OptionsOf(ticket, name), std::vector<std::string>{c.option ? c.option : "ns0000:Old"}) << name;
  }
}

// Three cards of job 12 differ in what is stored: card 3 has all its values, card 4 only station
// 1, card 5 nothing.
TEST_F(CardSurfaceFeaturesTest, LaminatorValuesOfACardNeedItsStationOneValue) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  // Attach takes over the reference that the factory returns, without adding another.
  bag.Attach(xps::CreatePropertyBag());
  WriteLaminatorEscape(bag, 12, 3, LaminationSettings{2, 3, 1});
  // Written by its literal name, since the escape writer takes a complete record; job and card
  // appear as eight digits each, 12 as 00000012.
  SetInt32(bag, u"laminator_station1_00000012_00000004", 4);  // station 2 and debow missing

  // The presets of 7 show that the failed read for card 5 leaves the record alone.
  LaminationSettings s{7, 7, 7};
  EXPECT_FALSE(ReadLaminatorPageValues(bag, 12, 5, &s));
  EXPECT_EQ(s._station1Option, 7);
  EXPECT_EQ(s._station2Option, 7);
  EXPECT_TRUE(ReadLaminatorPageValues(bag, 12, 3, &s));
  EXPECT_EQ(s._station1Option, 2);
  EXPECT_EQ(s._station2Option, 3);
  EXPECT_EQ(s._debowCard, 1);
  // The record still holds 2, 3, 1 from card 3, so the zeros expected below show that missing
  // values overwrite old ones; the order of these two reads matters.
  EXPECT_TRUE(ReadLaminatorPageValues(bag, 12, 4, &s));
  EXPECT_EQ(s._station1Option, 4);
  EXPECT_EQ(s._station2Option, 0);
  EXPECT_EQ(s._debowCard, 0);
}

}  // namespace
