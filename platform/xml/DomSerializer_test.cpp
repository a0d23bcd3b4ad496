// The text the DOM writes: the status documents that every deliverable exchanges are compared
// byte for byte, so the declaration, the line breaks between top-level nodes and the escaping
// must be exactly the DOM's.
#include "DomSerializer.h"

#include <gtest/gtest.h>

#include "DomTestSupport_testhelper.h"

using namespace xmltest;

namespace {

// Builds the document the way the status records do: declaration, comment, root element with a
// "\n\t" text node before every child and "\n" before the root closes.
class StatusDocument {
 public:
  StatusDocument() : doc_(NewDocument()) {
    CComPtr<IXMLDOMProcessingInstruction> pi;
    EXPECT_EQ(doc_->createProcessingInstruction(B("xml"), B("version='1.0'"), &pi), S_OK);
    Append(doc_, pi);
    CComPtr<IXMLDOMComment> comment;
    EXPECT_EQ(doc_->createComment(B("Printer options2 xml file."), &comment), S_OK);
    Append(doc_, comment);
    EXPECT_EQ(doc_->createElement(B("PrinterInfo"), &root_), S_OK);
  }

  void Add(const std::string& name, const std::string& text) {
    AppendText(root_, "\n\t");
    CComPtr<IXMLDOMElement> element;
    EXPECT_EQ(doc_->createElement(B(name), &element), S_OK);
    Append(root_, element);
    AppendText(element, text);
  }

  CComPtr<IXMLDOMDocument3> Finish() {
    AppendText(root_, "\n");
    Append(doc_, root_);
    return doc_;
  }

 private:
  static void Append(IXMLDOMNode* parent, IXMLDOMNode* child) {
    CComPtr<IXMLDOMNode> added;
    ASSERT_EQ(parent->appendChild(child, &added), S_OK);
    ASSERT_TRUE(added);
  }
  void AppendText(IXMLDOMNode* parent, const std::string& text) {
    CComPtr<IXMLDOMText> node;
    ASSERT_EQ(doc_->createTextNode(B(text), &node), S_OK);
    Append(parent, node);
  }

  CComPtr<IXMLDOMDocument3> doc_;
  CComPtr<IXMLDOMElement> root_;
};

const char kStatusText[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<!--Printer options2 xml file.-->\r\n"
    "<PrinterInfo>\n"
    "\t<PrinterStatus>2</PrinterStatus>\n"
    "\t<PrinterAddress>0.0.0.0</PrinterAddress>\n"
    "\t<RibbonLotCode></RibbonLotCode>\n"
    "\t<MessageNumber>-5</MessageNumber>\n"
    "</PrinterInfo>\r\n";

TEST(DomSerializer, StatusDocumentAsTheRecordsWriteIt) {
  StatusDocument status;
  status.Add("PrinterStatus", "2");
  status.Add("PrinterAddress", "0.0.0.0");
  status.Add("RibbonLotCode", "");
  status.Add("MessageNumber", "-5");
  CComPtr<IXMLDOMDocument3> doc = status.Finish();
  EXPECT_EQ(XmlOf(doc.p), kStatusText);

  // The first two children are the declaration and the comment, ahead of the root.
  CComPtr<IXMLDOMNode> first;
  ASSERT_EQ(doc->get_firstChild(&first), S_OK);
  DOMNodeType type;
  first->get_nodeType(&type);
  EXPECT_EQ(type, NODE_PROCESSING_INSTRUCTION);
  EXPECT_EQ(NameOf(first.p), "xml");
}

TEST(DomSerializer, StatusDocumentReadsBack) {
  // By default white space between elements is not kept, and an empty element has no text node.
  CComPtr<IXMLDOMDocument3> doc = Parse(kStatusText);
  EXPECT_EQ(
      XmlOf(doc.p),
      "<?xml version=\"1.0\"?>\r\n<!--Printer options2 xml file.-->\r\n<PrinterInfo><PrinterStatus>2</PrinterStatus>"
      "<PrinterAddress>0.0.0.0</PrinterAddress><RibbonLotCode/><MessageNumber>-5</MessageNumber></PrinterInfo>\r\n");
  CComPtr<IXMLDOMDocument3> kept = NewDocument();
  ASSERT_EQ(kept->put_preserveWhiteSpace(VARIANT_TRUE), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(kept->loadXML(B(kStatusText), &ok), S_OK);
  // Parsed, "<RibbonLotCode></RibbonLotCode>" has no child, where the built one had an empty text.
  std::string expected = kStatusText;
  expected.replace(expected.find("<RibbonLotCode></RibbonLotCode>"), 31, "<RibbonLotCode/>");
  EXPECT_EQ(XmlOf(kept.p), expected);

  CComPtr<IXMLDOMNode> status = Select(doc, "PrinterInfo/PrinterStatus");
  ASSERT_TRUE(status);
  EXPECT_EQ(TextOf(status.p), "2");
  CComPtr<IXMLDOMNode> message = Select(doc, "PrinterInfo/MessageNumber");
  ASSERT_TRUE(message);
  EXPECT_EQ(TextOf(message.p), "-5");
}

TEST(DomSerializer, EscapesTextAndAttributes) {
  struct Case {
    const char* text;
    const char* asText;
    const char* asAttribute;
  } cases[] = {
      {"a & b", "a &amp; b", "a &amp; b"},
      {"<tag>", "&lt;tag&gt;", "&lt;tag&gt;"},
      {"say \"hi\"", "say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it's", "it's"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    CComPtr<IXMLDOMDocument3> doc = NewDocument();
    CComPtr<IXMLDOMElement> element;
    ASSERT_EQ(doc->createElement(B("e"), &element), S_OK);
    ASSERT_EQ(element->setAttribute(B("a"), VarText(c.text)), S_OK);
    ASSERT_EQ(element->put_text(B(c.text)), S_OK);
    EXPECT_EQ(XmlOf(element.p), std::string("<e a=\"") + c.asAttribute + "\">" + c.asText + "</e>") << c.text;

    // And the text survives a round trip through the document text.
    CComPtr<IXMLDOMNode> added;
    ASSERT_EQ(doc->appendChild(element, &added), S_OK);
    CComPtr<IXMLDOMDocument3> back = Parse(XmlOf(doc.p));
    CComPtr<IXMLDOMNode> e = Select(back, "/e");
    ASSERT_TRUE(e);
    EXPECT_EQ(TextOf(e.p), c.text);
    CComPtr<IXMLDOMNode> a = Select(back, "/e/@a");
    ASSERT_TRUE(a);
    EXPECT_EQ(TextOf(a.p), c.text);
  }
}

TEST(DomSerializer, DeclarationForms) {
  struct Case {
    const char* data;
    const char* property;  // get_xml
    const char* file;      // save
  } cases[] = {
      {"version='1.0'", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?>"},
      {"version=\"1.0\" encoding='UTF-8'", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      {"version='1.0' standalone='yes'", "<?xml version=\"1.0\" standalone=\"yes\"?>",
       "<?xml version=\"1.0\" standalone=\"yes\"?>"},
  };
  for (const Case& c : cases) {
    CComPtr<IXMLDOMDocument3> doc = NewDocument();
    CComPtr<IXMLDOMProcessingInstruction> pi;
    ASSERT_EQ(doc->createProcessingInstruction(B("xml"), B(c.data), &pi), S_OK);
    CComPtr<IXMLDOMNode> added;
    ASSERT_EQ(doc->appendChild(pi, &added), S_OK);
    EXPECT_EQ(XmlOf(pi.p), c.property) << c.data;
    auto* docNode = reinterpret_cast<xmlNodePtr>(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr declaration = xmlNewDocPI(reinterpret_cast<xmlDocPtr>(docNode), BAD_CAST "xml", BAD_CAST c.data);
    xmlAddChild(docNode, declaration);
    EXPECT_EQ(xml::SerializeNode(docNode, xml::XmlOutput::File), std::string(c.file) + "\r\n");
    xmlFreeDoc(reinterpret_cast<xmlDocPtr>(docNode));
  }
}

TEST(DomSerializer, EmptyElementsAndOtherNodes) {
  CComPtr<IXMLDOMDocument3> doc = Parse("<r><a/><b></b><![CDATA[x<y]]><?pi data?><?bare?><!--c--></r>");
  EXPECT_EQ(XmlOf(doc.p), "<r><a/><b/><![CDATA[x<y]]><?pi data?><?bare?><!--c--></r>\r\n");
}

}  // namespace
