// The tickets the class driver makes from the driver description (src/filters/vlq07drv.gpd) are
// what the feature handlers read: each option of each feature, at its position in the
// description, reads back as the handler's option of that position.
#include <gtest/gtest.h>

#include <functional>

#include "filters/common/FilterTicket_testhelper.h"
#include "filters/common/LaminationPrintTicketHandler.h"
#include "filters/common/PrintTicketFeatureHandlers.h"
#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "printdriver/ClassTickets.h"

namespace {

// Holds the parsed driver description that the tests share code for; gtest builds a new fixture
// per test, so it is parsed anew for each.
class ClassDriverTicket : public FilterTicketTest {
 protected:
  void SetUp() override {
    FilterTicketTest::SetUp();
    std::string error;
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a
    // description that was not parsed.
    ASSERT_EQ(printdriver::ParseDriverDescription(printdriver::test::DescriptionWithPlugin("vlq07NoPlugin.dll"),
                                                  "vlq07drv.gpd", description, error),
              ERROR_SUCCESS)
        << error;
  }
  // The default devmode with one selection changed, as a job ticket in a DOM document.
  CComPtr<IXMLDOMDocument2> TicketWith(const char* keyword, LONG selection) {
    // The host keeps company with the description in both steps below, the default devmode and the
    // ticket, so both are made under the same conditions.
    printdriver::PluginHost plugin(u"", &description);
    std::vector<BYTE> devmode = printdriver::DefaultDevMode(description, plugin);
    // A null keyword leaves the default devmode unchanged. Otherwise the selection is the option's
    // position within the feature, counted from 0.
    if (keyword) printdriver::SetSelection(description, devmode, description.IndexOf(keyword), selection);
    std::string ticket, error;
    // ASSERT macros return without a value and cannot be used in a function that returns a
    // document, so a failure here is recorded and the helper goes on.
    EXPECT_EQ(printdriver::DevModeToTicket(description, plugin, devmode.data(), devmode.size(),
                                           printdriver::TicketScope::kJob, ticket, error),
              S_OK)
        << error;
    CComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML answers S_FALSE for text that does not parse, so comparing with S_OK also catches a
    // malformed ticket.
    EXPECT_EQ(document->loadXML(CComBSTR(win32::Utf8ToUtf16(ticket).c_str()), &loaded), S_OK);
    return document;
  }

  printdriver::DriverDescription description;
};

using Reader = std::function<HRESULT(IXMLDOMDocument2*, LONG*)>;

// For each row, every option is selected in turn, made into a ticket and read back, and the
// position must survive the round trip. Reordering the options in the description or in a
// handler's table alone breaks this. One handler class can serve two rows, with an argument
// choosing the feature, as 0 and 1 do for the ribbon panels.
TEST_F(ClassDriverTicket, EveryOptionOfTheDescriptionReadsAsTheHandlersOptionOfItsPosition) {
  const struct {
    const char* keyword;
    Reader read;
  } cases[] = {
      {"JobSplitRibbonPanels",
       [](IXMLDOMDocument2* t, LONG* i) { return SplitRibbonPanelsPrintTicketHandler(t).Read(0, i); }},
      {"JobRibbonPanels",
       [](IXMLDOMDocument2* t, LONG* i) { return SplitRibbonPanelsPrintTicketHandler(t).Read(1, i); }},
      {"JobUseMultiHopperSlot",
       [](IXMLDOMDocument2* t, LONG* i) { return HopperSlotPrintTicketHandler(t, false).Read(i); }},
      {"JobUseThreeInputThreeOutputHopperSlot",
       [](IXMLDOMDocument2* t, LONG* i) { return HopperSlotPrintTicketHandler(t, true).Read(i); }},
      {"DocumentColorMode",
       [](IXMLDOMDocument2* t, LONG* i) {
         return ColorModePrintTicketHandler(t).Read(CComBSTR(u"DocumentColorMode"), i);
       }},
      {"DocumentColorModeDS",
       [](IXMLDOMDocument2* t, LONG* i) {
         return ColorModePrintTicketHandler(t).Read(CComBSTR(u"DocumentColorModeDS"), i);
       }},
      {"JobImpressCard", [](IXMLDOMDocument2* t,
                            LONG* i) { return ImpressCardPrintTicketHandler(t).Read(CComBSTR(u"JobImpressCard"), i); }},
      {"JobLaminatorImpressCard",
       [](IXMLDOMDocument2* t, LONG* i) {
         return ImpressCardPrintTicketHandler(t).Read(CComBSTR(u"JobLaminatorImpressCard"), i);
       }},
      {"JobEmbosserTopping",
       [](IXMLDOMDocument2* t, LONG* i) {
         EmbosserToppingOption o;
         // This handler fills an option record instead of a plain number, so the result is kept
         // while the position is copied out of it.
         const HRESULT hr = EmbosserToppingPrintTicketHandler(t).Read(&o);
         *i = o._index;
         return hr;
       }},
      {"DocumentEncodeOnly",
       [](IXMLDOMDocument2* t, LONG* i) {
         EncodeOnlyOption o;
         const HRESULT hr = EncodeOnlyPrintTicketHandler(t).Read(&o);
         *i = o._index;
         return hr;
       }},
      {"DocumentObscureBlackPanel",
       [](IXMLDOMDocument2* t, LONG* i) {
         ObscureBlackPanelOption o;
         const HRESULT hr = ObscureBlackPanelPrintTicketHandler(t).Read(&o);
         *i = o._index;
         return hr;
       }},
      {"DocumentCardEjectSide",
       [](IXMLDOMDocument2* t, LONG* i) { return CardEjectSidePrintTicketHandler(t).Read(i); }},
      {"DocumentPrintBlack1BPP",
       [](IXMLDOMDocument2* t, LONG* i) {
         // Detach takes the string out of the CComBSTR, whose destructor then no longer frees it;
         // the colour mode rows pass a string that the temporary still owns.
         return DocumentOptionPrintTicketHandler(t).Read(CComBSTR(u"DocumentPrintBlack1BPP").Detach(), i);
       }},
      {"PageApplyTopcoatToTextAndGraphicsOnly",
       [](IXMLDOMDocument2* t, LONG* i) {
         return DocumentOptionPrintTicketHandler(t).Read(CComBSTR(u"PageApplyTopcoatToTextAndGraphicsOnly").Detach(),
                                                         i);
       }},
      {"JobRewriteCard", [](IXMLDOMDocument2* t, LONG* i) { return RewriteCardPrintTicketHandler(t).Read(i); }},
      {"Orientation", [](IXMLDOMDocument2* t, LONG* i) { return PageOrientationPTHandler(t).Read(i); }},
      {"PageFlipFront", [](IXMLDOMDocument2* t, LONG* i) { return PageFlipFrontPrintTicketHandler(t).Read(i); }},
      {"PageFlipBack", [](IXMLDOMDocument2* t, LONG* i) { return PageFlipBackPrintTicketHandler(t).Read(i); }},
      {"JobRetransferPassFront",
       [](IXMLDOMDocument2* t, LONG* i) {
         // Value-initialised, so front has a defined value even if Read returns without setting
         // it. Only the front field is compared in this row.
         RetransferPassSettings s{};
         const HRESULT hr = RetransferPassPrintTicketHandler(t).Read(true, &s);
         *i = s.front;
         return hr;
       }},
      {"JobLamination1Options",
       [](IXMLDOMDocument2* t, LONG* i) {
         // Only the option of station 1 is compared; the other lamination settings play no part
         // here.
         LaminationSettings s{};
         const HRESULT hr = LaminationPrintTicketHandler(t).Read(&s);
         *i = s._station1Option;
         return hr;
       }},
  };
  for (const auto& c : cases) {
    const auto* feature = description.Find(c.keyword);
    // A keyword the description lacks ends the test here, before the null feature would be used in
    // the loop.
    ASSERT_NE(feature, nullptr) << c.keyword;
    for (std::size_t option = 0; option < feature->options.size(); ++option) {
      // Adds the feature and option name to any failure below, since the same two checks run for
      // every combination.
      SCOPED_TRACE(std::string(c.keyword) + " " + feature->options[option].name);
      CComPtr<IXMLDOMDocument2> ticket = TicketWith(c.keyword, static_cast<LONG>(option));
      // No option has position -1, so a reader that leaves the index alone cannot pass by
      // accident, not even for option 0.
      LONG index = -1;
      EXPECT_EQ(c.read(ticket, &index), S_OK);
      // The landscape/portrait table of the handler lists Landscape first, as the description.
      EXPECT_EQ(index, static_cast<LONG>(option));
    }
  }
}

// Uses the devmode without any changed selection, so the values come from the description's
// defaults.
TEST_F(ClassDriverTicket, TheDefaultTicketGivesTheCopiesAndTheCardSize) {
  CComPtr<IXMLDOMDocument2> ticket = TicketWith(nullptr, 0);
  ULONG copies = 0;
  EXPECT_EQ(CopiesPrintTicketHandler(ticket).Read(&copies), S_OK);
  EXPECT_EQ(copies, 1u);
  LONG width = 0;
  EXPECT_EQ(
      PrintTicketHandler(ticket).GetScoredPropertyInt(CComBSTR(u"PageMediaSize"), CComBSTR(u"MediaSizeWidth"), &width),
      S_OK);
  // Print Schema media sizes are in microns, so this is a width of 54.16 mm.
  EXPECT_EQ(width, 54160);
}

}  // namespace
