// The colour-adjustment features of the print capabilities and the media size of a ticket.
#include <gtest/gtest.h>

#include "common/printschema/PrintSchema_testhelper.h"
#include "ui/pchndlr.h"

namespace {

// Goes into the start tag of each parsed document. The private namespace is bound to ns0000, which
// is why the expected names of features and options carry that prefix.
constexpr char16_t kNamespaces[] =
    u"xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    u"xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    u"xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\" version=\"1\"";

class PrintSchemaWriters : public PrintSchemaTest {
 protected:
  // Wraps the body in a psf root element of the given name. The checks are EXPECT because the
  // ASSERT macros return without a value and cannot be used in a function that returns one.
  // Malformed XML makes loadXML answer S_FALSE, so a typing error in a test body shows up here.
  static CComPtr<IXMLDOMDocument2> Parse(const std::u16string& root, const std::u16string& body) {
    CComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
    const std::u16string xml = u"<psf:" + root + u" " + kNamespaces + u">" + body + u"</psf:" + root + u">";
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(document->loadXML(CComBSTR(xml.c_str()), &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE);
    return document;
  }
  // A query without a match gives "(none)", which keeps a missing node apart from one whose text
  // is empty.
  static std::u16string TextOf(IXMLDOMDocument2* document, const char16_t* query) {
    CComPtr<IXMLDOMNode> node;
    if (document->selectSingleNode(CComBSTR(query), &node) != S_OK || !node) return u"(none)";
    BSTR text = nullptr;
    node->get_text(&text);
    return Take(text);
  }
};

// The document starts with two copies of the feature, one with an option and one empty, around an
// unrelated feature. Both copies must go, and the single new one must come last.
TEST_F(PrintSchemaWriters, PickOneFeatureReplacesEveryCopyWithTwentyOneOptions) {
  auto caps =
      Parse(u"PrintCapabilities",
            u"<psf:Feature name=\"ns0000:JobColorAdjustmentBrightness\"><psf:Option name=\"ns0000:x\"/></psf:Feature>"
            u"<psf:Feature name=\"psk:PageOrientation\"/>"
            u"<psf:Feature name=\"ns0000:JobColorAdjustmentBrightness\"/>");
  CPrintCapabilitiesHandler handler(caps);
  ASSERT_EQ(handler.AddPickOneFeature(CComBSTR(u"JobColorAdjustmentBrightness")), S_OK);
  EXPECT_EQ(Names(caps, u"/psf:PrintCapabilities/psf:Feature"),
            (std::vector<std::u16string>{u"psk:PageOrientation", u"ns0000:JobColorAdjustmentBrightness"}));
  const auto options = Names(caps, u"//psf:Feature[@name='ns0000:JobColorAdjustmentBrightness']/psf:Option");
  ASSERT_EQ(options.size(), 21u);
  // These four indexes are the ends of the two runs: 0 and 10 for the values from zero up, 11 and
  // 20 for -1 down to -10.
  EXPECT_EQ(options[0], u"ns0000:0");
  EXPECT_EQ(options[10], u"ns0000:10");
  EXPECT_EQ(options[11], u"ns0000:-1");
  EXPECT_EQ(options[20], u"ns0000:-10");
  EXPECT_EQ(
      TextOf(caps,
             u"//psf:Feature[@name='ns0000:JobColorAdjustmentBrightness']/*[1][@name='psf:SelectionType']/psf:Value"),
      u"psk:PickOne");
  // The display name is the bare number, while the option's name has the private prefix.
  EXPECT_EQ(TextOf(caps, u"//psf:Option[@name='ns0000:-3']/psf:Property[@name='psk:DisplayName']/psf:Value"), u"-3");
  EXPECT_EQ(Names(caps, u"//psf:Feature[@name='ns0000:JobColorAdjustmentBrightness']/psf:Property"),
            std::vector<std::u16string>{u"psf:SelectionType"});  // no display name of its own
}

// With nothing to remove, RemoveFeature must still succeed, or the sequence would end at the first
// feature.
TEST_F(PrintSchemaWriters, CapabilitiesWithoutColourFeaturesGainAllFiveAtTheEnd) {
  auto caps = Parse(u"PrintCapabilities", u"<psf:Feature name=\"psk:PageOrientation\"/>");
  CPrintCapabilitiesHandler handler(caps);
  ASSERT_EQ(handler.AddColorAdjustmentFeatures(), S_OK);
  EXPECT_EQ(Names(caps, u"/psf:PrintCapabilities/psf:Feature"),
            (std::vector<std::u16string>{u"psk:PageOrientation", u"ns0000:JobColorAdjustmentBrightness",
                                         u"ns0000:JobColorAdjustmentContrast", u"ns0000:JobColorAdjustmentRed",
                                         u"ns0000:JobColorAdjustmentGreen", u"ns0000:JobColorAdjustmentBlue"}));
}

// Runs on a document loaded from a file, whose prefixes need not be the ones in kNamespaces.
TEST_F(PrintSchemaWriters, CapabilitiesWithOwnPrefixesUseThem) {
  auto caps = Load("Capabilities.xml");
  CPrintCapabilitiesHandler handler(caps);
  ASSERT_EQ(handler.AddPickOneFeature(CComBSTR(u"JobColorAdjustmentRed")), S_OK);
  // Matching on local-name() keeps the query independent of the prefix the document uses for the
  // framework namespace.
  const auto options =
      Names(caps, u"//*[local-name()='Feature'][@name='ns0000:JobColorAdjustmentRed']/*[local-name()='Option']");
  EXPECT_EQ(options.size(), 21u);
  // Replacing the feature must leave exactly this parameter definition in the document.
  EXPECT_EQ(Names(caps, u"//*[local-name()='ParameterDef']"), std::vector<std::u16string>{u"pk:JobCopiesAllDocuments"});
}

// The two makers answer a null output with different success codes, and callers that test only
// SUCCEEDED would not notice that nothing was made.
TEST_F(PrintSchemaWriters, ElementMakersAnswerMissingOutputsAsTheirContractSays) {
  auto caps = Parse(u"PrintCapabilities", u"");
  CPrintCapabilitiesHandler handler(caps);
  EXPECT_EQ(handler.CreateFeature(CComBSTR(u"JobColorAdjustmentRed"), nullptr), S_FALSE);
  EXPECT_EQ(handler.CreatePickOneFeature(CComBSTR(u"JobColorAdjustmentRed"), nullptr), S_OK);
  EXPECT_EQ(handler.RemoveFeature(CComBSTR(u"")), E_INVALIDARG);
  CComPtr<IXMLDOMElement> option;
  // The empty display name is the case in which CreateOption adds no property, so the serialised
  // element below has no children.
  ASSERT_EQ(handler.CreateOption(CComBSTR(u"7"), CComBSTR(u""), &option), S_OK);
  EXPECT_EQ(Xml(option),
            u"<psf:Option xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
            u"name=\"ns0000:7\"/>");
}

// Engine 2 stands for the types other than 1, which take the standard card just as 0 does.
TEST_F(PrintSchemaWriters, MediaSizeFollowsThePrintEngine) {
  struct Case {
    int engine;
    const char16_t* option;
    const char16_t* width;
    const char16_t* height;
  };
  const Case cases[] = {{0, u"ns0000:ID1", u"54160", u"85910"},
                        {1, u"ns0000:ID2", u"56706", u"89180"},
                        {2, u"ns0000:ID1", u"54160", u"85910"}};
  for (const auto& c : cases) {
    // The old size is a custom one whose width refers to a ParameterInit elsewhere in the ticket.
    // The copies parameter and the orientation have no link to it and serve as the content that
    // must survive.
    auto ticket = Parse(
        u"PrintTicket",
        u"<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:CustomMediaSize\">"
        u"<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/>"
        u"</psf:ScoredProperty></psf:Option></psf:Feature>"
        u"<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeWidth\"><psf:Value "
        u"xsi:type=\"xsd:integer\">1</psf:Value></psf:ParameterInit>"
        u"<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value "
        u"xsi:type=\"xsd:integer\">5</psf:Value></psf:ParameterInit>"
        u"<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>");
    ASSERT_EQ(WritePageMediaSize(ticket, c.engine), S_OK) << c.engine;
    // PageOrientation now comes first, because the replaced feature is appended to the end of the
    // root.
    EXPECT_EQ(Names(ticket, u"/psf:PrintTicket/psf:Feature"),
              (std::vector<std::u16string>{u"psk:PageOrientation", u"psk:PageMediaSize"}));
    EXPECT_EQ(Names(ticket, u"//psf:Feature[@name='psk:PageMediaSize']/psf:Option"),
              std::vector<std::u16string>{c.option});
    EXPECT_EQ(TextOf(ticket, u"//psf:ScoredProperty[@name='psk:MediaSizeWidth']/psf:Value"), c.width);
    EXPECT_EQ(TextOf(ticket, u"//psf:ScoredProperty[@name='psk:MediaSizeHeight']/psf:Value"), c.height);
    // The parameter used by the removed feature has to go with it; the one for the copies stays.
    EXPECT_EQ(Names(ticket, u"//psf:ParameterInit"), std::vector<std::u16string>{u"psk:JobCopiesAllDocuments"});
    // The value must also carry its integer type, which the text comparisons above cannot show.
    CComPtr<IXMLDOMNode> value;
    ASSERT_EQ(
        ticket->selectSingleNode(CComBSTR(u"//psf:ScoredProperty[@name='psk:MediaSizeHeight']/psf:Value"), &value),
        S_OK);
    EXPECT_NE(Xml(value).find(u"xsi:type=\"xsd:integer\""), std::u16string::npos)
        << std::string(Xml(value).begin(), Xml(value).end());
  }
}

// The document is well formed but has a PrintCapabilities root, so there is no PrintTicket element
// to append to.
TEST_F(PrintSchemaWriters, MediaSizeWithoutATicketRootFails) {
  auto caps = Parse(u"PrintCapabilities", u"");
  EXPECT_TRUE(FAILED(WritePageMediaSize(caps, 0)));
}

}  // namespace
