// XPath over a namespaced print ticket, as the print-schema handler uses it: the selection binds
// its own prefixes, the document's declarations are read as attributes, and selected nodes are
// removed while the selection is walked.
#include "DomXPath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "DomTestSupport_testhelper.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"

using namespace xmltest;

namespace {

// Prefixes are bound to namespaces by exact URI text, so both strings must equal what the ticket
// declares.
const char kFramework[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
const char kKeywords[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";

std::string TicketText() {
  return testsupport::ReadFileBytes(testsupport::SourceFolder() + "/platform/xml/testdata/ticket.xml");
}

// The ticket is parsed anew for each test, so a test may add or remove nodes without changing what
// another one sees.
class TicketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doc = Parse(TicketText());
    ASSERT_EQ(doc->setProperty(B("SelectionLanguage"), VarText("XPath")), S_OK);
    // The selection says psf and psk where the ticket says pt and kw.
    ASSERT_EQ(doc->setProperty(B("SelectionNamespaces"),
                               VarText(std::string("xmlns:psf='") + kFramework + "' xmlns:psk=\"" + kKeywords + "\"")),
              S_OK);
  }
  CComPtr<IXMLDOMNodeList> SelectAll(const std::string& query) {
    CComPtr<IXMLDOMNodeList> list;
    EXPECT_EQ(doc->selectNodes(B(query), &list), S_OK) << query;
    return list;
  }
  // Reads the name attribute through the element interface, as IXMLDOMNode has no getAttribute. A
  // node that is no element fails the test here.
  std::string NameAttribute(IXMLDOMNode* node) {
    CComPtr<IXMLDOMElement> element;
    EXPECT_EQ(node->QueryInterface(IID_PPV_ARGS(&element)), S_OK);
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(element->getAttribute(B("name"), &value), S_OK);
    // bstrVal is a string just when vt says so; any other variant type reads as "".
    std::string text = value.vt == VT_BSTR ? Utf8(value.bstrVal) : "";
    VariantClear(&value);
    return text;
  }
  CComPtr<IXMLDOMDocument3> doc;
};

// Names match by namespace URI and local name, so psf:Feature finds elements the ticket writes as
// pt:Feature. An unprefixed name means no namespace, which is why //Feature runs without error and
// finds none.
TEST_F(TicketTest, SelectsWithTheSelectionsOwnPrefixes) {
  struct Case {
    const char* query;
    // A negative count marks a query that must fail, as distinct from 0, a query that runs and
    // selects nothing.
    long count;
  } cases[] = {
      {"//psf:Feature", 3},
      {"//psf:Feature[@name = \"ns0000:JobColorAdjustmentRed\"]/psf:Option", 1},
      {"//psf:Feature[@name = \"kw:PageMediaSize\"]/psf:Option/psf:ScoredProperty/psf:Value", 1},
      {"//psf:ParameterInit", 3},
      {"//pt:Feature", -1},  // the document's prefix is not bound for selection
      {"//Feature", 0},
  };
  for (const Case& c : cases) {
    CComPtr<IXMLDOMNodeList> list;
    HRESULT hr = doc->selectNodes(B(c.query), &list);
    if (c.count < 0) {
      EXPECT_TRUE(FAILED(hr)) << c.query;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << c.query;
    EXPECT_EQ(LengthOf(list), c.count) << c.query;
  }
}

TEST_F(TicketTest, SelectSingleNodeAndNoMatch) {
  CComPtr<IXMLDOMNode> option = Select(doc, "//psf:Feature[@name = \"ns0000:JobColorAdjustmentRed\"]/psf:Option");
  ASSERT_TRUE(option);
  EXPECT_EQ(NameAttribute(option), "ns0000:5");
  // The node keeps the prefix it has in the ticket, whatever prefix the query used to find it.
  EXPECT_EQ(NameOf(option.p), "pt:Option");
  CComBSTR base, prefix, uri;
  option->get_baseName(&base);
  option->get_prefix(&prefix);
  option->get_namespaceURI(&uri);
  EXPECT_EQ(Utf8(base), "Option");
  EXPECT_EQ(Utf8(prefix), "pt");
  EXPECT_EQ(Utf8(uri), kFramework);

  CComPtr<IXMLDOMNode> none;
  // No match is a success code with a null node, while the two queries below must give failure
  // codes.
  EXPECT_EQ(doc->selectSingleNode(B("//psf:Feature[@name = \"kw:Missing\"]"), &none), S_FALSE);
  EXPECT_FALSE(none);
  // The open predicate does not compile as XPath.
  EXPECT_TRUE(FAILED(doc->selectSingleNode(B("//psf:Feature["), &none)));
  // This one compiles, but evaluates to a number. SelectNodes accepts nothing but a node set, so
  // its result stays E_FAIL.
  EXPECT_TRUE(FAILED(doc->selectSingleNode(B("count(//psf:Feature)"), &none)));
}

TEST_F(TicketTest, ValueTextAndTypedValue) {
  CComPtr<IXMLDOMNode> value = Select(doc, "//psf:ScoredProperty[@name = \"kw:MediaSizeWidth\"]/psf:Value");
  ASSERT_TRUE(value);
  VARIANT typed;
  VariantInit(&typed);
  // The typed value is expected as a string, although the text looks like a number.
  ASSERT_EQ(value->get_nodeTypedValue(&typed), S_OK);
  ASSERT_EQ(typed.vt, VT_BSTR);
  EXPECT_EQ(Utf8(typed.bstrVal), "210000");
  VariantClear(&typed);
  // text of an element: its descendants' text, without white space at the ends.
  CComPtr<IXMLDOMNode> init = Select(doc, "//psf:ParameterInit[@name = \"kw:DocumentNUp\"]");
  ASSERT_TRUE(init);
  EXPECT_EQ(TextOf(init.p), "2");
}

// libxml2 keeps declarations and ordinary attributes in two separate lists of the element. The map
// has to present them as one, here five declarations followed by version.
TEST_F(TicketTest, NamespaceDeclarationsAreAttributesInDocumentOrder) {
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  ASSERT_EQ(root->get_attributes(&attributes), S_OK);
  long n = 0;
  ASSERT_EQ(attributes->get_length(&n), S_OK);
  const char* expected[][2] = {{"xmlns:pt", kFramework},
                               {"xmlns:kw", kKeywords},
                               {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
                               {"xmlns:xsd", "http://www.w3.org/2001/XMLSchema"},
                               {"xmlns:ns0000", "http://schemas.example.com/2009/09/printing/Orvanta"},
                               {"version", "1"}};
  // An ASSERT, because the loop below indexes expected[] by the map's length and a longer map
  // would read past the array.
  ASSERT_EQ(n, 6);
  for (long i = 0; i < n; ++i) {
    CComPtr<IXMLDOMNode> attr;
    ASSERT_EQ(attributes->get_item(i, &attr), S_OK);
    EXPECT_EQ(NameOf(attr.p), expected[i][0]);
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(attr->get_nodeValue(&value), S_OK);
    EXPECT_EQ(Utf8(value.bstrVal), expected[i][1]);
    VariantClear(&value);
    DOMNodeType type;
    attr->get_nodeType(&type);
    EXPECT_EQ(type, NODE_ATTRIBUTE);
  }
  CComPtr<IXMLDOMNode> keywords;
  // A declaration is looked up by its whole attribute name, with the xmlns: part, and its text is
  // the URI.
  ASSERT_EQ(attributes->getNamedItem(B("xmlns:kw"), &keywords), S_OK);
  EXPECT_EQ(TextOf(keywords.p), kKeywords);
  CComPtr<IXMLDOMNode> missing;
  EXPECT_EQ(attributes->getNamedItem(B("xmlns:none"), &missing), S_FALSE);
  EXPECT_FALSE(missing);
}

// Of three ParameterInit nodes one is kept and two are removed while the list is being read by
// index. The list must go on giving all three, and the removed nodes must stay usable, since the
// DomState keeps detached nodes allocated.
TEST_F(TicketTest, RemovingSelectedNodesWhileWalkingTheList) {
  CComPtr<IXMLDOMNodeList> inits = SelectAll("//psf:ParameterInit");
  long n = LengthOf(inits);
  ASSERT_EQ(n, 3);
  for (long i = 0; i < n; ++i) {
    CComPtr<IXMLDOMNode> init;
    ASSERT_EQ(inits->get_item(i, &init), S_OK);
    if (NameAttribute(init) == "kw:JobCopiesAllDocuments") continue;
    CComPtr<IXMLDOMNode> parent, removed;
    ASSERT_EQ(init->get_parentNode(&parent), S_OK);
    ASSERT_EQ(parent->removeChild(init, &removed), S_OK);
    // Compares object identity: the node handed back has to be the very object that was passed in,
    // not a second wrapper for it.
    EXPECT_TRUE(removed.IsEqualObject(init));
    // The removed node is still usable: its own subtree and name survive.
    EXPECT_EQ(NameOf(init.p), "pt:ParameterInit");
    CComPtr<IXMLDOMNode> noParent;
    // Unlinking clears the parent, and having none is reported as S_FALSE, not as an error.
    EXPECT_EQ(init->get_parentNode(&noParent), S_FALSE);
  }
  EXPECT_EQ(LengthOf(inits), 3);  // a snapshot
  // A fresh selection reads the tree as it is now: 3 less the 2 removed.
  EXPECT_EQ(LengthOf(SelectAll("//psf:ParameterInit")), 1);

  // Walking with nextNode gives the same nodes.
  inits->reset();
  long seen = 0;
  // The pointer is emptied after each step, so nextNode is never given one that still holds a
  // reference.
  for (CComPtr<IXMLDOMNode> node; inits->nextNode(&node) == S_OK; node = nullptr) ++seen;
  EXPECT_EQ(seen, 3);
}

// A created node's namespace is implied and has no declaration on the element. The serialiser has
// to write one where no ancestor declares it and leave it out where one does, so the same feature
// is checked alone and then inside the ticket.
TEST_F(TicketTest, CreatedNamespacedNodesSerialiseWithTheDocumentsPrefix) {
  VARIANT element = VarInt(NODE_ELEMENT), attribute = VarInt(NODE_ATTRIBUTE);
  CComPtr<IXMLDOMNode> feature, option;
  ASSERT_EQ(doc->createNode(element, B("pt:Feature"), B(kFramework), &feature), S_OK);
  ASSERT_EQ(doc->createNode(element, B("pt:Option"), B(kFramework), &option), S_OK);
  CComPtr<IXMLDOMNode> typeAttr;
  ASSERT_EQ(doc->createNode(attribute, B("xsi:type"), B("http://www.w3.org/2001/XMLSchema-instance"), &typeAttr), S_OK);
  CComPtr<IXMLDOMElement> featureElement;
  ASSERT_EQ(feature->QueryInterface(IID_PPV_ARGS(&featureElement)), S_OK);
  ASSERT_EQ(featureElement->setAttribute(B("name"), VarText("ns0000:JobRibbonType")), S_OK);
  CComPtr<IXMLDOMAttribute> typed;
  ASSERT_EQ(typeAttr->QueryInterface(IID_PPV_ARGS(&typed)), S_OK);
  ASSERT_EQ(typed->put_value(VarText("xsd:string")), S_OK);
  CComPtr<IXMLDOMElement> optionElement;
  ASSERT_EQ(option->QueryInterface(IID_PPV_ARGS(&optionElement)), S_OK);
  CComPtr<IXMLDOMAttribute> replaced;
  ASSERT_EQ(optionElement->setAttributeNode(typed, &replaced), S_OK);
  CComPtr<IXMLDOMNode> added;
  ASSERT_EQ(feature->appendChild(option, &added), S_OK);

  // Unattached, the feature declares what it needs.
  EXPECT_EQ(XmlOf(feature.p), std::string("<pt:Feature xmlns:pt=\"") + kFramework +
                                  "\" name=\"ns0000:JobRibbonType\"><pt:Option xmlns:xsi=\"http://www.w3.org/2001/"
                                  "XMLSchema-instance\" xsi:type=\"xsd:string\"/></pt:Feature>");
  // Created namespaces show no declaration among the attributes.
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  ASSERT_EQ(feature->get_attributes(&attributes), S_OK);
  long n = 0;
  attributes->get_length(&n);
  // The one attribute is name; the implied pt namespace is not listed.
  EXPECT_EQ(n, 1);

  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  ASSERT_EQ(root->appendChild(feature, &added), S_OK);
  // Inside the ticket the declarations of the root serve; selection finds the new feature.
  CComPtr<IXMLDOMNode> found = Select(doc, "//psf:Feature[@name = \"ns0000:JobRibbonType\"]/psf:Option");
  ASSERT_TRUE(found);
  std::string text = XmlOf(doc.p);
  // The expected text has no xmlns between its tags, so finding it shows that the root's
  // declarations are not repeated on the added nodes.
  EXPECT_NE(text.find("<pt:Feature name=\"ns0000:JobRibbonType\"><pt:Option xsi:type=\"xsd:string\"/></pt:Feature>"),
            std::string::npos)
      << text;
}

TEST(DomXPath, SelectionNamespacesText) {
  struct Case {
    const char16_t* text;
    HRESULT hr;
    // Compared just for texts that parse. A default declaration is accepted but binds nothing, so
    // the row with xmlns and xmlns:a counts 1.
    std::size_t bindings;
  } cases[] = {
      {u"xmlns:a='urn:a'", S_OK, 1},
      {u"xmlns:a='urn:a'  xmlns:b=\"urn:b\"", S_OK, 2},
      {u"", S_OK, 0},
      {u"xmlns='urn:default' xmlns:a='urn:a'", S_OK, 1},
      {u"xmlns:a=urn:a", E_FAIL, 0},
      {u"a='urn:a'", E_FAIL, 0},
      {u"xmlns:a='urn:a", E_FAIL, 0},
      {u"xmlns:1a='urn:a'", E_FAIL, 0},
  };
  // The failing rows are a value without quotes, an attribute that is no declaration, a value
  // whose quote is not closed, and a prefix that starts with a digit and so is no NCName.
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> bindings;
    EXPECT_EQ(xml::ParseSelectionNamespaces(c.text, &bindings), c.hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(bindings.size(), c.bindings);
    }
  }
  CComPtr<IXMLDOMDocument3> doc = NewDocument();
  // Setting the property applies the same rule and passes the failure on to the caller.
  EXPECT_EQ(doc->setProperty(B("SelectionNamespaces"), VarText("xmlns:a=broken")), E_FAIL);
  EXPECT_EQ(doc->setProperty(B("SelectionLanguage"), VarText("XSLPattern")), E_FAIL);
  VARIANT language;
  // Reading the language back shows that the refused value did not replace XPath.
  ASSERT_EQ(doc->getProperty(B("SelectionLanguage"), &language), S_OK);
  EXPECT_EQ(Utf8(language.bstrVal), "XPath");
  VariantClear(&language);
}

// Each selection starts as a new one would, whatever the thread selected before: no prefix bound
// for another document, its own document and context node, positions counted afresh.
TEST_F(TicketTest, TheNextSelectionKeepsNothingOfThisOne) {
  // The // keeps this query off the child walk in SelectNodes, so it is evaluated in the thread's
  // shared XPath context, with psf bound. The selections below then take over that context.
  ASSERT_TRUE(Select(doc, "//psf:Feature[@name = \"ns0000:JobColorAdjustmentRed\"]/psf:Option"));
  CComPtr<IXMLDOMDocument3> other =
      Parse("<psf:root xmlns:psf='urn:other'><psf:Feature>a</psf:Feature><b>1</b><b>2</b><b>3</b></psf:root>");
  CComPtr<IXMLDOMNodeList> list;
  // A psf binding left over from the ticket would make this query succeed with an empty list,
  // because the URIs differ. Failure is what proves the binding gone.
  EXPECT_TRUE(FAILED(other->selectNodes(B("//psf:Feature"), &list))) << "psf is bound only for the ticket";
  list.Release();
  // local-name() needs no bound prefix, so the count depends on the document alone: 1 here, 3 if
  // the ticket were still searched.
  ASSERT_EQ(other->selectNodes(B("//*[local-name() = 'Feature']"), &list), S_OK);
  EXPECT_EQ(LengthOf(list), 1) << "the other document's own feature, not the ticket's three";
  // The predicate depends on the position count, which must start afresh: b[2] is the element with
  // text 2.
  CComPtr<IXMLDOMNode> second = Select(other, "*/b[2]");
  ASSERT_TRUE(second);
  CComPtr<IXMLDOMNode> next;
  // Evaluated from that b, the first following sibling is the one with text 3. A context node kept
  // from before would lead elsewhere.
  ASSERT_EQ(second->selectSingleNode(B("following-sibling::b[1]"), &next), S_OK);
  ASSERT_TRUE(next);
  CComBSTR text;
  ASSERT_EQ(next->get_text(&text), S_OK);
  EXPECT_EQ(Utf8(text), "3");
  list.Release();
  // Bindings are stored with the document and registered again for each selection, so the ticket's
  // psf works once more.
  ASSERT_EQ(doc->selectNodes(B("//psf:Feature"), &list), S_OK);
  EXPECT_EQ(LengthOf(list), 3);
}

// A single node is the first in document order that the whole path selects, on plain child paths
// as on any other: no namespace for unprefixed names (r/d is in the default namespace), the first
// match below a later parent when an earlier parent has none, nothing beside elements; the root
// element carries no id.
TEST(DomXPath, SingleNodeIsTheFirstOfTheSelection) {
  // The first a has no c, so r/a/c/b must back out of it and go on to the second, reaching id 6 by
  // way of 3 and 5. The d element and its child are in a default namespace, so r/d finds nothing
  // while r/q:d/q:e finds 11.
  CComPtr<IXMLDOMDocument3> doc = Parse(
      "<r xmlns:p='urn:p'><a id='1'><b id='2'/></a><!-- c --><?pi x?>"
      "<a id='3'><b id='4'>x</b><c id='5'><b id='6'/></c></a><p:a id='7'><b id='8'/><c id='9'/></p:a>"
      "<d xmlns='urn:default' id='10'><e id='11'/></d><f id='12'><![CDATA[t]]><g id='13'/></f>"
      "<a.b-c_d id='14'/></r>");
  ASSERT_EQ(doc->setProperty(B("SelectionNamespaces"), VarText("xmlns:p='urn:p' xmlns:q='urn:default'")), S_OK);
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  struct Case {
    // Selects the context node: the root element, or else the document. From the document, "a"
    // finds nothing, because its one child element is r.
    bool fromRoot;
    const char* query;
    const char* id;  // "" when nothing is selected
  } cases[] = {
      {false, "r", ""},           {false, "r/a", "1"},    {false, "r/a/b", "2"},      {false, "r/a/c/b", "6"},
      {false, "r/a/c", "5"},      {false, "r/c", ""},     {false, "r/p:a/c", "9"},    {false, "r/d", ""},
      {false, "r/q:d/q:e", "11"}, {false, "r/f/g", "13"}, {false, "r/a.b-c_d", "14"}, {false, "a", ""},
      {false, "r/a[2]/b", "4"},   {false, "r//b", "2"},   {false, " r/a", "1"},       {true, "a/b", "2"},
      {true, "c/b", ""},          {true, "a/c/b", "6"},   {true, "p:a/b", "8"},
  };
  // In SelectNodes a plain path such as r/a/b is answered by walking the children when one node is
  // wanted; a prefix, a predicate, // or a leading space sends the query to XPath. The full list
  // is evaluated by XPath in either case, so its first entry is the answer the single selection
  // has to equal.
  for (const Case& c : cases) {
    IXMLDOMNode* context = c.fromRoot ? static_cast<IXMLDOMNode*>(root.p) : static_cast<IXMLDOMNode*>(doc.p);
    CComPtr<IXMLDOMNode> single;
    const HRESULT hr = context->selectSingleNode(B(c.query), &single);
    // The code must agree with the pointer: S_OK with a node, S_FALSE without one.
    ASSERT_EQ(hr, single ? S_OK : S_FALSE) << c.query;
    CComPtr<IXMLDOMNodeList> all;
    ASSERT_EQ(context->selectNodes(B(c.query), &all), S_OK) << c.query;
    CComPtr<IXMLDOMNode> first;
    if (LengthOf(all) > 0) ASSERT_EQ(all->get_item(0, &first), S_OK);
    ASSERT_EQ(single != nullptr, first != nullptr) << c.query;
    if (!single) {
      EXPECT_STREQ(c.id, "") << c.query;
      continue;
    }
    // Elements other than the root have ids of their own, so equal markup means the same node.
    EXPECT_EQ(XmlOf(single.p), XmlOf(first.p)) << c.query;
    CComPtr<IXMLDOMElement> element;
    // Stays "" for the root element, which has no id; the row for "r" therefore expects ""
    // although a node is found.
    std::string id;
    if (SUCCEEDED(single->QueryInterface(IID_PPV_ARGS(&element)))) {
      VARIANT value;
      VariantInit(&value);
      if (element->getAttribute(B("id"), &value) == S_OK && value.vt == VT_BSTR) id = Utf8(value.bstrVal);
      VariantClear(&value);
    }
    EXPECT_EQ(id, c.id) << c.query;
  }
}

TEST(DomXPath, ManifestPathsAndParentBaseName) {
  CComPtr<IXMLDOMDocument3> doc = Parse(
      "<manifest><Color><ShortEdgeDPI>300</ShortEdgeDPI></Color><Mono><ShortEdgeDPI>600</ShortEdgeDPI></Mono>"
      "<EmbossTopping>1</EmbossTopping></manifest>");
  CComPtr<IXMLDOMNodeList> list;
  // The wildcard takes each child of manifest, but EmbossTopping has no ShortEdgeDPI below it.
  // That leaves two nodes in document order, the order of the arrays below.
  ASSERT_EQ(doc->selectNodes(B("manifest/*/ShortEdgeDPI"), &list), S_OK);
  ASSERT_EQ(LengthOf(list), 2);
  const char* panels[] = {"Color", "Mono"};
  const char* dpis[] = {"300", "600"};
  for (long i = 0; i < 2; ++i) {
    CComPtr<IXMLDOMNode> node, parent;
    ASSERT_EQ(list->get_item(i, &node), S_OK);
    ASSERT_EQ(node->get_parentNode(&parent), S_OK);
    CComBSTR base;
    // The parent's name tells which branch of the wildcard a value came from.
    parent->get_baseName(&base);
    EXPECT_EQ(Utf8(base), panels[i]);
    EXPECT_EQ(TextOf(node.p), dpis[i]);
  }
  CComPtr<IXMLDOMNode> past;
  // The valid indexes are 0 and 1. One past the end gives S_FALSE and a null node, not a failure
  // code.
  EXPECT_EQ(list->get_item(2, &past), S_FALSE);
  EXPECT_FALSE(past);
}

}  // namespace
