#include "common/status/XmlRoutines.h"

#include "com/ComError.h"
#include "common/system/HrError.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

// Frees a BSTR argument when the routine returns, whatever the path.
class OwnedBstr {
 public:
  explicit OwnedBstr(BSTR text) : m_text(text) {}
  ~OwnedBstr() { SysFreeString(m_text); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  BSTR Get() const { return m_text; }

 private:
  BSTR m_text;
};

// A length-exact copy of a BSTR argument; a copy that cannot be made raises E_OUTOFMEMORY.
BSTR CopyBstr(BSTR text) {
  if (!text) return nullptr;
  BSTR copy = SysAllocStringLen(text, SysStringLen(text));
  if (!copy) _com_issue_error(E_OUTOFMEMORY);
  return copy;
}

// The end of a returning routine: a negative result is traced once more.
HRESULT Finish(const char* routine, HRESULT hr) {
  if (FAILED(hr)) TRACE_ERROR("%s failed with 0x%08X", routine, static_cast<unsigned>(hr));
  return hr;
}

// The returning routines: creates a node, appends it to `parent`, and turns every failure into
// the result. A failing create call is traced with its text and thrown like a DOM failure.
template <class Node, class Create>
HRESULT CreateAndAppend(const char* routine, BSTR text, IXMLDOMNode* parent, Create create) {
  Node* node = nullptr;
  HRESULT hr = S_OK;
  try {
    hr = create(&node);
    if (FAILED(hr)) {
      TRACE_ERROR("%s: creating the node '%s' failed with 0x%08X", routine,
                  win32::Utf16ToUtf8(com::BstrView(text)).c_str(), static_cast<unsigned>(hr));
      throw hr;
    }
    hr = XmlAppendChild(node, parent);
  } catch (...) {
    hr = HresultFromCaughtException();
  }
  if (node) node->Release();
  return Finish(routine, hr);
}

}  // namespace

HRESULT XmlCreateElement(IXMLDOMDocument* document, BSTR name, IXMLDOMElement** element) {
  OwnedBstr owned(name);
  if (element) *element = nullptr;
  const HRESULT hr = document && element ? document->createElement(name, element) : E_POINTER;
  if (FAILED(hr)) {
    TRACE_ERROR("XmlCreateElement: createElement '%s' failed with 0x%08X",
                win32::Utf16ToUtf8(com::BstrView(name)).c_str(), static_cast<unsigned>(hr));
    throw hr;
  }
  return S_OK;
}

HRESULT XmlAppendChild(IXMLDOMNode* child, IXMLDOMNode* parent) {
  IXMLDOMNode* appended = nullptr;
  const HRESULT hr = child && parent ? parent->appendChild(child, &appended) : E_POINTER;
  if (appended) appended->Release();
  if (FAILED(hr)) {
    TRACE_ERROR("XmlAppendChild: appendChild failed with 0x%08X", static_cast<unsigned>(hr));
    throw hr;
  }
  return S_OK;
}

HRESULT XmlAppendProcessingInstruction(IXMLDOMDocument* document, BSTR target, BSTR data) {
  OwnedBstr ownedTarget(target);
  OwnedBstr ownedData(data);
  return CreateAndAppend<IXMLDOMProcessingInstruction>(
      "XmlAppendProcessingInstruction", target, document, [&](IXMLDOMProcessingInstruction** node) {
        return document ? document->createProcessingInstruction(target, data, node) : E_POINTER;
      });
}

HRESULT XmlAppendComment(IXMLDOMDocument* document, BSTR text) {
  OwnedBstr ownedText(text);
  return CreateAndAppend<IXMLDOMComment>("XmlAppendComment", text, document, [&](IXMLDOMComment** node) {
    return document ? document->createComment(text, node) : E_POINTER;
  });
}

HRESULT XmlAppendTextNode(IXMLDOMDocument* document, BSTR text, IXMLDOMNode* parent) {
  OwnedBstr ownedText(text);
  return CreateAndAppend<IXMLDOMText>("XmlAppendTextNode", text, parent, [&](IXMLDOMText** node) {
    return document ? document->createTextNode(text, node) : E_POINTER;
  });
}

HRESULT XmlAppendIndentedElement(IXMLDOMDocument* document, BSTR name, BSTR indent, IXMLDOMNode* parent,
                                 IXMLDOMElement** element) {
  OwnedBstr ownedName(name);
  OwnedBstr ownedIndent(indent);
  if (element) *element = nullptr;
  // The routines called below take over their text arguments: they get copies.
  BSTR nameCopy = CopyBstr(name);
  BSTR indentCopy = nullptr;
  try {
    indentCopy = CopyBstr(indent);
  } catch (...) {
    SysFreeString(nameCopy);
    throw;
  }
  IXMLDOMElement* created = nullptr;
  HRESULT hr = S_OK;
  try {
    XmlCreateElement(document, nameCopy, &created);
    hr = XmlAppendTextNode(document, indentCopy, parent);
    indentCopy = nullptr;
    if (SUCCEEDED(hr)) hr = XmlAppendChild(created, parent);
  } catch (...) {
    hr = HresultFromCaughtException();
  }
  SysFreeString(indentCopy);
  if (SUCCEEDED(hr) && element) {
    *element = created;
  } else if (created) {
    created->Release();
  }
  return Finish("XmlAppendIndentedElement", hr);
}
