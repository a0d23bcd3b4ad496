/*
 * Loads print-schema fixtures with differing namespace declarations and checks that the handler
 * works with whatever prefixes each document uses. The handler learns its prefixes while it is
 * constructed, so a test loads the document first, builds the handler on it and then queries or
 * creates nodes. Inspected opens the protected prefixes to the tests, and Read turns a created
 * property element back into plain strings for comparison. Results are compared as exact HRESULTs,
 * because S_FALSE is a success code and a FAILED test would not tell it from S_OK.
 */
#include "common/printschema/PrintSchemaHandler.h"

#include "common/files/PackageNames.h"
#include "common/printschema/PrintSchemaNamespaces.h"
#include "common/printschema/PrintSchema_testhelper.h"
#include "trace/TraceCapture.h"

namespace {

// The handler with its learnt prefixes in view.
class Inspected : public PrintSchemaHandler {
 public:
  using PrintSchemaHandler::PrintSchemaHandler;
  std::u16string Psf() const { return Text(_psfPrefix); }
  std::u16string Psk() const { return Text(_pskPrefix); }
  std::u16string Xsi() const { return Text(_xsiPrefix); }
  std::u16string Xsd() const { return Text(_xsdPrefix); }
  // Tests the pointer, not the text: a private prefix that was never set is a null BSTR.
  bool HasPrivate() const { return _privatePrefix.m_str != nullptr; }
};

using PrintSchemaHandlerTest = PrintSchemaTest;

// JobTicketOwnPrefixes.xml yields no XML Schema prefix, so that one stays empty while the other
// prefixes are still learnt.
TEST_F(PrintSchemaHandlerTest, LearnsTheDocumentsOwnPrefixes) {
  const struct {
    const char* fixture;
    const char16_t* root;
    const char16_t *psf, *psk, *xsi, *xsd;
    bool hasPrivate;
    // The count proves the learnt framework prefix in use: for Capabilities.xml the query becomes
    // "//pf:Feature" and finds 2. With an empty prefix it is "//Feature", which in XPath matches
    // only elements in no namespace, so the last row expects 0.
    long features;
  } cases[] = {
      {"JobTicket.xml", u"PrintTicket", u"psf:", u"psk:", u"xsi:", u"xsd:", true, 6},
      {"JobTicketOwnPrefixes.xml", u"PrintTicket", u"p:", u"k:", u"i:", u"", true, 3},
      {"Capabilities.xml", u"PrintCapabilities", u"pf:", u"pk:", u"xsi:", u"xs:", true, 2},
      // The framework as the default namespace cannot be used: everything stays empty.
      {"JobTicketDefaultNamespace.xml", u"PrintTicket", u"", u"", u"", u"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    CComPtr<IXMLDOMDocument2> document = Load(c.fixture);
    // Must exist before the handler, since a missing prefix is traced from within the constructor.
    trace::TraceCapture capture;
    Inspected handler(CComBSTR(c.root), document);
    EXPECT_EQ(handler.Psf(), c.psf);
    EXPECT_EQ(handler.Psk(), c.psk);
    EXPECT_EQ(handler.Xsi(), c.xsi);
    EXPECT_EQ(handler.Xsd(), c.xsd);
    EXPECT_EQ(handler.HasPrivate(), c.hasPrivate);
    // An error is traced exactly when the private prefix is missing; an absent XML Schema prefix
    // alone, as in the second row, traces none.
    EXPECT_EQ(capture.HasError(), !c.hasPrivate);
    CComPtr<IXMLDOMNodeList> features;
    ASSERT_EQ(handler.SelectNodes(CComBSTR(u"Feature"), &features), S_OK);
    // Starts at -1 so that a failed get_length cannot pass for the 0 expected of the last row.
    long count = -1;
    features->get_length(&count);
    EXPECT_EQ(count, c.features);
  }
}

TEST_F(PrintSchemaHandlerTest, SelectionUsesTheDocumentsFrameworkPrefix) {
  CComPtr<IXMLDOMDocument2> document = Load("JobTicketOwnPrefixes.xml");
  PrintSchemaHandler handler(CComBSTR(u"PrintTicket"), document);
  VARIANT namespaces;
  VariantInit(&namespaces);
  ASSERT_EQ(document->getProperty(CComBSTR(u"SelectionNamespaces"), &namespaces), S_OK);
  // The framework namespace is bound twice, under the usual "psf" and under the document's own
  // "p", so a query on this document may use either prefix.
  EXPECT_EQ(Text(namespaces.bstrVal), std::u16string(u"xmlns:psf='") + PrintSchemaNamespaces::kFramework +
                                          u"' xmlns:p='" + PrintSchemaNamespaces::kFramework + u"'");
  VariantClear(&namespaces);
  CComPtr<IXMLDOMNode> option;
  // The p: prefixes are resolved through the binding above, but k: stands inside a string literal
  // and is compared as plain text, so the keywords namespace needs no binding.
  EXPECT_EQ(handler.SelectSingleNode(CComBSTR(u"//p:Feature[@name = \"k:PageMediaSize\"]/p:Option"), &option), S_OK);
  EXPECT_NE(option, nullptr);
}

// A private name needs an exact match: a different case or one extra letter makes it an ordinary
// keyword. The private prefix stays "ns0000:" even in a document that calls its framework p and
// its keywords k.
TEST_F(PrintSchemaHandlerTest, PrivateFeaturesCarryTheFixedPrefix) {
  CComPtr<IXMLDOMDocument2> document = Load("JobTicketOwnPrefixes.xml");
  PrintSchemaHandler handler(CComBSTR(u"PrintTicket"), document);
  const struct {
    const char16_t* name;
    const char16_t* prefix;
  } cases[] = {
      {u"JobRibbonType", u"ns0000:"},
      {u"DocumentColorModeDS", u"ns0000:"},
      {u"JobColorAdjustmentBlue", u"ns0000:"},
      {u"PageMediaSize", u"k:"},
      {u"jobribbontype", u"k:"},
      {u"JobRibbonTypeX", u"k:"},
      {u"", u"k:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Take(handler.GetFeaturePrefix(CComBSTR(c.name))), c.prefix);
    EXPECT_EQ(PrintSchemaHandler::IsPrivateFeature(CComBSTR(c.name)), std::u16string(c.prefix) == u"ns0000:");
  }
  // The documents the driver writes declare "ns0000" as the private namespace.
  CComBSTR prefix;
  EXPECT_EQ(handler.FindNamespacePrefix(CComBSTR(std::u16string_view(kPrivateKeywordsNamespace)), &prefix), S_OK);
  EXPECT_EQ(Text(prefix), u"ns0000:");
}

TEST_F(PrintSchemaHandlerTest, ArgumentsAndMissingDocument) {
  CComPtr<IXMLDOMDocument2> document = Load("JobTicket.xml");
  PrintSchemaHandler handler(CComBSTR(u"PrintTicket"), document);
  PrintSchemaHandler empty(CComBSTR(u"PrintTicket"), nullptr);
  CComPtr<IXMLDOMNode> node;
  CComPtr<IXMLDOMNodeList> nodes;
  CComPtr<IXMLDOMElement> element;
  CComBSTR text;
  EXPECT_EQ(handler.SelectSingleNode(CComBSTR(u""), &node), E_INVALIDARG);
  EXPECT_EQ(handler.SelectSingleNode(CComBSTR(u"//psf:Nothing"), nullptr), E_POINTER);
  EXPECT_EQ(handler.SelectSingleNode(CComBSTR(u"//psf:Nothing"), &node), S_FALSE);
  EXPECT_EQ(node, nullptr);
  // The empty name leaves the path "//psf:", which is no valid XPath, and the result is E_FAIL,
  // not the E_INVALIDARG that SelectSingleNode gives for an empty query.
  EXPECT_EQ(handler.SelectNodes(CComBSTR(u""), &nodes), E_FAIL);
  EXPECT_EQ(handler.CreateFrameworkElement(CComBSTR(u""), &element), E_INVALIDARG);
  EXPECT_EQ(handler.CreateKeywordProperty(CComBSTR(u""), &element), E_INVALIDARG);
  EXPECT_EQ(handler.CreateKeywordProperty(CComBSTR(u"DisplayName"), nullptr), E_POINTER);
  EXPECT_EQ(handler.CreateScoredPropertyValue(CComBSTR(u"MediaSizeWidth"), CComBSTR(u""), CComBSTR(u"1"), &element),
            E_INVALIDARG);
  EXPECT_EQ(handler.FindNamespacePrefix(CComBSTR(u""), &text), E_INVALIDARG);
  EXPECT_EQ(handler.FindNamespacePrefix(CComBSTR(u"urn:nobody"), &text), S_FALSE);
  EXPECT_EQ(text.m_str, nullptr);

  EXPECT_EQ(empty.SelectSingleNode(CComBSTR(u"//x"), &node), E_PENDING);
  EXPECT_EQ(empty.SelectNodes(CComBSTR(u"Feature"), &nodes), E_PENDING);
  EXPECT_EQ(empty.CreateFrameworkElement(CComBSTR(u"psf:Feature"), &element), E_PENDING);
  EXPECT_EQ(empty.CreateKeywordProperty(CComBSTR(u"DisplayName"), &element), E_PENDING);
  // JobRibbonType is a private name, but without a document no private prefix was set, so the copy
  // comes out empty.
  EXPECT_EQ(Take(empty.GetFeaturePrefix(CComBSTR(u"JobRibbonType"))), u"");
}

TEST_F(PrintSchemaHandlerTest, NodesAttributesAndRemoval) {
  CComPtr<IXMLDOMDocument2> document = Load("JobTicket.xml");
  PrintSchemaHandler handler(CComBSTR(u"PrintTicket"), document);
  CComPtr<IXMLDOMNode> feature;
  ASSERT_EQ(handler.SelectSingleNode(CComBSTR(u"//psf:Feature[@name = \"psk:PageOrientation\"]"), &feature), S_OK);
  BSTR text = nullptr;
  EXPECT_EQ(handler.GetAttributeText(feature, CComBSTR(u"name"), &text), S_OK);
  EXPECT_EQ(Take(text), u"psk:PageOrientation");
  text = nullptr;
  EXPECT_EQ(handler.GetAttributeText(feature, CComBSTR(u"constrained"), &text), S_FALSE);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(handler.GetAttributeText(feature, CComBSTR(u""), &text), E_INVALIDARG);
  EXPECT_EQ(handler.GetAttributeText(nullptr, CComBSTR(u"name"), &text), E_POINTER);

  CComPtr<IXMLDOMElement> element;
  feature.QueryInterface(&element);
  EXPECT_EQ(handler.SetNodeAttribute(element, CComBSTR(u"name"), nullptr, CComBSTR(u"psk:PageRotate")), S_OK);
  // A null value counts as an empty text and leaves the attribute as the call before set it, which
  // the next query confirms.
  EXPECT_EQ(handler.SetNodeAttribute(element, CComBSTR(u"name"), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(Names(document, u"//psf:Feature[@name = \"psk:PageRotate\"]").size(), 1u);

  EXPECT_EQ(handler.RemoveNode(feature), S_OK);
  EXPECT_TRUE(Names(document, u"//psf:Feature[@name = \"psk:PageRotate\"]").empty());
  EXPECT_EQ(handler.RemoveNode(feature), S_FALSE);  // no parent any more
  CComPtr<IXMLDOMElement> loose;
  ASSERT_EQ(handler.CreateFrameworkElement(CComBSTR(u"psf:Feature"), &loose), S_OK);
  EXPECT_EQ(handler.RemoveNode(loose), S_FALSE);
  EXPECT_EQ(handler.RemoveNode(nullptr), E_POINTER);
}

// Reads a built property back: its element name, "name" attribute, and its value's type and text.
struct Property {
  // type holds the attribute and its text together, such as "xsi:type=xs:string"; type and value
  // stay empty for a property without a child.
  std::u16string element, name, type, value;
};
Property Read(IXMLDOMElement* property) {
  Property p;
  BSTR text = nullptr;
  property->get_nodeName(&text);
  p.element = Take(text);
  VARIANT v;
  VariantInit(&v);
  property->getAttribute(CComBSTR(u"name"), &v);
  if (v.vt == VT_BSTR) p.name = Text(v.bstrVal);
  VariantClear(&v);
  CComPtr<IXMLDOMNode> value;
  if (property->get_firstChild(&value) == S_OK && value) {
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    value->get_attributes(&attributes);
    CComPtr<IXMLDOMNode> type;
    // Takes the first attribute whatever it is called and keeps its name in the result, so a wrong
    // attribute name or prefix shows up in the comparison.
    if (attributes && attributes->get_item(0, &type) == S_OK && type) {
      BSTR name = nullptr, typeText = nullptr;
      type->get_nodeName(&name);
      type->get_text(&typeText);
      p.type = Take(name) + u"=" + Take(typeText);
    }
    value->get_text(&text);
    p.value = Take(text);
  }
  return p;
}

TEST_F(PrintSchemaHandlerTest, PropertiesAreBuiltWithTheDocumentsPrefixes) {
  CComPtr<IXMLDOMDocument2> capabilities = Load("Capabilities.xml");
  PrintSchemaHandler handler(CComBSTR(u"PrintCapabilities"), capabilities);
  CComPtr<IXMLDOMDocument2> ticket = Load("JobTicketOwnPrefixes.xml");
  PrintSchemaHandler noXsd(CComBSTR(u"PrintTicket"), ticket);

  CComPtr<IXMLDOMElement> e;
  ASSERT_EQ(
      handler.CreateKeywordPropertyValue(CComBSTR(u"DisplayName"), CComBSTR(u"string"), CComBSTR(u"Portrait"), &e),
      S_OK);
  Property p = Read(e);
  EXPECT_EQ(p.element, u"pf:Property");
  EXPECT_EQ(p.name, u"pk:DisplayName");
  EXPECT_EQ(p.type, u"xsi:type=xs:string");
  EXPECT_EQ(p.value, u"Portrait");
  CComPtr<IXMLDOMNode> parent;
  EXPECT_EQ(e->get_parentNode(&parent), S_FALSE);  // not attached

  e.Release();
  ASSERT_EQ(
      handler.CreateFrameworkPropertyValue(CComBSTR(u"SelectionType"), CComBSTR(u"QName"), CComBSTR(u"pk:PickOne"), &e),
      S_OK);
  p = Read(e);
  EXPECT_EQ(p.name, u"pf:SelectionType");
  EXPECT_EQ(p.type, u"xsi:type=xs:QName");

  // Without an XML Schema declaration the type is the bare name.
  e.Release();
  // A scored property takes the framework prefix for its element but the keywords prefix for its
  // name, giving p:ScoredProperty named k:MediaSizeWidth.
  ASSERT_EQ(noXsd.CreateScoredPropertyValue(CComBSTR(u"MediaSizeWidth"), CComBSTR(u"integer"), CComBSTR(u"85600"), &e),
            S_OK);
  p = Read(e);
  EXPECT_EQ(p.element, u"p:ScoredProperty");
  EXPECT_EQ(p.name, u"k:MediaSizeWidth");
  EXPECT_EQ(p.type, u"i:type=integer");
  EXPECT_EQ(p.value, u"85600");

  e.Release();
  ASSERT_EQ(noXsd.CreateFrameworkProperty(CComBSTR(u"DisplayName"), &e), S_OK);
  EXPECT_EQ(Read(e).name, u"p:DisplayName");
}

// An attribute is found by its value, so note turns up for the keywords namespace, and its name
// then fails the "xmlns:" test. That is E_FAIL, whereas a namespace that no attribute mentions
// gives S_FALSE.
TEST_F(PrintSchemaHandlerTest, DeclarationsThatAreNotPrefixedFail) {
  CComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // An ordinary attribute whose value is the keywords namespace, which is not declared.
  std::u16string xml = std::u16string(u"<psf:PrintTicket xmlns:psf='") + PrintSchemaNamespaces::kFramework +
                       u"' note='" + PrintSchemaNamespaces::kKeywords + u"'/>";
  ASSERT_EQ(document->loadXML(CComBSTR(std::u16string_view(xml)), &loaded), S_OK);
  Inspected handler(CComBSTR(u"PrintTicket"), document);
  EXPECT_EQ(handler.Psf(), u"psf:");
  // The framework prefix is kept although the keywords lookup fails, so one bad declaration does
  // not undo what was learnt; the private prefix stays unset.
  EXPECT_EQ(handler.Psk(), u"");
  EXPECT_FALSE(handler.HasPrivate());
  CComBSTR prefix;
  EXPECT_EQ(handler.FindNamespacePrefix(CComBSTR(PrintSchemaNamespaces::kKeywords), &prefix), E_FAIL);
  EXPECT_EQ(prefix.m_str, nullptr);
}

}  // namespace
