// Tree operations and node lifetime: removed nodes stay usable after their document object is
// gone, live child lists follow removals, the tree's rules are kept, attributes and text behave
// as the DOM callers expect.
#include "DomNode.h"

#include <gtest/gtest.h>

#include "DomTestSupport_testhelper.h"

using namespace xmltest;

namespace {

// Uses EXPECT because ASSERT needs a function that returns void; on failure the test goes on with
// whatever root then holds.
CComPtr<IXMLDOMElement> Root(IXMLDOMDocument* doc) {
  CComPtr<IXMLDOMElement> root;
  EXPECT_EQ(doc->get_documentElement(&root), S_OK);
  return root;
}

// Five children, two of them Glyphs. Index 0 is a Path and goes; the Glyphs that moves to 0
// advances i to 1; two Paths go at index 1; the last Glyphs ends the loop with i = n = 2. A
// snapshot would return the removed Path at index 0 again, and its second removal would fail.
TEST(DomNode, LiveChildListFollowsRemovalsAtTheSameIndex) {
  CComPtr<IXMLDOMDocument3> doc = Parse("<Canvas><Path/><Glyphs/><Path/><Path/><Glyphs/></Canvas>");
  CComPtr<IXMLDOMElement> root = Root(doc);
  CComPtr<IXMLDOMNodeList> children;
  ASSERT_EQ(root->get_childNodes(&children), S_OK);
  long n = LengthOf(children);
  for (long i = 0; i < n;) {
    CComPtr<IXMLDOMNode> child;
    ASSERT_EQ(children->get_item(i, &child), S_OK);
    if (NameOf(child.p) == "Path") {
      CComPtr<IXMLDOMNode> removed;
      ASSERT_EQ(root->removeChild(child, &removed), S_OK);
      --n;
    } else {
      ++i;
    }
  }
  EXPECT_EQ(XmlOf(root.p), "<Canvas><Glyphs/><Glyphs/></Canvas>");
  EXPECT_EQ(LengthOf(children), 2);
}

// The inner block releases the document, the root and a, so afterwards the tree is reached just
// through kept and child.
TEST(DomNode, RemovedNodesOutliveTheirDocumentObject) {
  CComPtr<IXMLDOMNode> kept;
  CComPtr<IXMLDOMNode> child;
  {
    CComPtr<IXMLDOMDocument3> doc = Parse("<r><a x=\"1\"><b>text</b></a><c/></r>");
    CComPtr<IXMLDOMNode> a = Select(doc, "/r/a");
    ASSERT_TRUE(a);
    CComPtr<IXMLDOMElement> root = Root(doc);
    ASSERT_EQ(root->removeChild(a, &kept), S_OK);
    ASSERT_EQ(kept->get_firstChild(&child), S_OK);
    // Removing twice is refused, not a second unlink.
    CComPtr<IXMLDOMNode> again;
    EXPECT_EQ(root->removeChild(a, &again), E_INVALIDARG);
    // The removed element is gone from the document at once. A document's xml ends in a line
    // break, an element's does not.
    EXPECT_EQ(XmlOf(doc.p), "<r><c/></r>\r\n");
  }
  EXPECT_EQ(XmlOf(kept.p), "<a x=\"1\"><b>text</b></a>");
  EXPECT_EQ(TextOf(child.p), "text");
  CComPtr<IXMLDOMDocument> owner;
  // The owner is asked for after the first document object has gone. It must show the same tree,
  // still without the removed element.
  ASSERT_EQ(kept->get_ownerDocument(&owner), S_OK);
  EXPECT_EQ(XmlOf(owner.p), "<r><c/></r>\r\n");
}

// First the refused calls, then a check that they changed nothing, then the allowed moves. second
// and text are turned away by the document here and find their place under the root further down,
// so a refusal must leave a node usable.
TEST(DomNode, TreeRulesAreKept) {
  CComPtr<IXMLDOMDocument3> doc = Parse("<r><a><b/></a></r>");
  CComPtr<IXMLDOMNode> a = Select(doc, "/r/a"), b = Select(doc, "/r/a/b");
  CComPtr<IXMLDOMNode> out;
  EXPECT_EQ(b->appendChild(a, &out), E_FAIL);  // a node into its own subtree
  EXPECT_EQ(a->appendChild(a, &out), E_FAIL);
  CComPtr<IXMLDOMElement> second;
  ASSERT_EQ(doc->createElement(B("second"), &second), S_OK);
  EXPECT_EQ(doc->appendChild(second, &out), E_FAIL);  // one document element
  CComPtr<IXMLDOMText> text;
  ASSERT_EQ(doc->createTextNode(B("loose"), &text), S_OK);
  EXPECT_EQ(doc->appendChild(text, &out), E_FAIL);
  CComPtr<IXMLDOMAttribute> attr;
  ASSERT_EQ(doc->createAttribute(B("x"), &attr), S_OK);
  EXPECT_EQ(a->appendChild(attr, &out), E_FAIL);
  EXPECT_EQ(text->appendChild(second, &out), E_FAIL);
  // An empty name, a leading digit, a blank, markup characters and a second colon: none is a valid
  // qualified name, and the out pointer must stay null.
  for (const char* bad : {"", "1abc", "a b", "<x>", "a:b:c"}) {
    CComPtr<IXMLDOMElement> e;
    EXPECT_EQ(doc->createElement(B(bad), &e), E_FAIL) << bad;
    EXPECT_FALSE(e);
  }
  EXPECT_EQ(XmlOf(doc.p), "<r><a><b/></a></r>\r\n");

  // Moving: appending an attached node takes it from its old place.
  CComPtr<IXMLDOMElement> root = Root(doc);
  ASSERT_EQ(root->appendChild(b, &out), S_OK);
  EXPECT_EQ(XmlOf(doc.p), "<r><a/><b/></r>\r\n");
  // insertBefore and replaceChild.
  VARIANT before = VarUnknown(a);
  ASSERT_EQ(root->insertBefore(second, before, &out), S_OK);
  EXPECT_EQ(XmlOf(doc.p), "<r><second/><a/><b/></r>\r\n");
  CComPtr<IXMLDOMNode> old;
  // The text node that the document refused is allowed below an element. The call hands back the
  // replaced node, which must compare equal to the pointer a.
  ASSERT_EQ(root->replaceChild(text, a, &old), S_OK);
  EXPECT_TRUE(old.IsEqualObject(a));
  EXPECT_EQ(XmlOf(doc.p), "<r><second/>loose<b/></r>\r\n");
  // The document element can be replaced as a whole.
  CComPtr<IXMLDOMElement> fresh;
  ASSERT_EQ(doc->createElement(B("fresh"), &fresh), S_OK);
  // Works although the document already has a root, because the new element takes the old one's
  // place and does not join it.
  ASSERT_EQ(doc->putref_documentElement(fresh), S_OK);
  EXPECT_EQ(XmlOf(doc.p), "<fresh/>\r\n");
}

// libxml2's own xmlAddChild merges a text node into a text neighbour and frees it, which would
// leave t2 pointing at freed memory. The two nodes must therefore stay separate until normalize is
// called.
TEST(DomNode, AdjacentTextNodesStayApart) {
  CComPtr<IXMLDOMDocument3> doc = NewDocument();
  CComPtr<IXMLDOMElement> e;
  ASSERT_EQ(doc->createElement(B("e"), &e), S_OK);
  CComPtr<IXMLDOMText> t1, t2;
  doc->createTextNode(B("\n\t"), &t1);
  doc->createTextNode(B("x"), &t2);
  CComPtr<IXMLDOMNode> out;
  ASSERT_EQ(e->appendChild(t1, &out), S_OK);
  out = nullptr;
  ASSERT_EQ(e->appendChild(t2, &out), S_OK);
  CComPtr<IXMLDOMNodeList> children;
  e->get_childNodes(&children);
  EXPECT_EQ(LengthOf(children), 2);
  CComPtr<IXMLDOMNode> last;
  ASSERT_EQ(e->get_lastChild(&last), S_OK);
  EXPECT_TRUE(last.IsEqualObject(t2));  // same node, seen through another object
  // Both text objects still work after a normalize merged the nodes.
  ASSERT_EQ(e->normalize(), S_OK);
  EXPECT_EQ(XmlOf(e.p), "<e>\n\tx</e>");
  CComBSTR data;
  // The element now holds the merged text, yet t2 still reads "x": the merge must neither free nor
  // rewrite the node behind t2.
  ASSERT_EQ(t2->get_data(&data), S_OK);
  EXPECT_EQ(Utf8(data), "x");
}

// The copy has to bring along what it depends on, here the declaration of v, which its child
// element uses.
TEST(DomNode, NodesFromAnotherDocumentAreCopiedIn) {
  CComPtr<IXMLDOMDocument3> target = Parse("<Report/>");
  CComPtr<IXMLDOMDocument3> source = Parse("<OsVersion xmlns:v=\"urn:v\"><v:Major>10</v:Major></OsVersion>");
  CComPtr<IXMLDOMElement> sourceRoot = Root(source);
  CComPtr<IXMLDOMNode> added;
  ASSERT_EQ(Root(target)->appendChild(sourceRoot, &added), S_OK);
  EXPECT_FALSE(added.IsEqualObject(sourceRoot));
  EXPECT_EQ(XmlOf(target.p), "<Report><OsVersion xmlns:v=\"urn:v\"><v:Major>10</v:Major></OsVersion></Report>\r\n");
  // The source keeps its element; the copy lives on after the source goes.
  EXPECT_EQ(XmlOf(source.p), "<OsVersion xmlns:v=\"urn:v\"><v:Major>10</v:Major></OsVersion>\r\n");
  // With both source pointers released, a copy that still leaned on the source's names or
  // namespace would fail in the query below.
  sourceRoot = nullptr;
  source = nullptr;
  // The query binds its own prefix x to urn:v and still finds v:Major, so the match goes by
  // namespace and not by prefix.
  ASSERT_EQ(target->setProperty(B("SelectionNamespaces"), VarText("xmlns:x='urn:v'")), S_OK);
  CComPtr<IXMLDOMNode> major = Select(target, "/Report/OsVersion/x:Major");
  ASSERT_TRUE(major);
  EXPECT_EQ(TextOf(major.p), "10");
}

TEST(DomNode, TextAndTypedValue) {
  CComPtr<IXMLDOMDocument3> doc = Parse("<r><a>  padded  </a><b>x<i>y</i><!--no-->z</b></r>");
  // The text of b joins "x", "y" from inside i, and "z", and leaves out the comment. The text()
  // path matches both "x" and "z"; the first in document order is returned.
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {{"/r/a", "padded"}, {"/r/b", "xyz"}, {"/r/b/text()", "x"}};
  for (const Case& c : cases) {
    CComPtr<IXMLDOMNode> node = Select(doc, c.path);
    ASSERT_TRUE(node) << c.path;
    EXPECT_EQ(TextOf(node.p), c.text) << c.path;
  }
  CComPtr<IXMLDOMNode> a = Select(doc, "/r/a");
  VARIANT typed;
  ASSERT_EQ(a->get_nodeTypedValue(&typed), S_OK);
  EXPECT_EQ(typed.vt, VT_BSTR);
  EXPECT_EQ(Utf8(typed.bstrVal), "padded");
  VariantClear(&typed);
  VARIANT value;
  // The same element that gave "padded" as its typed value has no node value, hence S_FALSE and
  // VT_NULL.
  EXPECT_EQ(a->get_nodeValue(&value), S_FALSE);
  EXPECT_EQ(value.vt, VT_NULL);

  // put_text replaces the children; the old ones stay valid.
  CComPtr<IXMLDOMNode> b = Select(doc, "/r/b"), i = Select(doc, "/r/b/i");
  // The string is taken as text, not as markup: "&" and "<" are stored as they are and escaped on
  // output. i was fetched beforehand to show that a replaced child can still be read.
  ASSERT_EQ(b->put_text(B("new & <text>")), S_OK);
  EXPECT_EQ(XmlOf(b.p), "<b>new &amp; &lt;text&gt;</b>");
  EXPECT_EQ(XmlOf(i.p), "<i>y</i>");
  ASSERT_EQ(b->put_nodeTypedValue(VarInt(-7)), S_OK);
  EXPECT_EQ(TextOf(b.p), "-7");

  // With white space preserved, text keeps it.
  CComPtr<IXMLDOMDocument3> kept = NewDocument();
  kept->put_preserveWhiteSpace(VARIANT_TRUE);
  VARIANT_BOOL ok;
  ASSERT_EQ(kept->loadXML(B("<a>  padded  </a>"), &ok), S_OK);
  EXPECT_EQ(TextOf(Root(kept).p), "  padded  ");
}

TEST(DomNode, Attributes) {
  CComPtr<IXMLDOMDocument3> doc = Parse("<Path Fill=\"#ff000000\" Stroke=\"#ff000000\" StrokeThickness=\"0.5\"/>");
  CComPtr<IXMLDOMElement> path = Root(doc);
  VARIANT value;
  ASSERT_EQ(path->getAttribute(B("Fill"), &value), S_OK);
  EXPECT_EQ(Utf8(value.bstrVal), "#ff000000");
  VariantClear(&value);
  // A missing attribute is not an error: S_FALSE with VT_NULL, which callers can tell apart from
  // an attribute that is present but empty.
  EXPECT_EQ(path->getAttribute(B("Opacity"), &value), S_FALSE);
  EXPECT_EQ(value.vt, VT_NULL);

  ASSERT_EQ(path->setAttribute(B("Fill"), VarText("#ffffffff")), S_OK);
  ASSERT_EQ(path->setAttribute(B("Data"), VarText("M 0,0 L 1,1")), S_OK);
  ASSERT_EQ(path->removeAttribute(B("StrokeThickness")), S_OK);
  // removeAttribute accepts a missing name with S_OK, while removeNamedItem on the attribute map
  // reports S_FALSE for one.
  ASSERT_EQ(path->removeAttribute(B("Absent")), S_OK);
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  ASSERT_EQ(path->get_attributes(&attributes), S_OK);
  CComPtr<IXMLDOMNode> stroke;
  ASSERT_EQ(attributes->removeNamedItem(B("Stroke"), &stroke), S_OK);
  EXPECT_EQ(XmlOf(stroke.p), "Stroke=\"#ff000000\"");
  CComPtr<IXMLDOMNode> none;
  EXPECT_EQ(attributes->removeNamedItem(B("Stroke"), &none), S_FALSE);
  // Changing Fill kept its place in the order; the new Data went to the end.
  EXPECT_EQ(XmlOf(path.p), "<Path Fill=\"#ffffffff\" Data=\"M 0,0 L 1,1\"/>");

  // A declaration set as an attribute is a declaration.
  ASSERT_EQ(path->setAttribute(B("xmlns:x"), VarText("urn:x")), S_OK);
  // Depends on the line before: the prefix x must already be declared for the attribute to get the
  // namespace urn:x. In the output the declaration comes ahead of Fill, although it was set later.
  ASSERT_EQ(path->setAttribute(B("x:mark"), VarText("1")), S_OK);
  CComBSTR uri;
  CComPtr<IXMLDOMAttribute> mark;
  ASSERT_EQ(path->getAttributeNode(B("x:mark"), &mark), S_OK);
  mark->get_namespaceURI(&uri);
  EXPECT_EQ(Utf8(uri), "urn:x");
  EXPECT_EQ(XmlOf(path.p), "<Path xmlns:x=\"urn:x\" Fill=\"#ffffffff\" Data=\"M 0,0 L 1,1\" x:mark=\"1\"/>");

  // setAttributeNode replaces an attribute of the same name and hands the old one back.
  CComPtr<IXMLDOMAttribute> fill;
  ASSERT_EQ(doc->createAttribute(B("Fill"), &fill), S_OK);
  fill->put_value(VarText("#00ffffff"));
  CComPtr<IXMLDOMAttribute> replaced;
  ASSERT_EQ(path->setAttributeNode(fill, &replaced), S_OK);
  ASSERT_TRUE(replaced);
  VARIANT old;
  replaced->get_value(&old);
  EXPECT_EQ(Utf8(old.bstrVal), "#ffffffff");
  VariantClear(&old);
  EXPECT_EQ(XmlOf(path.p), "<Path xmlns:x=\"urn:x\" Fill=\"#00ffffff\" Data=\"M 0,0 L 1,1\" x:mark=\"1\"/>");
  // An attribute that belongs to one element cannot be set on another.
  CComPtr<IXMLDOMElement> other;
  doc->createElement(B("other"), &other);
  // fill now belongs to path and would have to be removed from there first.
  EXPECT_EQ(other->setAttributeNode(fill, nullptr), E_FAIL);
}

TEST(DomNode, CloneDeepAndShallow) {
  CComPtr<IXMLDOMDocument3> doc = Parse("<r><a k=\"v\"><b>t</b></a></r>");
  CComPtr<IXMLDOMNode> a = Select(doc, "/r/a");
  CComPtr<IXMLDOMNode> deep, shallow;
  ASSERT_EQ(a->cloneNode(VARIANT_TRUE, &deep), S_OK);
  // A shallow clone keeps the attributes of an element and drops its children. Neither clone is
  // put into the tree, so a parent is not found.
  ASSERT_EQ(a->cloneNode(VARIANT_FALSE, &shallow), S_OK);
  EXPECT_EQ(XmlOf(deep.p), "<a k=\"v\"><b>t</b></a>");
  EXPECT_EQ(XmlOf(shallow.p), "<a k=\"v\"/>");
  CComPtr<IXMLDOMNode> parent;
  EXPECT_EQ(deep->get_parentNode(&parent), S_FALSE);
  CComPtr<IXMLDOMNode> docCopy;
  ASSERT_EQ(doc->cloneNode(VARIANT_TRUE, &docCopy), S_OK);
  EXPECT_EQ(XmlOf(docCopy.p), XmlOf(doc.p));
}

// Offsets and lengths count UTF-16 units. The emoji is a surrogate pair, so the units are a = 0,
// the pair = 1 and 2, b = 3, and the length is 4. substringData(1, 2) covers exactly the pair.
TEST(DomNode, CharacterDataInUtf16Units) {
  CComPtr<IXMLDOMDocument3> doc = NewDocument();
  CComPtr<IXMLDOMText> text;
  ASSERT_EQ(doc->createTextNode(CComBSTR(u"a\U0001F600b"), &text), S_OK);
  long length = 0;
  ASSERT_EQ(text->get_length(&length), S_OK);
  EXPECT_EQ(length, 4);
  CComBSTR part;
  ASSERT_EQ(text->substringData(1, 2, &part), S_OK);
  EXPECT_EQ(std::u16string(part, part.Length()), u"\U0001F600");
  CComBSTR outside;
  // Offset 5 lies past the length of 4, so the call is refused and not cut down to an empty
  // string.
  EXPECT_EQ(text->substringData(5, 1, &outside), E_INVALIDARG);
  ASSERT_EQ(text->appendData(CComBSTR(u"c")), S_OK);
  ASSERT_EQ(text->deleteData(0, 1), S_OK);
  CComBSTR data;
  text->get_data(&data);
  EXPECT_EQ(std::u16string(data, data.Length()), u"\U0001F600bc");
}

}  // namespace
