// Test helpers for the status documents: the text of a document as UTF-8, the golden documents
// under testdata/, and the element children of a document's root as (name, text) pairs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "common/system/CoInitializeGuard.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"

inline std::string Utf8(const CComBSTR& text) {
  return win32::Utf16ToUtf8(std::u16string_view(text.m_str ? text.m_str : u"", text.Length()));
}

inline CComBSTR Bstr(const std::string& utf8) { return CComBSTR(std::u16string_view(win32::Utf8ToUtf16(utf8))); }

// The bytes of a golden document of src/common/testdata.
inline std::string Golden(const std::string& name) {
  return testsupport::ReadFileBytes(testsupport::SourceFolder() + "/src/common/testdata/" + name);
}

using ElementList = std::vector<std::pair<std::string, std::string>>;

// The root's name and its element children (name, text) of a document text. An empty root name
// when the text does not load.
inline std::pair<std::string, ElementList> RootElements(const CComBSTR& xml) {
  CoInitializeGuard com;
  std::pair<std::string, ElementList> result;
  CComPtr<IXMLDOMDocument2> document;
  if (FAILED(document.CoCreateInstance(CLSID_DOMDocument60))) return result;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (document->loadXML(xml, &loaded) != S_OK) return result;
  CComPtr<IXMLDOMElement> root;
  if (FAILED(document->get_documentElement(&root)) || !root) return result;
  CComBSTR rootName;
  root->get_nodeName(&rootName);
  result.first = Utf8(rootName);
  CComPtr<IXMLDOMNodeList> children;
  root->get_childNodes(&children);
  long length = 0;
  children->get_length(&length);
  for (long i = 0; i < length; ++i) {
    CComPtr<IXMLDOMNode> child;
    children->get_item(i, &child);
    DOMNodeType type = NODE_INVALID;
    child->get_nodeType(&type);
    if (type != NODE_ELEMENT) continue;
    CComBSTR name, text;
    child->get_nodeName(&name);
    child->get_text(&text);
    result.second.emplace_back(Utf8(name), Utf8(text));
  }
  return result;
}

// The element names of a list, in order.
inline std::vector<std::string> Names(const ElementList& elements) {
  std::vector<std::string> names;
  for (const auto& element : elements) names.push_back(element.first);
  return names;
}
