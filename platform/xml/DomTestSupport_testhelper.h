// Helpers of the XML layer's tests: documents, texts and variants with less ceremony.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "msxml6.h"
#include "win32/WideText.h"

namespace xmltest {

// SysStringLen gives the length stored with the BSTR, so text after an embedded null is kept. A
// null BSTR reads as "", the same as an empty one.
inline std::string Utf8(BSTR text) { return text ? win32::Utf16ToUtf8({text, SysStringLen(text)}) : std::string(); }

inline CComBSTR B(const std::string& utf8) { return CComBSTR(std::u16string_view(win32::Utf8ToUtf16(utf8))); }

// A VARIANT holding a copy of a text, cleared when it goes.
struct VarText {
  VARIANT v;
  explicit VarText(const std::string& utf8) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    // Detach hands the string over to the variant, and the destructor's VariantClear frees it; the
    // temporary CComBSTR must not free it as well.
    v.bstrVal = B(utf8).Detach();
  }
  ~VarText() { VariantClear(&v); }
  // This is a shallow copy that shares bstrVal, valid while the VarText lives. A temporary in a
  // call's argument list lasts until the call has returned.
  operator VARIANT() const { return v; }
};

inline VARIANT VarInt(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

inline VARIANT VarUnknown(IUnknown* unknown) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = unknown;  // borrowed: not cleared
  return v;
}

inline CComPtr<IXMLDOMDocument3> NewDocument() {
  CComPtr<IXMLDOMDocument3> doc;
  EXPECT_EQ(xml::CreateDOMDocument60(nullptr, IID_PPV_ARGS(&doc)), S_OK);
  return doc;
}

// A document loaded from text; the load must succeed.
inline CComPtr<IXMLDOMDocument3> Parse(const std::string& utf8) {
  CComPtr<IXMLDOMDocument3> doc = NewDocument();
  // Starts false, so a load that never writes the flag fails the check below.
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(doc->loadXML(B(utf8), &ok), S_OK) << utf8;
  EXPECT_EQ(ok, VARIANT_TRUE);
  return doc;
}

template <class T>
std::string XmlOf(T* node) {
  CComBSTR xml;
  EXPECT_EQ(node->get_xml(&xml), S_OK);
  return Utf8(xml);
}

template <class T>
std::string TextOf(T* node) {
  CComBSTR text;
  EXPECT_EQ(node->get_text(&text), S_OK);
  return Utf8(text);
}

template <class T>
std::string NameOf(T* node) {
  CComBSTR name;
  EXPECT_EQ(node->get_nodeName(&name), S_OK);
  return Utf8(name);
}

inline CComPtr<IXMLDOMNode> Select(IXMLDOMNode* context, const std::string& query) {
  CComPtr<IXMLDOMNode> node;
  // The result code is dropped: a query that fails and one that matches nothing both give a null
  // pointer.
  context->selectSingleNode(B(query), &node);
  return node;
}

inline long LengthOf(IXMLDOMNodeList* list) {
  // No list has this length, so a call that leaves n alone is not taken for an empty list.
  long n = -1;
  EXPECT_EQ(list->get_length(&n), S_OK);
  return n;
}

}  // namespace xmltest
