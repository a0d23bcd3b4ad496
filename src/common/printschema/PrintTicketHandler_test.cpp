/*
 * Runs the ticket handler on fixtures with different prefixes and compares what it returns and
 * what it leaves in the document. Each test loads its tickets afresh, so removals and renames made
 * in one never reach another. Changes are checked through Names, which lists the matching elements
 * in document order, or through the whole XML text when nothing may have changed. A successful
 * RemoveFeature reports S_FALSE, since it goes on until nothing more matches.
 */
#include "common/printschema/PrintTicketHandler.h"

#include "common/printschema/PrintSchema_testhelper.h"

namespace {

using PrintTicketHandlerTest = PrintSchemaTest;

TEST_F(PrintTicketHandlerTest, ReadsTheSelectedOption) {
  const struct {
    const char* fixture;
    const char16_t* feature;
    const char16_t* option;
  } cases[] = {
      {"JobTicket.xml", u"PageMediaSize", u"CustomMediaSize"},
      {"JobTicket.xml", u"PageOrientation", u"Landscape"},
      {"JobTicket.xml", u"JobRibbonType", u"YMCKT"},
      {"JobTicket.xml", u"JobColorAdjustmentRed", u"5"},
      {"JobTicket.xml", u"JobPrintMode", u"HighQuality"},  // selected through a scored property
      {"JobTicketOwnPrefixes.xml", u"PageMediaSize", u"ISOA6"},
      {"JobTicketOwnPrefixes.xml", u"JobColorAdjustmentContrast", u"-10"},
  };
  for (const auto& c : cases) {
    CComPtr<IXMLDOMDocument2> ticket = Load(c.fixture);
    PrintTicketHandler handler(ticket);
    BSTR option = nullptr;
    EXPECT_EQ(handler.GetFeatureOption(CComBSTR(c.feature), &option), S_OK) << c.fixture;
    EXPECT_EQ(Take(option), c.option) << c.fixture;
  }
}

TEST_F(PrintTicketHandlerTest, MissingFeatureIsNotFoundAndLeavesTheOutText) {
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicket.xml");
  PrintTicketHandler handler(ticket);
  constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  static_assert(kNotFound == MakeHresult(0x80070490));
  CComBSTR untouched(u"untouched");
  // The first is a private name this ticket does not use. The second fails by case alone: it is no
  // private name, so it is looked up under the keywords prefix, where the ticket has no such
  // feature.
  for (const char16_t* name : {u"JobColorAdjustmentBlue", u"jobribbontype", u"PageOutputColor"}) {
    // Borrows the string that untouched owns, so option is not freed here; comparing pointers then
    // shows that the handler did not replace it.
    BSTR option = untouched;
    EXPECT_EQ(handler.GetFeatureOption(CComBSTR(name), &option), kNotFound);
    EXPECT_EQ(option, untouched.m_str);
  }
  BSTR option = nullptr;
  EXPECT_EQ(handler.GetFeatureOption(CComBSTR(u""), &option), E_INVALIDARG);
  EXPECT_EQ(handler.GetFeatureOption(CComBSTR(u"PageOrientation"), nullptr), E_POINTER);

  // A ticket whose framework namespace is the default one cannot be queried.
  CComPtr<IXMLDOMDocument2> unprefixed = Load("JobTicketDefaultNamespace.xml");
  PrintTicketHandler noPrefix(unprefixed);
  // The failure here is E_FAIL, so a caller can tell a ticket that cannot be queried from one that
  // lacks the feature.
  EXPECT_EQ(noPrefix.GetFeatureOption(CComBSTR(u"PageOrientation"), &option), E_FAIL);
  EXPECT_EQ(noPrefix.RemoveFeature(CComBSTR(u"PageOrientation")), E_FAIL);
}

TEST_F(PrintTicketHandlerTest, RemovesEveryCopyOfTheFeature) {
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicket.xml");
  PrintTicketHandler handler(ticket);
  CComPtr<IXMLDOMNode> feature, copy, root, appended;
  ASSERT_EQ(handler.SelectSingleNode(CComBSTR(u"//psf:Feature[@name = \"ns0000:JobRibbonType\"]"), &feature), S_OK);
  // VARIANT_TRUE copies the whole subtree, so the second feature carries the same option as the
  // first.
  feature->cloneNode(VARIANT_TRUE, &copy);
  feature->get_parentNode(&root);
  root->appendChild(copy, &appended);
  ASSERT_EQ(Names(ticket, u"//psf:Feature[@name = \"ns0000:JobRibbonType\"]").size(), 2u);

  EXPECT_EQ(handler.RemoveFeature(CComBSTR(u"JobRibbonType")), S_FALSE);
  EXPECT_TRUE(Names(ticket, u"//psf:Feature[@name = \"ns0000:JobRibbonType\"]").empty());
  // The fixture has six features; the copy made seven, and both JobRibbonType features are gone.
  EXPECT_EQ(Names(ticket, u"//psf:Feature").size(), 5u);
  // Nothing to remove: S_FALSE, nothing changes.
  const std::u16string before = Xml(ticket);
  // The equal text also shows that pruning had settled: the first call left no initialisation for
  // the second to remove.
  EXPECT_EQ(handler.RemoveFeature(CComBSTR(u"JobRibbonType")), S_FALSE);
  EXPECT_EQ(Xml(ticket), before);
  EXPECT_EQ(handler.RemoveFeature(CComBSTR(u"")), E_INVALIDARG);
}

TEST_F(PrintTicketHandlerTest, KeepsOnlyReferencedParameterInitialisations) {
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicket.xml");
  PrintTicketHandler handler(ticket);
  // PageScaling still references its scale: exactly that initialisation stays.
  EXPECT_EQ(handler.RemoveFeature(CComBSTR(u"PageMediaSize")), S_FALSE);
  // A reference inside a removed feature goes with it, so an initialisation that was named only
  // there loses its last user. Comparing the whole list proves that nothing else stayed.
  EXPECT_EQ(Names(ticket, u"//psf:ParameterInit"), std::vector<std::u16string>{u"psk:PageScalingScale"});
  // The copy count was not referenced, so it went with the rest; with no reference left now,
  // every initialisation goes.
  EXPECT_EQ(handler.RemoveFeature(CComBSTR(u"PageScaling")), S_FALSE);
  EXPECT_TRUE(Names(ticket, u"//psf:ParameterInit").empty());
}

TEST_F(PrintTicketHandlerTest, CopyCountSurvivesInAnyCase) {
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicket.xml");
  PrintTicketHandler handler(ticket);
  CComPtr<IXMLDOMNode> first;
  ASSERT_EQ(handler.SelectSingleNode(CComBSTR(u"//psf:ParameterInit"), &first), S_OK);
  CComPtr<IXMLDOMElement> element;
  first.QueryInterface(&element);
  // Gives the first initialisation the exempt name in capitals, so its survival depends on a
  // comparison that ignores case.
  handler.SetNodeAttribute(element, CComBSTR(u"name"), nullptr, CComBSTR(u"PSK:JOBCOPIESALLDOCUMENTS"));
  // Without any reference, removing a feature keeps only the copy count.
  CComPtr<IXMLDOMNodeList> refs;
  ASSERT_EQ(handler.SelectNodes(CComBSTR(u"ParameterRef"), &refs), S_OK);
  // The count is taken once and the index runs forward, which relies on the selected list keeping
  // its members while their nodes leave the document.
  long count = 0;
  refs->get_length(&count);
  for (long i = 0; i < count; ++i) {
    CComPtr<IXMLDOMNode> ref;
    refs->get_item(i, &ref);
    ASSERT_EQ(handler.RemoveNode(ref), S_OK);
  }
  EXPECT_EQ(handler.RemoveFeature(CComBSTR(u"PageOrientation")), S_FALSE);
  EXPECT_EQ(Names(ticket, u"//psf:ParameterInit"), std::vector<std::u16string>{u"PSK:JOBCOPIESALLDOCUMENTS"});
  CComPtr<IXMLDOMNodeList> inits;
  ASSERT_EQ(handler.SelectNodes(CComBSTR(u"ParameterInit"), &inits), S_OK);
  EXPECT_EQ(handler.RemoveParameterInits(nullptr), E_POINTER);
  // A null list of references is an error; a list that is present but empty is what says that
  // nothing is referenced.
  EXPECT_EQ(handler.PruneParameterInits(nullptr, inits), E_POINTER);
}

TEST_F(PrintTicketHandlerTest, StripsTheFirstKeywordsOrPrivatePrefix) {
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicket.xml");
  PrintTicketHandler handler(ticket);
  // At most one prefix goes, and keywords come first: "ns0000:psk:a" loses psk: though it stands
  // second, and "psk:psk:b" keeps its second one.
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"psk:Landscape", u"Landscape"}, {u"ns0000:5", u"5"},      {u"xpsk:y", u"xy"},
      {u"ns0000:psk:a", u"ns0000:a"},   {u"psk:psk:b", u"psk:b"}, {u"plain", u"plain"},
  };
  for (const auto& c : cases) {
    // Detach hands over a BSTR that StripPrefix may free and replace; whichever string results
    // belongs to the test, which takes it back.
    BSTR text = CComBSTR(c.in).Detach();
    EXPECT_EQ(handler.StripPrefix(&text), S_OK);
    EXPECT_EQ(Take(text), c.out);
  }
  BSTR empty = nullptr;
  EXPECT_EQ(handler.StripPrefix(&empty), E_INVALIDARG);
  EXPECT_EQ(handler.StripPrefix(nullptr), E_INVALIDARG);
}

TEST_F(PrintTicketHandlerTest, NewFeatureHasOneUnnamedOptionAndIsNotAttached) {
  const struct {
    const char* fixture;
    const char16_t* feature;
    const char16_t *featureElement, *optionElement, *name;
  } cases[] = {
      {"JobTicket.xml", u"JobRibbonType", u"psf:Feature", u"psf:Option", u"ns0000:JobRibbonType"},
      {"JobTicketOwnPrefixes.xml", u"PageOrientation", u"p:Feature", u"p:Option", u"k:PageOrientation"},
  };
  for (const auto& c : cases) {
    CComPtr<IXMLDOMDocument2> ticket = Load(c.fixture);
    PrintTicketHandler handler(ticket);
    // The feature is created by the ticket's document but must not enter its tree, so the XML has
    // to be the same afterwards.
    const std::u16string before = Xml(ticket);
    CComPtr<IXMLDOMElement> feature, option;
    ASSERT_EQ(handler.AddFeatureOption(CComBSTR(c.feature), &feature, &option), S_OK);
    BSTR text = nullptr;
    feature->get_nodeName(&text);
    EXPECT_EQ(Take(text), c.featureElement);
    option->get_nodeName(&text);
    EXPECT_EQ(Take(text), c.optionElement);
    EXPECT_EQ(handler.GetAttributeText(feature, CComBSTR(u"name"), &text), S_OK);
    EXPECT_EQ(Take(text), c.name);
    EXPECT_EQ(handler.GetAttributeText(option, CComBSTR(u"name"), &text), S_FALSE);
    CComPtr<IXMLDOMNode> parent;
    option->get_parentNode(&parent);
    // Compares COM identity, since one node may be reached through different interface pointers:
    // parent is an IXMLDOMNode and feature an IXMLDOMElement.
    EXPECT_TRUE(parent.IsEqualObject(feature));
    CComPtr<IXMLDOMNode> featureParent;
    EXPECT_EQ(feature->get_parentNode(&featureParent), S_FALSE);
    EXPECT_EQ(Xml(ticket), before);
  }
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicket.xml");
  PrintTicketHandler handler(ticket);
  CComPtr<IXMLDOMElement> feature, option;
  EXPECT_EQ(handler.AddFeatureOption(CComBSTR(u"JobRibbonType"), nullptr, &option), E_POINTER);
  EXPECT_EQ(handler.AddFeatureOption(CComBSTR(u""), &feature, &option), E_INVALIDARG);
}

}  // namespace

namespace {

TEST_F(PrintTicketHandlerTest, ScoredPropertyIntegersNeedAValue) {
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicket.xml");
  PrintTicketHandler handler(ticket);
  // The two lookups below must fail without writing to it, so the 7 is still there at the end.
  LONG value = 7;
  // A scored property given by a parameter reference holds no Value of its own.
  EXPECT_EQ(handler.GetScoredPropertyInt(CComBSTR(u"PageMediaSize"), CComBSTR(u"MediaSizeWidth"), &value),
            HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(handler.GetScoredPropertyInt(CComBSTR(u"JobNoSuchFeature"), CComBSTR(u"MediaSizeWidth"), &value),
            HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(handler.GetScoredPropertyInt(CComBSTR(u"PageMediaSize"), CComBSTR(u"MediaSizeWidth"), nullptr), E_POINTER);
}

}  // namespace
