/*
 * Runs the feature handlers against XML ticket fixtures, mostly through tables of cases. Small
 * adapters give the different Read signatures one shape, a ticket and a LONG that carries the
 * preset in and the result out, so that one loop can check status and value together. The write
 * table reuses those adapters to read back what was written. The cases in each table load their
 * own ticket, so a write in one row cannot affect another. Further tests cover null arguments, the
 * option records' predicates, refused writes and a ticket that holds a feature twice.
 */
#include "filters/common/PrintTicketFeatureHandlers.h"

#include <functional>

#include "filters/common/FilterTicket_testhelper.h"

namespace {

using PrintTicketFeatureHandlersTest = FilterTicketTest;
using ReadFn = std::function<HRESULT(IXMLDOMDocument2*, LONG*)>;
using WriteFn = std::function<HRESULT(IXMLDOMDocument2*)>;

// One reader per member and selector, each taking the out value the test presets.
const ReadFn kSplit0 = [](IXMLDOMDocument2* t, LONG* v) { return SplitRibbonPanelsPrintTicketHandler(t).Read(0, v); };
// The engine number picks the feature name. JobTicket.xml gives 4 for engine 0 and 15 for engine
// 1, so reading the wrong feature would show up as a wrong index.
const ReadFn kSplit1 = [](IXMLDOMDocument2* t, LONG* v) { return SplitRibbonPanelsPrintTicketHandler(t).Read(1, v); };
const ReadFn kMultiHopper = [](IXMLDOMDocument2* t, LONG* v) { return HopperSlotPrintTicketHandler(t, false).Read(v); };
const ReadFn kThreeHopper = [](IXMLDOMDocument2* t, LONG* v) { return HopperSlotPrintTicketHandler(t, true).Read(v); };
// The temporary CComBSTR lives until the full expression ends, so the name stays valid during Read
// and is freed here afterwards. This handler only borrows the name, unlike the document option
// handler below.
const ReadFn kColorMode = [](IXMLDOMDocument2* t, LONG* v) {
  return ColorModePrintTicketHandler(t).Read(CComBSTR(u"DocumentColorMode"), v);
};
// The name also selects the option table: index 4 means "LegacyPV410LUTWorkFlow" for
// DocumentColorMode but "CustomWorkFlow" for this one.
const ReadFn kColorModeDS = [](IXMLDOMDocument2* t, LONG* v) {
  return ColorModePrintTicketHandler(t).Read(CComBSTR(u"DocumentColorModeDS"), v);
};
const ReadFn kImpress = [](IXMLDOMDocument2* t, LONG* v) {
  return ImpressCardPrintTicketHandler(t).Read(CComBSTR(u"JobImpressCard"), v);
};
// The handler fills a plain LONG, so the record's own index field is passed as the out argument
// and the record needs no handler of its own.
const ReadFn kLaminatorImpress = [](IXMLDOMDocument2* t, LONG* v) {
  LaminatorImpressCardOption option;
  option._index = *v;
  const HRESULT hr = ImpressCardPrintTicketHandler(t).Read(CComBSTR(u"JobLaminatorImpressCard"), &option._index);
  *v = option._index;
  return hr;
};
// The preset must go into the record first, because Read leaves the index alone for an unlisted
// option and then judges what it finds: a preset of 1 ends in S_OK, a preset of 7 in E_FAIL. A
// fresh record's 0 would hide that.
const ReadFn kEmbosser = [](IXMLDOMDocument2* t, LONG* v) {
  EmbosserToppingOption option;
  option._index = *v;
  const HRESULT hr = EmbosserToppingPrintTicketHandler(t).Read(&option);
  *v = option._index;
  return hr;
};
// The preset goes into the side being read and 77 marks the other one. Since Read yields 0 or 1
// for a side, a write to the wrong side could not pass for 77.
const ReadFn kPassFront = [](IXMLDOMDocument2* t, LONG* v) {
  RetransferPassSettings settings{*v, 77};
  const HRESULT hr = RetransferPassPrintTicketHandler(t).Read(true, &settings);
  EXPECT_EQ(settings.back, 77);  // the other side is not touched
  *v = settings.front;
  return hr;
};
// Mirror of the front reader: the initialisers follow the member order front, back, so here the
// marker comes first.
const ReadFn kPassBack = [](IXMLDOMDocument2* t, LONG* v) {
  RetransferPassSettings settings{77, *v};
  const HRESULT hr = RetransferPassPrintTicketHandler(t).Read(false, &settings);
  EXPECT_EQ(settings.front, 77);
  *v = settings.back;
  return hr;
};
// The record starts from the preset rather than its default 0. Otherwise the rows expecting 0
// after a failure could not tell Read's reset from an untouched record.
const ReadFn kEncodeOnly = [](IXMLDOMDocument2* t, LONG* v) {
  EncodeOnlyOption option;
  option._index = *v;
  const HRESULT hr = EncodeOnlyPrintTicketHandler(t).Read(&option);
  *v = option._index;
  return hr;
};
const ReadFn kObscure = [](IXMLDOMDocument2* t, LONG* v) {
  ObscureBlackPanelOption option;
  option._index = *v;
  const HRESULT hr = ObscureBlackPanelPrintTicketHandler(t).Read(&option);
  *v = option._index;
  return hr;
};
const ReadFn kEject = [](IXMLDOMDocument2* t, LONG* v) { return CardEjectSidePrintTicketHandler(t).Read(v); };
// Detach gives up ownership of the string because this handler frees the name itself. Passing the
// CComBSTR without it would free the same string twice.
const ReadFn kBlack1Bpp = [](IXMLDOMDocument2* t, LONG* v) {
  return DocumentOptionPrintTicketHandler(t).Read(CComBSTR(u"DocumentPrintBlack1BPP").Detach(), v);
};
const ReadFn kBlackMono = [](IXMLDOMDocument2* t, LONG* v) {
  return DocumentOptionPrintTicketHandler(t).Read(CComBSTR(u"DocumentPrintBlackImagePixelsUsingMonochrome").Detach(),
                                                  v);
};
const ReadFn kTopcoatTextOnly = [](IXMLDOMDocument2* t, LONG* v) {
  return DocumentOptionPrintTicketHandler(t).Read(CComBSTR(u"PageApplyTopcoatToTextAndGraphicsOnly").Detach(), v);
};
const ReadFn kRewrite = [](IXMLDOMDocument2* t, LONG* v) { return RewriteCardPrintTicketHandler(t).Read(v); };
// The count is ULONG in the handler and LONG in the tables, so it is converted both ways. It is
// copied back on failure too, which lets the table check that a missing parameter leaves 99 in
// place.
const ReadFn kCopies = [](IXMLDOMDocument2* t, LONG* v) {
  ULONG copies = static_cast<ULONG>(*v);
  const HRESULT hr = CopiesPrintTicketHandler(t).Read(&copies);
  *v = static_cast<LONG>(copies);
  return hr;
};
// This Read reports S_OK even when the feature is missing or the lookup fails, so only the preset
// tells a found option from a kept one. The rows for it therefore choose presets of 0, 1 or 5
// instead of 99.
const ReadFn kOrientation = [](IXMLDOMDocument2* t, LONG* v) { return PageOrientationPTHandler(t).Read(v); };
const ReadFn kFlipFront = [](IXMLDOMDocument2* t, LONG* v) { return PageFlipFrontPrintTicketHandler(t).Read(v); };
const ReadFn kFlipBack = [](IXMLDOMDocument2* t, LONG* v) { return PageFlipBackPrintTicketHandler(t).Read(v); };

// The preset 99 lies outside every option table, so the final value tells three outcomes apart:
// still 99 means Read left it alone, 0 after a failure means it was reset first, and anything else
// was read. For example, a missing feature leaves 99 for the split panels but 0 for the colour
// mode.
TEST_F(PrintTicketFeatureHandlersTest, ReadsEachMembersOptionAndFailures) {
  const struct {
    const char* what;
    const char* fixture;
    // Refers to one of the readers above, which live as long as the program, so the rows do not
    // copy the function objects.
    const ReadFn& read;
    LONG preset;
    HRESULT hr;
    // Expected out value after the call. It is checked for failing reads as well, since whether
    // the value survives a failure differs between handlers.
    LONG value;
  } cases[] = {
      // Options read.
      {"split, engine 0", "JobTicket.xml", kSplit0, 99, S_OK, 4},
      {"split, engine 1 reads JobRibbonPanels", "JobTicket.xml", kSplit1, 99, S_OK, 15},
      {"multi hopper", "JobTicket.xml", kMultiHopper, 99, S_OK, 2},
      {"three-input hopper", "JobTicket.xml", kThreeHopper, 99, S_OK, 0},
      {"impress card", "JobTicket.xml", kImpress, 99, S_OK, 2},
      {"laminator impress card", "JobTicket.xml", kLaminatorImpress, 99, S_OK, 1},
      {"embosser topping", "JobTicket.xml", kEmbosser, 99, S_OK, 1},
      {"retransfer front ON", "JobTicket.xml", kPassFront, 99, S_OK, 1},
      {"retransfer back on", "JobTicket.xml", kPassBack, 99, S_OK, 0},
      {"rewrite card", "JobTicket.xml", kRewrite, 99, S_OK, 1},
      {"rewrite card OFF", "JobTicketOwnPrefixes.xml", kRewrite, 99, S_OK, 0},
      {"split, engine 0", "JobTicketOwnPrefixes.xml", kSplit0, 99, S_OK, 0},
      {"split, engine 1 without JobRibbonPanels", "JobTicketOwnPrefixes.xml", kSplit1, 99, kNotFound, 99},
      {"three-input hopper", "JobTicketOwnPrefixes.xml", kThreeHopper, 99, S_OK, 6},
      {"multi hopper missing", "JobTicketOwnPrefixes.xml", kMultiHopper, 99, kNotFound, 99},
      {"embosser topping (scored)", "JobTicketOwnPrefixes.xml", kEmbosser, 99, S_OK, 0},
      {"impress card", "JobTicketOwnPrefixes.xml", kImpress, 99, S_OK, 0},
      {"retransfer back ON", "JobTicketOwnPrefixes.xml", kPassBack, 99, S_OK, 1},
      {"retransfer front missing", "JobTicketOwnPrefixes.xml", kPassFront, 99, kNotFound, 99},
      {"page orientation", "JobTicketOwnPrefixes.xml", kOrientation, 1, S_OK, 0},
      {"copies", "JobTicket.xml", kCopies, 99, S_OK, 2},
      {"copies, own prefixes, digits then letters", "JobTicketOwnPrefixes.xml", kCopies, 99, S_OK, 12},
      {"copies missing", "EmptyTicket.xml", kCopies, 99, kNotFound, 99},
      {"obscure black panel", "DocumentTicket.xml", kObscure, 99, S_OK, 2},
      {"card eject side (scored)", "DocumentTicket.xml", kEject, 99, S_OK, 2},
      {"colour mode, other table's text", "DocumentTicket.xml", kColorMode, 99, S_OK, 0},
      {"colour mode DS, other table's text", "DocumentTicket.xml", kColorModeDS, 99, S_OK, 0},
      {"document option ON", "DocumentTicket.xml", kBlack1Bpp, 99, S_OK, 1},
      {"page orientation", "PageTicket.xml", kOrientation, 0, S_OK, 1},
      {"page flip front", "PageTicket.xml", kFlipFront, 99, S_OK, 1},
      {"document option on a page", "PageTicket.xml", kTopcoatTextOnly, 99, S_OK, 0},
      // A missing feature.
      {"split", "EmptyTicket.xml", kSplit0, 99, kNotFound, 99},
      {"hopper", "EmptyTicket.xml", kMultiHopper, 99, kNotFound, 99},
      {"colour mode", "EmptyTicket.xml", kColorMode, 99, kNotFound, 0},
      {"impress card", "EmptyTicket.xml", kImpress, 99, kNotFound, 0},
      {"embosser topping", "EmptyTicket.xml", kEmbosser, 99, kNotFound, 99},
      {"retransfer front", "EmptyTicket.xml", kPassFront, 99, kNotFound, 99},
      {"encode only", "EmptyTicket.xml", kEncodeOnly, 99, kNotFound, 0},
      {"obscure black panel", "EmptyTicket.xml", kObscure, 99, kNotFound, 0},
      {"card eject side", "EmptyTicket.xml", kEject, 99, kNotFound, 0},
      {"document option", "EmptyTicket.xml", kBlack1Bpp, 99, kNotFound, 0},
      {"rewrite card", "EmptyTicket.xml", kRewrite, 99, kNotFound, 0},
      {"page orientation keeps the preset", "EmptyTicket.xml", kOrientation, 1, S_OK, 1},
      {"page orientation, preset out of range", "EmptyTicket.xml", kOrientation, 5, E_FAIL, 5},
      {"page flip back", "EmptyTicket.xml", kFlipBack, 99, kNotFound, 99},
      // An option not in the table.
      {"split, wrong case", "UnlistedTicket.xml", kSplit0, 99, kNotFound, 99},
      {"hopper", "UnlistedTicket.xml", kMultiHopper, 99, E_INVALIDARG, 99},
      {"impress card", "UnlistedTicket.xml", kImpress, 99, S_OK, 0},
      {"colour mode", "UnlistedTicket.xml", kColorMode, 99, S_OK, 0},
      {"embosser topping keeps 1", "UnlistedTicket.xml", kEmbosser, 1, S_OK, 1},
      {"embosser topping keeps 7", "UnlistedTicket.xml", kEmbosser, 7, E_FAIL, 7},
      {"retransfer front", "UnlistedTicket.xml", kPassFront, 99, S_OK, 0},
      {"rewrite card, wrong case", "UnlistedTicket.xml", kRewrite, 99, E_INVALIDARG, 0},
      {"encode only", "UnlistedTicket.xml", kEncodeOnly, 99, E_INVALIDARG, 0},
      {"encode only, wrong case", "DocumentTicket.xml", kEncodeOnly, 99, E_INVALIDARG, 0},
      {"obscure black panel, wrong case", "UnlistedTicket.xml", kObscure, 99, E_INVALIDARG, 0},
      {"card eject side", "UnlistedTicket.xml", kEject, 99, E_INVALIDARG, 0},
      {"document option", "DocumentTicket.xml", kBlackMono, 99, E_INVALIDARG, 0},
      {"page orientation", "UnlistedTicket.xml", kOrientation, 0, S_OK, 0},
      {"page flip front, wrong case", "UnlistedTicket.xml", kFlipFront, 99, E_INVALIDARG, 99},
      {"page flip back", "PageTicket.xml", kFlipBack, 99, E_INVALIDARG, 99},
      // Another lookup failure: a ticket that cannot be queried.
      {"split", "DefaultNamespaceTicket.xml", kSplit0, 99, E_FAIL, 99},
      {"colour mode", "DefaultNamespaceTicket.xml", kColorMode, 99, E_FAIL, 0},
      {"embosser topping", "DefaultNamespaceTicket.xml", kEmbosser, 99, E_FAIL, 99},
      {"retransfer back", "DefaultNamespaceTicket.xml", kPassBack, 99, E_FAIL, 99},
      {"encode only", "DefaultNamespaceTicket.xml", kEncodeOnly, 99, E_FAIL, 0},
      {"page flip front", "DefaultNamespaceTicket.xml", kFlipFront, 99, E_FAIL, 99},
      {"page orientation", "DefaultNamespaceTicket.xml", kOrientation, 0, S_OK, 0},
  };
  // EXPECT is used instead of ASSERT so that one failing row does not stop the rest. The fixture
  // name is part of the message because some labels, such as "split, engine 0", occur more than
  // once.
  for (const auto& c : cases) {
    CComPtr<IXMLDOMDocument2> ticket = LoadTicket(c.fixture);
    LONG value = c.preset;
    EXPECT_EQ(c.read(ticket, &value), c.hr) << c.what << " in " << c.fixture;
    EXPECT_EQ(value, c.value) << c.what << " in " << c.fixture;
  }
}

// The null check has to come back as a status, not a crash, for handlers that take a plain index
// and for those that take a record.
TEST_F(PrintTicketFeatureHandlersTest, NullOutArguments) {
  CComPtr<IXMLDOMDocument2> ticket = LoadTicket("JobTicket.xml");
  EXPECT_EQ(SplitRibbonPanelsPrintTicketHandler(ticket).Read(0, nullptr), E_POINTER);
  EXPECT_EQ(HopperSlotPrintTicketHandler(ticket, false).Read(nullptr), E_POINTER);
  EXPECT_EQ(ColorModePrintTicketHandler(ticket).Read(CComBSTR(u"DocumentColorMode"), nullptr), E_POINTER);
  EXPECT_EQ(EmbosserToppingPrintTicketHandler(ticket).Read(nullptr), E_POINTER);
  EXPECT_EQ(RetransferPassPrintTicketHandler(ticket).Read(true, nullptr), E_POINTER);
  EXPECT_EQ(EncodeOnlyPrintTicketHandler(ticket).Read(nullptr), E_POINTER);
  EXPECT_EQ(RewriteCardPrintTicketHandler(ticket).Read(nullptr), E_POINTER);
  // The exception: a null orientation gives the same E_FAIL as an orientation that ends outside 0
  // and 1, so callers cannot tell the two apart by the result.
  EXPECT_EQ(PageOrientationPTHandler(ticket).Read(nullptr), E_FAIL);
}

TEST_F(PrintTicketFeatureHandlersTest, OptionRecordsAnswerTheirQuestions) {
  EncodeOnlyOption encode;
  ObscureBlackPanelOption obscure;
  EmbosserToppingOption topping;
  LaminatorImpressCardOption impress;
  // Rows are index values 0 to 3 and columns are the nine questions. Row 2, for instance, is true
  // only in the two columns that ask the encode-only and black-panel records for the front.
  const bool expected[4][9] = {
      // all front back | off both front back | on | front
      {false, false, false, true, false, false, false, true, false},
      {true, false, false, false, true, false, false, false, true},
      {false, true, false, false, false, true, false, false, false},
      {false, false, true, false, false, false, true, false, false},
  };
  for (LONG i = 0; i < 4; ++i) {
    // All four records get the same index, even where it exceeds the record's own options. Topping
    // has just 0 and 1, so 2 and 3 check that IsOn stays false beyond its table.
    encode._index = obscure._index = topping._index = impress._index = i;
    // The order must match the columns of the expected table, as the two are compared by position.
    // The question number in a failure message is this position, so question 5 is the black-panel
    // record's IsFront.
    const bool answers[9] = {encode.IsAll(),    encode.IsFront(), encode.IsBack(), obscure.IsOff(),  obscure.IsBoth(),
                             obscure.IsFront(), obscure.IsBack(), topping.IsOn(),  impress.IsFront()};
    for (int q = 0; q < 9; ++q) EXPECT_EQ(answers[q], expected[i][q]) << "index " << i << " question " << q;
  }
}

// Covers tickets that already hold the feature and tickets without it. In both cases exactly one
// feature with one option must remain, placed last under the root.
TEST_F(PrintTicketFeatureHandlersTest, WriteLeavesOneFeatureAsTheRootsLastChild) {
  const struct {
    const char* fixture;
    WriteFn write;
    // Full name as written, with the private prefix. The readers take the bare name, so a row
    // exercises both forms.
    const char16_t* feature;
    const char16_t* option;
    const ReadFn& read;
    // Index the reader returns after the write. It can differ from the index written: the
    // retransfer rows write 3 and 1 but read 0, because that Read recognises nothing but "ON".
    LONG value;
  } cases[] = {
      {"JobTicket.xml", [](IXMLDOMDocument2* t) { return HopperSlotPrintTicketHandler(t, false).Write(3); },
       u"ns0000:JobUseMultiHopperSlot", u"ns0000:Hopper3", kMultiHopper, 3},
      {"EmptyTicket.xml", [](IXMLDOMDocument2* t) { return HopperSlotPrintTicketHandler(t, true).Write(6); },
       u"ns0000:JobUseThreeInputThreeOutputHopperSlot", u"ns0000:Hopper6", kThreeHopper, 6},
      {"JobTicketOwnPrefixes.xml", [](IXMLDOMDocument2* t) { return HopperSlotPrintTicketHandler(t, true).Write(2); },
       u"ns0000:JobUseThreeInputThreeOutputHopperSlot", u"ns0000:Hopper2", kThreeHopper, 2},
      {"DocumentTicket.xml",
       [](IXMLDOMDocument2* t) { return ColorModePrintTicketHandler(t).Write(CComBSTR(u"DocumentColorMode"), 5); },
       u"ns0000:DocumentColorMode", u"ns0000:AdobeRGBWorkFlow", kColorMode, 5},
      {"DocumentTicket.xml",
       [](IXMLDOMDocument2* t) { return ColorModePrintTicketHandler(t).Write(CComBSTR(u"DocumentColorModeDS"), 4); },
       u"ns0000:DocumentColorModeDS", u"ns0000:CustomWorkFlow", kColorModeDS, 4},
      {"JobTicket.xml",
       [](IXMLDOMDocument2* t) {
         return ImpressCardPrintTicketHandler(t).Write(CComBSTR(u"JobLaminatorImpressCard"), 2);
       },
       u"ns0000:JobLaminatorImpressCard", u"ns0000:Back", kLaminatorImpress, 2},
      {"JobTicket.xml",
       [](IXMLDOMDocument2* t) {
         // A default record has index 0, which is "On". The fixture starts with "Off" (index 1),
         // so the row proves that the option really changes.
         EmbosserToppingOption on;
         return EmbosserToppingPrintTicketHandler(t).Write(&on);
       },
       u"ns0000:JobEmbosserTopping", u"ns0000:On", kEmbosser, 0},
      {"JobTicket.xml",
       [](IXMLDOMDocument2* t) {
         // Only the front value counts when the first argument of Write is true: 3 selects
         // "ThirdPass", whereas using the back value 0 would write "No".
         const RetransferPassSettings passes{3, 0};
         return RetransferPassPrintTicketHandler(t).Write(true, &passes);
       },
       u"ns0000:JobRetransferPassFront", u"ns0000:ThirdPass", kPassFront, 0},
      {"EmptyTicket.xml",
       [](IXMLDOMDocument2* t) {
         // Here the back value 1 selects "Firstpass". The front value 3 is a decoy that would
         // produce "ThirdPass" if the sides were mixed up.
         const RetransferPassSettings passes{3, 1};
         return RetransferPassPrintTicketHandler(t).Write(false, &passes);
       },
       u"ns0000:JobRetransferPassBack", u"ns0000:Firstpass", kPassBack, 0},
      {"DocumentTicket.xml",
       [](IXMLDOMDocument2* t) {
         EncodeOnlyOption back;
         back._index = 3;
         return EncodeOnlyPrintTicketHandler(t).Write(&back);
       },
       u"ns0000:DocumentEncodeOnly", u"ns0000:Back", kEncodeOnly, 3},
      {"DocumentTicket.xml",
       [](IXMLDOMDocument2* t) {
         // Index 1 is "Both", while the fixture holds index 2, "Front", so the old option must be
         // gone afterwards.
         ObscureBlackPanelOption both;
         both._index = 1;
         return ObscureBlackPanelPrintTicketHandler(t).Write(&both);
       },
       u"ns0000:DocumentObscureBlackPanel", u"ns0000:Both", kObscure, 1},
      {"DocumentTicket.xml", [](IXMLDOMDocument2* t) { return CardEjectSidePrintTicketHandler(t).Write(0); },
       u"ns0000:DocumentCardEjectSide", u"ns0000:Default", kEject, 0},
      {"DocumentTicket.xml",
       [](IXMLDOMDocument2* t) {
         // Write takes the name over just as Read does, so it gets a detached string made inside
         // the lambda, a new one for each call.
         return DocumentOptionPrintTicketHandler(t).Write(CComBSTR(u"DocumentPrintBlack1BPP").Detach(), 0);
       },
       u"ns0000:DocumentPrintBlack1BPP", u"ns0000:OFF", kBlack1Bpp, 0},
      {"PageTicket.xml", [](IXMLDOMDocument2* t) { return PageFlipFrontPrintTicketHandler(t).Write(0); },
       u"ns0000:PageFlipFront", u"ns0000:None", kFlipFront, 0},
      {"PageTicket.xml", [](IXMLDOMDocument2* t) { return PageFlipBackPrintTicketHandler(t).Write(1); },
       u"ns0000:PageFlipBack", u"ns0000:Flipped", kFlipBack, 1},
  };
  for (const auto& c : cases) {
    const std::u16string feature(c.feature);
    // Narrowing character by character loses nothing because the feature names are plain ASCII.
    // The trace adds the name to any failure in this pass of the loop.
    SCOPED_TRACE(std::string(feature.begin(), feature.end()));
    CComPtr<IXMLDOMDocument2> ticket = LoadTicket(c.fixture);
    // ASSERT leaves the whole test on failure, so later rows do not run. The checks below would
    // mean little without a successful write.
    ASSERT_EQ(c.write(ticket), S_OK);
    // Comparing the whole list catches a leftover old feature as well as a wrong option, since
    // either would add or change an entry.
    EXPECT_EQ(OptionsOf(ticket, feature), std::vector<std::u16string>{c.option});
    EXPECT_EQ(LastFeatureName(ticket), feature);
    LONG value = 99;
    // Reading through the handler shows that the written feature can be found again by its bare
    // name, which the raw text checks above do not prove.
    EXPECT_EQ(c.read(ticket, &value), S_OK);
    EXPECT_EQ(value, c.value);
  }
}

// The indexes are mostly one past the last option, plus -1 for some handlers, because the index is
// a signed LONG and needs a check at both ends.
TEST_F(PrintTicketFeatureHandlersTest, OutOfRangeWritesLeaveTheTicketAsItWas) {
  const struct {
    const char* what;
    WriteFn write;
  } cases[] = {
      {"hopper 7", [](IXMLDOMDocument2* t) { return HopperSlotPrintTicketHandler(t, false).Write(7); }},
      {"hopper -1", [](IXMLDOMDocument2* t) { return HopperSlotPrintTicketHandler(t, true).Write(-1); }},
      {"colour mode 6 (empty slot)",
       [](IXMLDOMDocument2* t) { return ColorModePrintTicketHandler(t).Write(CComBSTR(u"DocumentColorMode"), 6); }},
      {"colour mode DS 5",
       [](IXMLDOMDocument2* t) { return ColorModePrintTicketHandler(t).Write(CComBSTR(u"DocumentColorModeDS"), 5); }},
      {"impress card 3",
       [](IXMLDOMDocument2* t) { return ImpressCardPrintTicketHandler(t).Write(CComBSTR(u"JobImpressCard"), 3); }},
      {"embosser topping 2",
       [](IXMLDOMDocument2* t) {
         EmbosserToppingOption option;
         option._index = 2;
         return EmbosserToppingPrintTicketHandler(t).Write(&option);
       }},
      {"retransfer pass 4",
       [](IXMLDOMDocument2* t) {
         // The front value 0 is a valid index and the back value 4 is not. Writing the back must
         // fail, which shows that the range check looks at the side being written.
         const RetransferPassSettings passes{0, 4};
         return RetransferPassPrintTicketHandler(t).Write(false, &passes);
       }},
      {"encode only 4",
       [](IXMLDOMDocument2* t) {
         EncodeOnlyOption option;
         option._index = 4;
         return EncodeOnlyPrintTicketHandler(t).Write(&option);
       }},
      {"obscure black panel -1",
       [](IXMLDOMDocument2* t) {
         ObscureBlackPanelOption option;
         option._index = -1;
         return ObscureBlackPanelPrintTicketHandler(t).Write(&option);
       }},
      {"card eject side 3", [](IXMLDOMDocument2* t) { return CardEjectSidePrintTicketHandler(t).Write(3); }},
      {"document option 2",
       [](IXMLDOMDocument2* t) {
         // The handler frees the name on this refused write too, so the caller must not free it
         // after an E_INVALIDARG.
         return DocumentOptionPrintTicketHandler(t).Write(CComBSTR(u"DocumentPrintBlack1BPP").Detach(), 2);
       }},
      {"page flip front 2", [](IXMLDOMDocument2* t) { return PageFlipFrontPrintTicketHandler(t).Write(2); }},
      {"page flip back -1", [](IXMLDOMDocument2* t) { return PageFlipBackPrintTicketHandler(t).Write(-1); }},
  };
  for (const auto& c : cases) {
    CComPtr<IXMLDOMDocument2> ticket = LoadTicket("JobTicket.xml");
    // Taken before the write so that the entire document can be compared. This also catches a
    // write that removes the old feature first and only then finds the index out of range.
    const std::u16string before = DocumentXml(ticket);
    EXPECT_EQ(c.write(ticket), E_INVALIDARG) << c.what;
    EXPECT_EQ(DocumentXml(ticket), before) << c.what;
  }
  CComPtr<IXMLDOMDocument2> ticket = LoadTicket("JobTicket.xml");
  // A null record is reported as E_POINTER, distinct from the E_INVALIDARG for a record whose
  // index is out of range.
  EXPECT_EQ(EmbosserToppingPrintTicketHandler(ticket).Write(nullptr), E_POINTER);
  EXPECT_EQ(RetransferPassPrintTicketHandler(ticket).Write(true, nullptr), E_POINTER);
}

// Builds a ticket with a duplicate feature by cloning the existing one. Write must remove every
// old occurrence and not just the first match, or a stale option would stay beside the new one.
TEST_F(PrintTicketFeatureHandlersTest, WritingAFeatureTheTicketHoldsTwiceLeavesOne) {
  CComPtr<IXMLDOMDocument2> ticket = LoadTicket("JobTicket.xml");
  HopperSlotPrintTicketHandler handler(ticket, false);
  CComPtr<IXMLDOMNode> feature, copy, root, appended;
  // MSXML resolves psf: through the document's SelectionNamespaces property, which must be set by
  // now. The ns0000: inside the quotes is compared as plain text. A query without a match returns
  // S_FALSE, so asserting S_OK also guards the use of the node below.
  ASSERT_EQ(ticket->selectSingleNode(CComBSTR(u"//psf:Feature[@name='ns0000:JobUseMultiHopperSlot']"), &feature), S_OK);
  // VARIANT_TRUE clones the children too. A shallow copy would have no option, and the count of
  // two below would not be reached.
  feature->cloneNode(VARIANT_TRUE, &copy);
  feature->get_parentNode(&root);
  root->appendChild(copy, &appended);
  // Confirms the setup: one option from each of the two features. Without it the test could pass
  // on a ticket that never held a duplicate.
  ASSERT_EQ(OptionsOf(ticket, u"ns0000:JobUseMultiHopperSlot").size(), 2u);
  // The table starts with "HopperException" at 0, so index 5 is "Hopper5". The handler was built
  // before the copy was added, so Write has to work on the document as it is now.
  EXPECT_EQ(handler.Write(5), S_OK);
  EXPECT_EQ(OptionsOf(ticket, u"ns0000:JobUseMultiHopperSlot"), std::vector<std::u16string>{u"ns0000:Hopper5"});
}

}  // namespace
