// The COM objects of the DOM: the common base that lets the layer find the node behind an
// interface pointer, the functions that hand nodes and lists out, and the node operations that
// the document and the node objects share.
#pragma once

#include <atomic>
#include <vector>

#include "DomState.h"
#include "msxml6.h"

namespace xml {

// Asked through QueryInterface to reach the DomObject behind an interface of this layer.
inline constexpr GUID IID_DomObject = {0x6B1F3C2E, 0x58A4, 0x4D0B, {0x9E, 0x31, 0x7C, 0x20, 0x4A, 0xD5, 0x11, 0x93}};

class DomObject {
 public:
  NodeRef ref;

 protected:
  DomObject() = default;
  ~DomObject() = default;
};

// The DomObject behind an interface pointer of this layer (no reference taken), or null for a
// foreign object.
DomObject* Unwrap(IUnknown* unknown);

// A new wrapper for a node: *out is null and the result S_FALSE for a null node.
HRESULT WrapNode(const StateRef& state, xmlNodePtr node, REFIID riid, void** out);
HRESULT WrapDeclaration(const StateRef& state, xmlNodePtr owner, xmlNsPtr decl, REFIID riid, void** out);
HRESULT WrapRef(const NodeRef& ref, REFIID riid, void** out);
template <class T>
HRESULT WrapNode(const StateRef& state, xmlNodePtr node, T** out) {
  return WrapNode(state, node, InterfaceId<T>::value, reinterpret_cast<void**>(out));
}

// Node lists: a snapshot of nodes, or the live children of a node.
HRESULT CreateNodeList(std::vector<NodeRef> nodes, IXMLDOMNodeList** out);
HRESULT CreateChildList(const NodeRef& parent, IXMLDOMNodeList** out);
// The live attribute map of an element: its namespace declarations, then its attributes.
HRESULT CreateAttributeMap(const NodeRef& element, IXMLDOMNamedNodeMap** out);
HRESULT CreateParseError(const ParseErrorInfo& info, IXMLDOMParseError** out);
// A document object over an existing state (ownerDocument).
HRESULT CreateDocumentObject(const StateRef& state, REFIID riid, void** out);

// Reference counting shared by the objects of this layer.
class RefCount {
 public:
  ULONG Add() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Drop() { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<ULONG> refs_{1};
};

// A COM object of this layer that answers IUnknown and one interface; the last Release deletes it.
template <class Interface>
class SingleInterfaceObject : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == InterfaceId<Interface>::value) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.Add(); }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = refs_.Drop();
    if (left == 0) delete this;
    return left;
  }

 protected:
  SingleInterfaceObject() = default;
  virtual ~SingleInterfaceObject() = default;

 private:
  RefCount refs_;
};

namespace ops {

HRESULT NodeName(const NodeRef& r, BSTR* out);
HRESULT NodeValue(const NodeRef& r, VARIANT* out);
HRESULT PutNodeValue(const NodeRef& r, const VARIANT& value);
HRESULT NodeType(const NodeRef& r, DOMNodeType* out);
HRESULT ParentNode(const NodeRef& r, IXMLDOMNode** out);
HRESULT ChildNodes(const NodeRef& r, IXMLDOMNodeList** out);
HRESULT FirstChild(const NodeRef& r, IXMLDOMNode** out);
HRESULT LastChild(const NodeRef& r, IXMLDOMNode** out);
HRESULT PreviousSibling(const NodeRef& r, IXMLDOMNode** out);
HRESULT NextSibling(const NodeRef& r, IXMLDOMNode** out);
HRESULT Attributes(const NodeRef& r, IXMLDOMNamedNodeMap** out);
HRESULT InsertBefore(const NodeRef& r, IXMLDOMNode* newChild, const VARIANT& refChild, IXMLDOMNode** out);
HRESULT ReplaceChild(const NodeRef& r, IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out);
HRESULT RemoveChild(const NodeRef& r, IXMLDOMNode* child, IXMLDOMNode** out);
HRESULT AppendChild(const NodeRef& r, IXMLDOMNode* newChild, IXMLDOMNode** out);
HRESULT HasChildNodes(const NodeRef& r, VARIANT_BOOL* out);
HRESULT OwnerDocument(const NodeRef& r, IXMLDOMDocument** out);
HRESULT CloneNode(const NodeRef& r, VARIANT_BOOL deep, IXMLDOMNode** out);
HRESULT NodeTypeString(const NodeRef& r, BSTR* out);
HRESULT Text(const NodeRef& r, BSTR* out);
HRESULT PutText(const NodeRef& r, BSTR text);
HRESULT NodeTypedValue(const NodeRef& r, VARIANT* out);
HRESULT PutNodeTypedValue(const NodeRef& r, const VARIANT& value);
HRESULT Xml(const NodeRef& r, BSTR* out);
HRESULT SelectNodes(const NodeRef& r, BSTR query, IXMLDOMNodeList** out);
HRESULT SelectSingleNode(const NodeRef& r, BSTR query, IXMLDOMNode** out);
HRESULT NamespaceUri(const NodeRef& r, BSTR* out);
HRESULT Prefix(const NodeRef& r, BSTR* out);
HRESULT BaseName(const NodeRef& r, BSTR* out);
HRESULT GetElementsByTagName(const NodeRef& r, BSTR name, IXMLDOMNodeList** out);

// Inserts `child` (a node of this layer; a node of another document is copied in) into
// `parent` before `before` (null: at the end), keeping the rules of the tree. `ignore` is a child
// that is about to be replaced and does not count against the one-document-element rule.
HRESULT InsertChild(const NodeRef& parent, IXMLDOMNode* child, xmlNodePtr before, xmlNodePtr ignore, IXMLDOMNode** out);

}  // namespace ops

inline HRESULT TrueFalse(bool value, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace xml

// The IXMLDOMNode methods of a class that has a `Self()` member giving its NodeRef: each forwards to the
// shared operation.
#define VLQ07_XMLDOMNODE_METHODS                                                                                       \
  STDMETHODIMP get_nodeName(BSTR* p) override { return ::xml::ops::NodeName(Self(), p); }                              \
  STDMETHODIMP get_nodeValue(VARIANT* p) override { return ::xml::ops::NodeValue(Self(), p); }                         \
  STDMETHODIMP put_nodeValue(VARIANT v) override { return ::xml::ops::PutNodeValue(Self(), v); }                       \
  STDMETHODIMP get_nodeType(DOMNodeType* p) override { return ::xml::ops::NodeType(Self(), p); }                       \
  STDMETHODIMP get_parentNode(IXMLDOMNode** p) override { return ::xml::ops::ParentNode(Self(), p); }                  \
  STDMETHODIMP get_childNodes(IXMLDOMNodeList** p) override { return ::xml::ops::ChildNodes(Self(), p); }              \
  STDMETHODIMP get_firstChild(IXMLDOMNode** p) override { return ::xml::ops::FirstChild(Self(), p); }                  \
  STDMETHODIMP get_lastChild(IXMLDOMNode** p) override { return ::xml::ops::LastChild(Self(), p); }                    \
  STDMETHODIMP get_previousSibling(IXMLDOMNode** p) override { return ::xml::ops::PreviousSibling(Self(), p); }        \
  STDMETHODIMP get_nextSibling(IXMLDOMNode** p) override { return ::xml::ops::NextSibling(Self(), p); }                \
  STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** p) override { return ::xml::ops::Attributes(Self(), p); }          \
  STDMETHODIMP insertBefore(IXMLDOMNode* n, VARIANT r, IXMLDOMNode** p) override {                                     \
    return ::xml::ops::InsertBefore(Self(), n, r, p);                                                                  \
  }                                                                                                                    \
  STDMETHODIMP replaceChild(IXMLDOMNode* n, IXMLDOMNode* o, IXMLDOMNode** p) override {                                \
    return ::xml::ops::ReplaceChild(Self(), n, o, p);                                                                  \
  }                                                                                                                    \
  STDMETHODIMP removeChild(IXMLDOMNode* c, IXMLDOMNode** p) override { return ::xml::ops::RemoveChild(Self(), c, p); } \
  STDMETHODIMP appendChild(IXMLDOMNode* c, IXMLDOMNode** p) override { return ::xml::ops::AppendChild(Self(), c, p); } \
  STDMETHODIMP hasChildNodes(VARIANT_BOOL* p) override { return ::xml::ops::HasChildNodes(Self(), p); }                \
  STDMETHODIMP get_ownerDocument(IXMLDOMDocument** p) override { return ::xml::ops::OwnerDocument(Self(), p); }        \
  STDMETHODIMP cloneNode(VARIANT_BOOL d, IXMLDOMNode** p) override { return ::xml::ops::CloneNode(Self(), d, p); }     \
  STDMETHODIMP get_nodeTypeString(BSTR* p) override { return ::xml::ops::NodeTypeString(Self(), p); }                  \
  STDMETHODIMP get_text(BSTR* p) override { return ::xml::ops::Text(Self(), p); }                                      \
  STDMETHODIMP put_text(BSTR t) override { return ::xml::ops::PutText(Self(), t); }                                    \
  STDMETHODIMP get_specified(VARIANT_BOOL* p) override { return ::xml::TrueFalse(true, p); }                           \
  STDMETHODIMP get_nodeTypedValue(VARIANT* p) override { return ::xml::ops::NodeTypedValue(Self(), p); }               \
  STDMETHODIMP put_nodeTypedValue(VARIANT v) override { return ::xml::ops::PutNodeTypedValue(Self(), v); }             \
  STDMETHODIMP get_dataType(VARIANT* p) override {                                                                     \
    if (!p) return E_POINTER;                                                                                          \
    VariantInit(p);                                                                                                    \
    p->vt = VT_NULL;                                                                                                   \
    return S_FALSE;                                                                                                    \
  }                                                                                                                    \
  STDMETHODIMP get_xml(BSTR* p) override { return ::xml::ops::Xml(Self(), p); }                                        \
  STDMETHODIMP selectNodes(BSTR q, IXMLDOMNodeList** p) override { return ::xml::ops::SelectNodes(Self(), q, p); }     \
  STDMETHODIMP selectSingleNode(BSTR q, IXMLDOMNode** p) override {                                                    \
    return ::xml::ops::SelectSingleNode(Self(), q, p);                                                                 \
  }                                                                                                                    \
  STDMETHODIMP get_parsed(VARIANT_BOOL* p) override { return ::xml::TrueFalse(true, p); }                              \
  STDMETHODIMP get_namespaceURI(BSTR* p) override { return ::xml::ops::NamespaceUri(Self(), p); }                      \
  STDMETHODIMP get_prefix(BSTR* p) override { return ::xml::ops::Prefix(Self(), p); }                                  \
  STDMETHODIMP get_baseName(BSTR* p) override { return ::xml::ops::BaseName(Self(), p); }
