/*
 * Exercises the XML building routines on a DOM document that the fixture creates anew for each
 * test. Children copies the direct children of a node into plain structs, so results can be
 * compared in document order without holding interfaces. Text arguments are fresh SysAllocString
 * results that the tests do not free, because the routines take them over. Elements received
 * through an out parameter are released by the test, before TearDown closes COM.
 */
#include "common/status/XmlRoutines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/ComBase.h"
#include "com/OleAuto_testhelper.h"
#include "com/Variant.h"

namespace {

// A copy of one child without any COM reference, so it stays valid after the child is released.
struct Node {
  DOMNodeType type;
  std::u16string name;
  std::u16string text;
};

// Gives an empty vector when there is no child list, and skips a child that cannot be fetched, so
// the result can be shorter than the list.
std::vector<Node> Children(IXMLDOMNode* parent) {
  std::vector<Node> nodes;
  IXMLDOMNodeList* list = nullptr;
  if (FAILED(parent->get_childNodes(&list)) || !list) return nodes;
  long length = 0;
  list->get_length(&length);
  for (long i = 0; i < length; ++i) {
    IXMLDOMNode* child = nullptr;
    if (FAILED(list->get_item(i, &child)) || !child) continue;
    Node node{};
    child->get_nodeType(&node.type);
    BSTR name = nullptr, text = nullptr;
    child->get_nodeName(&name);
    node.name = Take(name);
    // A text node's value keeps its white space (the text property drops it).
    if (node.type == NODE_TEXT) {
      VARIANT value;
      // Gives the variant a valid empty state, so that VariantClear works even if get_nodeValue
      // stores nothing.
      VariantInit(&value);
      child->get_nodeValue(&value);
      // Copied by the length of the BSTR, and before VariantClear frees the string.
      if (value.vt == VT_BSTR) node.text = std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
      VariantClear(&value);
    } else {
      child->get_text(&text);
      node.text = Take(text);
    }
    nodes.push_back(node);
    child->Release();
  }
  list->Release();
  return nodes;
}

class XmlRoutinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SUCCEEDED also accepts S_FALSE, the answer on a thread where COM is already initialised in
    // this model.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&doc_)), S_OK);
  }
  void TearDown() override {
    // TearDown runs even after a failed SetUp, when doc_ may still be null. The document has to go
    // before CoUninitialize, while COM is still available to it.
    if (doc_) doc_->Release();
    CoUninitialize();
  }
  IXMLDOMDocument2* doc_ = nullptr;
};

TEST_F(XmlRoutinesTest, BuildsAStatusDocument) {
  ASSERT_EQ(XmlAppendProcessingInstruction(doc_, SysAllocString(u"xml"), SysAllocString(u"version='1.0'")), S_OK);
  ASSERT_EQ(XmlAppendComment(doc_, SysAllocString(u"Printer options2 xml file.")), S_OK);
  IXMLDOMElement* root = nullptr;
  ASSERT_EQ(XmlCreateElement(doc_, SysAllocString(u"PrinterInfo"), &root), S_OK);
  ASSERT_NE(root, nullptr);

  IXMLDOMElement* status = nullptr;
  ASSERT_EQ(XmlAppendIndentedElement(doc_, SysAllocString(u"PrinterStatus"), SysAllocString(u"\n\t"), root, &status),
            S_OK);
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(XmlAppendTextNode(doc_, SysAllocString(u"0"), status), S_OK);
  status->Release();
  // Without an out parameter the element is released by the routine.
  ASSERT_EQ(XmlAppendIndentedElement(doc_, SysAllocString(u"PortType"), SysAllocString(u"\n\t"), root, nullptr), S_OK);
  ASSERT_EQ(XmlAppendTextNode(doc_, SysAllocString(u"\n"), root), S_OK);
  // The root joins the document last; its children were added while it was detached. The document
  // holds its own reference, so the test's root stays usable below and still needs its Release.
  ASSERT_EQ(XmlAppendChild(root, doc_), S_OK);

  const std::vector<Node> top = Children(doc_);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].type, NODE_PROCESSING_INSTRUCTION);
  EXPECT_EQ(top[0].name, u"xml");
  EXPECT_EQ(top[1].type, NODE_COMMENT);
  EXPECT_EQ(top[1].text, u"Printer options2 xml file.");
  EXPECT_EQ(top[2].type, NODE_ELEMENT);
  EXPECT_EQ(top[2].name, u"PrinterInfo");

  const std::vector<Node> children = Children(root);
  // Each of the two indented elements brings a text node and itself, and the final line break is
  // the fifth child: 2 + 2 + 1.
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(children[0].type, NODE_TEXT);
  EXPECT_EQ(children[0].text, u"\n\t");
  EXPECT_EQ(children[1].name, u"PrinterStatus");
  EXPECT_EQ(children[1].text, u"0");
  EXPECT_EQ(children[2].text, u"\n\t");
  EXPECT_EQ(children[3].name, u"PortType");
  EXPECT_EQ(children[4].type, NODE_TEXT);
  EXPECT_EQ(children[4].text, u"\n");
  root->Release();
}

TEST_F(XmlRoutinesTest, RefusedElementNameLeavesTheParentUntouched) {
  IXMLDOMElement* root = nullptr;
  ASSERT_EQ(XmlCreateElement(doc_, SysAllocString(u"Root"), &root), S_OK);

  // A non-null marker that is never dereferenced: it shows that the out parameter is set to null
  // even when the call throws.
  IXMLDOMElement* bad = reinterpret_cast<IXMLDOMElement*>(1);
  try {
    XmlCreateElement(doc_, SysAllocString(u"not a name"), &bad);
    ADD_FAILURE() << "no exception";
  } catch (HRESULT hr) {
    EXPECT_TRUE(FAILED(hr));
  }
  EXPECT_EQ(bad, nullptr);

  IXMLDOMElement* element = reinterpret_cast<IXMLDOMElement*>(1);
  EXPECT_EQ(XmlAppendIndentedElement(doc_, SysAllocString(u"not a name"), SysAllocString(u"\n\t"), root, &element),
            E_UNEXPECTED);
  EXPECT_EQ(element, nullptr);
  // The element is created before the indentation is appended, so a refused name leaves no stray
  // text node behind.
  EXPECT_TRUE(Children(root).empty());
  root->Release();
}

TEST_F(XmlRoutinesTest, MissingNodesAreFailuresNotCrashes) {
  EXPECT_EQ(XmlAppendComment(nullptr, SysAllocString(u"x")), E_UNEXPECTED);
  // The text node is created, then XmlAppendChild refuses the null parent by throwing E_POINTER as
  // a bare HRESULT, which the catch-all turns into E_UNEXPECTED.
  EXPECT_EQ(XmlAppendTextNode(doc_, SysAllocString(u"x"), nullptr), E_UNEXPECTED);
  EXPECT_EQ(XmlAppendIndentedElement(doc_, SysAllocString(u"A"), SysAllocString(u"\n\t"), nullptr, nullptr),
            E_UNEXPECTED);
  EXPECT_THROW(XmlAppendChild(nullptr, doc_), HRESULT);
}

}  // namespace
