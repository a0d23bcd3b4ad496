// The DOM document on arbitrary documents: loadXML of the text, or load from a byte stream that
// hands the bytes out in pieces (encoding detection included). A loaded document is then walked,
// serialised, selected from and loaded again from its own serialisation.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "TrickleStream.h"
#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"

namespace {

VARIANT Unknown(IUnknown* unknown) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = unknown;  // borrowed
  return v;
}

// Visits the nodes under node, depth first, as a reader of the document would.
void Walk(IXMLDOMNode* node, int depth) {
  if (depth > 200) return;
  CComBSTR name, text;
  node->get_nodeName(&name);
  node->get_text(&text);
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  if (node->get_attributes(&attributes) == S_OK && attributes) {
    long count = 0;
    attributes->get_length(&count);
    for (long i = 0; i < count; ++i) {
      CComPtr<IXMLDOMNode> attribute;
      if (attributes->get_item(i, &attribute) == S_OK) {
        CComBSTR uri, value;
        attribute->get_namespaceURI(&uri);
        attribute->get_text(&value);
      }
    }
  }
  CComPtr<IXMLDOMNode> child;
  node->get_firstChild(&child);
  while (child) {
    Walk(child, depth + 1);
    CComPtr<IXMLDOMNode> next;
    child->get_nextSibling(&next);
    child = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  const std::size_t piece = fuzz::PieceSize(input.Byte());
  const std::string_view bytes = input.Rest();

  CComPtr<IXMLDOMDocument3> doc;
  FUZZ_CHECK(xml::CreateDOMDocument60(nullptr, IID_PPV_ARGS(&doc)) == S_OK);
  doc->put_preserveWhiteSpace((mode & 2) ? VARIANT_TRUE : VARIANT_FALSE);
  VARIANT_BOOL ok = VARIANT_FALSE;
  if (mode & 1) {
    fuzz::TrickleStream stream(bytes, piece);
    doc->load(Unknown(&stream), &ok);
  } else {
    CComBSTR text(std::u16string_view(win32::Utf8ToUtf16(bytes)));
    doc->loadXML(text, &ok);
  }

  CComPtr<IXMLDOMParseError> error;
  FUZZ_CHECK(doc->get_parseError(&error) == S_OK && error);
  LONG code = 0;
  error->get_errorCode(&code);
  if (ok != VARIANT_TRUE) {
    FUZZ_CHECK(code != 0);
    CComBSTR reason;
    error->get_reason(&reason);
    return 0;
  }

  Walk(doc, 0);
  CComBSTR xml;
  FUZZ_CHECK(doc->get_xml(&xml) == S_OK);
  CComPtr<IXMLDOMNodeList> nodes;
  if (doc->selectNodes(CComBSTR(u"//*[@*]"), &nodes) == S_OK && nodes) {
    long length = 0;
    nodes->get_length(&length);
  }

  // What the document wrote of itself loads again.
  CComPtr<IXMLDOMDocument3> copy;
  FUZZ_CHECK(xml::CreateDOMDocument60(nullptr, IID_PPV_ARGS(&copy)) == S_OK);
  VARIANT_BOOL copyOk = VARIANT_FALSE;
  copy->loadXML(xml, &copyOk);
  FUZZ_CHECK(copyOk == VARIANT_TRUE);
  return 0;
}
