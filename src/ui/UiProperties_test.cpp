// The UI model over the private devmode part, and its rules for the class driver's items.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

#include "printdriver/FakeOemDriverUI.h"
#include "ui/UiProperties.h"

namespace {

using F = PrinterFlag;

// Engine type 1 makes this the retransfer printer. Together with 300 dpi colour it is the case
// that sets Retransfer300DpiColor and ColorMode in the table below.
CPrinterInfo RetransferWithLaminators() {
  CPrinterInfo p;
  p.PrintEngineType = 1;
  p.L1Laminate = 1;
  p.L2Laminate = 1;
  p.LaminatorImpresser = 1;
  p.Color300x300 = 1;
  return p;
}

// The one printer here with 600 dpi colour. The item rules test also clears Color600x600 on a
// copy, so that the two models it compares differ in resolution alone.
CPrinterInfo EnhancedDirectSixHoppers600() {
  CPrinterInfo p;
  p.PrintEngineType = 0;
  p.EnhancedDTCPrinter = 1;
  p.SixInputhopper = 1;
  p.Color600x600 = 1;
  p.ObscureBlackPanel = 1;
  return p;
}

// Serves both the pooled and the plain row of the table, so whatever differs between those rows
// comes from the pooled argument and not from the printer.
CPrinterInfo PlainDirect() {
  CPrinterInfo p;
  p.PrintEngineType = 0;
  p.Color300x300 = 1;
  return p;
}

// One printer and everything the model must derive from it. Both sets are complete: a flag or a
// conditional feature that is not named here is checked to be absent.
struct PrinterCase {
  const char* name;
  CPrinterInfo printer;
  bool pooled;
  std::set<F> flags;                  // the flags set, every other one clear
  std::set<std::string> conditional;  // the conditional features present
};

// Pooling alone adds the Pooled flag and three features to the plain printer:
// JobLaminatorImpressCard, JobImpressCard and JobImpressCount, although the printer itself reports
// neither a laminator nor an impresser.
std::vector<PrinterCase> Printers() {
  return {
      {"retransfer with laminators",
       RetransferWithLaminators(),
       false,
       {F::Laminator, F::SecondLaminator, F::LaminatorImpresser, F::Retransfer, F::Retransfer300DpiColor,
        F::CardEjectSide, F::ColorMode},
       {"JobLaminatorImpressCard", "DocumentCardEjectSide", "DocumentColorMode", "JobRibbonPanels"}},
      {"enhanced direct-to-card, six hoppers, 600 dpi",
       EnhancedDirectSixHoppers600(),
       false,
       {F::SixInputHopper, F::OneBitBlack, F::ObscureBlackPanel, F::CardEjectSide, F::DirectToCardColorMode, F::Dpi600},
       {"JobSplitRibbonPanels", "DocumentPrintBlack1BPP", "JobUseMultiHopperSlot", "DocumentObscureBlackPanel",
        "DocumentCardEjectSide", "DocumentColorModeDS"}},
      {"pooled queue",
       PlainDirect(),
       true,
       {F::Pooled, F::CardEjectSide},
       {"JobSplitRibbonPanels", "JobLaminatorImpressCard", "JobImpressCard", "JobImpressCount",
        "DocumentCardEjectSide"}},
      {"plain direct-to-card",
       PlainDirect(),
       false,
       {F::CardEjectSide},
       {"JobSplitRibbonPanels", "DocumentCardEjectSide"}},
  };
}

// The features whose presence depends on the printer. A layout feature missing from this set is
// expected in the table of every printer, so a new conditional feature has to be entered here too.
// JobUseThreeInputThreeOutputHopperSlot and JobEmbosserTopping occur in no row above, so only
// their absence is tested.
const std::set<std::string> kConditional = {"JobSplitRibbonPanels",
                                            "DocumentPrintBlack1BPP",
                                            "JobUseMultiHopperSlot",
                                            "JobUseThreeInputThreeOutputHopperSlot",
                                            "JobLaminatorImpressCard",
                                            "JobImpressCard",
                                            "JobImpressCount",
                                            "JobEmbosserTopping",
                                            "DocumentObscureBlackPanel",
                                            "DocumentCardEjectSide",
                                            "DocumentColorMode",
                                            "DocumentColorModeDS",
                                            "JobRibbonPanels"};

TEST(UiProperties, FlagsTableAndHandledListFollowThePrinter) {
  for (const auto& c : Printers()) {
    SCOPED_TRACE(c.name);
    std::array<BYTE, 88> part{};
    CUiProperties model(reinterpret_cast<POEM_DMEXTRAHEADER>(part.data()), c.printer, c.pooled);
    // Compares the flags numbered 1 to 16 in both directions, so a flag set by mistake fails as
    // surely as a missing one. The number is printed because the flags have no text form here.
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(model.Flag(static_cast<F>(i)), c.flags.count(static_cast<F>(i)) == 1) << i;
    // Every feature of the layout is either in the table (with its place) or handled.
    std::set<std::string> handled(model.HandledFeatures().begin(), model.HandledFeatures().end());
    for (const PrivateFeature& feature : PrivateFeatureLayout()) {
      // For the plain printer DocumentColorMode is conditional and not in the row's set, so
      // expected is false: it must be missing from the table and, by the check further down,
      // present in the handled list.
      const bool expected = !kConditional.count(feature.name) || c.conditional.count(feature.name);
      auto it = model.FeatureTable().find(feature.name);
      EXPECT_EQ(it != model.FeatureTable().end(), expected) << feature.name;
      if (expected && it != model.FeatureTable().end()) {
        EXPECT_EQ(it->second.offset, feature.offset);
        EXPECT_EQ(it->second.size, feature.width);
      }
      // A conditional feature is in exactly one place: in the table when the printer has it, in
      // the handled list when it does not.
      if (kConditional.count(feature.name)) {
        EXPECT_EQ(handled.count(feature.name) == 1, !expected) << feature.name;
      }
    }
    for (const char* always :
         {"Memory", "Resolution", "ColorMode", "Halftone", "JobPrintMode", "JobRetransferPassFront"})
      EXPECT_EQ(handled.count(always), 1u) << always;
    // The list has an order. This name stays last even when conditional features were added for
    // the printer.
    EXPECT_EQ(model.HandledFeatures().back(), "JobRetransferPassFront");
  }
}

TEST(UiProperties, DefaultsWriteHeaderAndDefaultsAndKeepNotSetBytes) {
  std::array<BYTE, 88> part;
  // A fill that is neither 0 nor 1 tells a default that was written from a byte that was left
  // alone.
  part.fill(0xAB);
  CUiProperties model(reinterpret_cast<POEM_DMEXTRAHEADER>(part.data()), EnhancedDirectSixHoppers600(), false);
  ASSERT_EQ(model.SetDefaults(), S_OK);
  const auto* header = reinterpret_cast<const OEM_DMEXTRAHEADER*>(part.data());
  EXPECT_EQ(header->dwSize, 88u);
  EXPECT_EQ(header->dwSignature, 0x74C22A0Du);
  EXPECT_EQ(header->dwVersion, 1u);
  EXPECT_EQ(part[61], 1);  // PageFrontTopcoatException
  // The header's three DWORDs take bytes 0 to 11, so 12 is the first byte behind it. Offsets 18
  // and 84 are zero because this printer has DocumentPrintBlack1BPP and DocumentColorModeDS.
  for (int offset : {12, 13, 14, 16, 17, 18, 24, 27, 40, 43, 60, 62, 63, 64, 66, 70, 76, 79, 81, 82, 84})
    EXPECT_EQ(part[offset], 0) << offset;
  // "not set" fields, fields of features the printer lacks, and free bytes keep the buffer's.
  for (int offset : {15, 19, 23, 44, 52, 55, 56, 65, 67, 68, 75, 80, 83, 85, 86, 87})
    EXPECT_EQ(part[offset], 0xAB) << offset;
}

TEST(UiProperties, RetransferPrinterLeavesItsAbsentFieldsButZeroesSixteenAndSeventeen) {
  std::array<BYTE, 88> part;
  // The mirror image of the direct-to-card case above: here 83 and 85 get defaults and 84 keeps
  // the fill, there 84 gets one and 83 and 85 keep theirs.
  part.fill(0xCD);
  CUiProperties model(reinterpret_cast<POEM_DMEXTRAHEADER>(part.data()), RetransferWithLaminators(), false);
  ASSERT_EQ(model.SetDefaults(), S_OK);
  EXPECT_EQ(part[16], 0);
  EXPECT_EQ(part[17], 0);
  EXPECT_EQ(part[18], 0xCD);  // DocumentPrintBlack1BPP: not this printer's
  EXPECT_EQ(part[83], 0);     // DocumentColorMode
  EXPECT_EQ(part[84], 0xCD);  // DocumentColorModeDS
  EXPECT_EQ(part[85], 0);     // JobRibbonPanels
}

TEST(UiProperties, ValuesGoInAndOutByNameWithTheirSizes) {
  std::array<BYTE, 88> part{};
  CUiProperties model(reinterpret_cast<POEM_DMEXTRAHEADER>(part.data()), PlainDirect(), false);
  // As a little-endian LONG, -3 is FD FF FF FF, so the first and last byte at 32 and 35 show both
  // the place and the full width of the write.
  const LONG red = -3;
  EXPECT_EQ(model.SetFeatureValue("JobColorAdjustmentRed", &red, 4), S_OK);
  EXPECT_EQ(part[32], 0xFD);
  EXPECT_EQ(part[35], 0xFF);
  LONG back = 0;
  EXPECT_EQ(model.GetFeatureValue("JobColorAdjustmentRed", &back, 4), S_OK);
  EXPECT_EQ(back, -3);
  // Only the low byte is replaced: 01 FF FF FF, which reads back as -255. A short write does not
  // clear the rest of the field.
  BYTE one = 1;
  EXPECT_EQ(model.SetFeatureValue("JobColorAdjustmentRed", &one, 1), S_OK);  // shorter fits
  // The expected results of reading and of writing with the same name and length. They differ
  // where the length is too short: reading wants the exact size, writing accepts up to the size.
  struct ErrorCase {
    const char* name;
    std::size_t length;
    HRESULT get, set;
  };
  const ErrorCase cases[] = {
      {"NoSuchFeature", 4, E_INVALIDARG, E_INVALIDARG},
      {"DocumentColorMode", 1, E_INVALIDARG, E_INVALIDARG},  // a retransfer printer's
      {"JobColorAdjustmentRed", 2, static_cast<HRESULT>(0x8007007A), S_OK},
      {"PageFlipFront", 4, static_cast<HRESULT>(0x8007007A), static_cast<HRESULT>(0x8007007A)},
  };
  for (const auto& c : cases) {
    // The nines show whether a refused read wrote to the caller's buffer anyway.
    BYTE buffer[4] = {9, 9, 9, 9};
    // Byte 12 is a guard set anew for each case, so a refused write that still reached the part
    // would show.
    part[12] = 7;
    EXPECT_EQ(model.GetFeatureValue(c.name, buffer, c.length), c.get) << c.name;
    if (FAILED(c.get)) {
      EXPECT_EQ(buffer[0], 9) << c.name;
    }
    EXPECT_EQ(model.SetFeatureValue(c.name, buffer, c.length), c.set) << c.name;
    EXPECT_EQ(part[12], 7) << c.name;
  }
  // Without a part each of these calls must answer E_PENDING and not follow the null pointer.
  CUiProperties noPart(nullptr, PlainDirect(), false);
  EXPECT_EQ(noPart.GetFeatureValue("JobColorAdjustmentRed", &back, 4), E_PENDING);
  EXPECT_EQ(noPart.SetFeatureValue("JobColorAdjustmentRed", &back, 4), E_PENDING);
  EXPECT_EQ(noPart.SetDefaults(), E_PENDING);
  EXPECT_EQ(noPart.WriteHeader(), E_PENDING);
  EXPECT_EQ(noPart.Validate(), E_PENDING);
}

TEST(UiProperties, CopyTakesOurBlocksAndGivesDefaultsForOthers) {
  std::array<BYTE, 88> source{}, target;
  CUiProperties from(reinterpret_cast<POEM_DMEXTRAHEADER>(source.data()), PlainDirect(), false);
  from.SetDefaults();
  const LONG brightness = 4;
  from.SetFeatureValue("JobColorAdjustmentBrightness", &brightness, 4);
  // Neither model has a table entry for this byte, so it can only arrive if the copy takes the
  // block as raw bytes and does not go feature by feature.
  source[84] = 0x55;  // a field this printer lacks: carried over unchanged
  target.fill(0xEE);
  CUiProperties to(reinterpret_cast<POEM_DMEXTRAHEADER>(target.data()), PlainDirect(), false);
  ASSERT_EQ(to.CopyFrom(&from), S_OK);
  EXPECT_EQ(target[24], 4);
  EXPECT_EQ(target[84], 0x55);
  // 76 is 88 less the 12 header bytes; the headers are left out of the comparison.
  EXPECT_EQ(std::memcmp(source.data() + 12, target.data() + 12, 76), 0);

  // With a foreign signature none of the source's values may come over, though the block is
  // otherwise the same as before.
  reinterpret_cast<POEM_DMEXTRAHEADER>(source.data())->dwSignature = 0x12345678;
  target.fill(0xEE);
  ASSERT_EQ(to.CopyFrom(&from), S_OK);
  EXPECT_EQ(target[24], 0);  // the default, not the other block's 4
  EXPECT_EQ(target[61], 1);
  EXPECT_EQ(target[84], 0xEE);  // not copied
  EXPECT_EQ(reinterpret_cast<POEM_DMEXTRAHEADER>(target.data())->dwSignature, 0x74C22A0Du);

  // A missing model and a model without a part are told apart, and the missing part is reported on
  // whichever side it is.
  EXPECT_EQ(to.CopyFrom(nullptr), E_POINTER);
  CUiProperties noPart(nullptr, PlainDirect(), false);
  EXPECT_EQ(to.CopyFrom(&noPart), E_PENDING);
  EXPECT_EQ(noPart.CopyFrom(&to), E_PENDING);
}

// The class driver's description lists each keyword before the keywords it begins.
std::vector<printdriver::FakeItem> DriverItems() {
  // DocumentColorModeDS starts on index 1, "NQ/HX", which gives the 600 dpi rule a selection to
  // move away from.
  return {
      {"PaperSize", {u"ISO ID-1 (85.60 x 53.98 mm)", u"ISO ID-1 Retransfer", u"Custom"}, 2},
      {"Resolution", {u"300", u"600"}, 0},
      {"DocumentColorMode", {u"Color", u"Mono"}, 0},
      {"DocumentColorModeDS", {u"YMCKO", u"NQ/HX", u"KO"}, 1},
      {"JobPrintMode", {u"Standard", u"Custom"}, 0},
      {"JobPrintModeCustomColorDpi", {u"300", u"600"}, 0},
      {"Halftone", {u"A"}, 0},
      {"Orientation", {u"Portrait", u"Landscape"}, 0},
  };
}

TEST(UiProperties, HideHandledFeaturesHidesTheListedItemsAndRulesNqHx) {
  printdriver::FakeOemDriverUI driver(DriverItems());
  std::array<BYTE, 88> part{};
  CUiProperties model(reinterpret_cast<POEM_DMEXTRAHEADER>(part.data()), EnhancedDirectSixHoppers600(), false);
  ASSERT_EQ(model.HideHandledFeatures(driver.Param()), S_OK);
  // This printer lacks DocumentColorMode but has DocumentColorModeDS. The first keyword begins the
  // second, yet only the item of the first may be hidden.
  for (const char* hidden :
       {"Resolution", "DocumentColorMode", "JobPrintMode", "JobPrintModeCustomColorDpi", "Halftone"})
    EXPECT_TRUE(driver.Item(hidden)->Flags & OPTIF_HIDE) << hidden;
  for (const char* shown : {"PaperSize", "Orientation", "DocumentColorModeDS"})
    EXPECT_FALSE(driver.Item(shown)->Flags & OPTIF_HIDE) << shown;
  // At 600 dpi option 1 is disabled, the selection moves from 1 to 0, and the item is marked as
  // changed.
  OPTITEM* ds = driver.Item("DocumentColorModeDS");
  EXPECT_TRUE(ds->pOptType->pOptParam[1].Flags & OPTPF_DISABLED);
  EXPECT_EQ(ds->Sel, 0);
  EXPECT_TRUE(ds->Flags & OPTIF_CHANGED);

  // At 300 dpi the option is enabled again and the selection stays; a model without a part
  // still applies the rules.
  printdriver::FakeOemDriverUI other(DriverItems());
  // Disabled beforehand, so the check below proves that the rule enables the option and does not
  // merely leave it as it was.
  other.Item("DocumentColorModeDS")->pOptType->pOptParam[1].Flags = OPTPF_DISABLED;
  CPrinterInfo printer300 = EnhancedDirectSixHoppers600();
  printer300.Color600x600 = 0;
  CUiProperties rulesOnly(nullptr, printer300, false);
  ASSERT_EQ(rulesOnly.HideHandledFeatures(other.Param()), S_OK);
  EXPECT_FALSE(other.Item("DocumentColorModeDS")->pOptType->pOptParam[1].Flags & OPTPF_DISABLED);
  EXPECT_EQ(other.Item("DocumentColorModeDS")->Sel, 1);
  EXPECT_TRUE(other.Item("Resolution")->Flags & OPTIF_HIDE);

  EXPECT_EQ(model.HideHandledFeatures(nullptr), E_POINTER);
  // A block without class driver items is pending here, whereas FindDriverOptItem calls the same
  // block an invalid argument.
  OEMCUIPPARAM empty{};
  EXPECT_EQ(model.HideHandledFeatures(&empty), E_PENDING);
}

TEST(FindDriverOptItem, FindsEachKeywordsItemInTheDescriptionsOrder) {
  printdriver::FakeOemDriverUI driver(DriverItems());
  // DocumentColorMode and JobPrintMode also match the start of a later keyword; they find their
  // own items because those come first.
  for (const auto& row : DriverItems()) {
    OPTITEM* item = nullptr;
    ASSERT_EQ(FindDriverOptItem(driver.Param(), row.keyword.c_str(), &item), S_OK) << row.keyword;
    EXPECT_EQ(item, driver.Item(row.keyword)) << row.keyword;
  }
  // An item whose keyword begins with the one asked for, placed first, is the one found.
  printdriver::FakeOemDriverUI reordered({{"JobPrintModeCustomColorDpi", {}, 0}, {"JobPrintMode", {}, 0}});
  OPTITEM* item = nullptr;
  ASSERT_EQ(FindDriverOptItem(reordered.Param(), "JobPrintMode", &item), S_OK);
  EXPECT_EQ(item, reordered.Item(std::size_t{0}));

  EXPECT_EQ(FindDriverOptItem(driver.Param(), "Memory", &item), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(FindDriverOptItem(nullptr, "Memory", &item), E_INVALIDARG);
  EXPECT_EQ(FindDriverOptItem(driver.Param(), nullptr, &item), E_INVALIDARG);
  EXPECT_EQ(FindDriverOptItem(driver.Param(), "Memory", nullptr), E_INVALIDARG);
  OEMCUIPPARAM empty{};
  EXPECT_EQ(FindDriverOptItem(&empty, "Memory", &item), E_INVALIDARG);
  // An item without user data or keyword is passed over.
  driver.Item(std::size_t{0})->UserData = 0;
  // The item is still in the list, but its keyword is reached through UserData, so clearing that
  // makes it impossible to find.
  EXPECT_EQ(FindDriverOptItem(driver.Param(), "PaperSize", &item), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

}  // namespace
