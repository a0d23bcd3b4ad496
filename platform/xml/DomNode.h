// The COM object of every node that is not the document: it answers the interfaces that fit its
// node type (element, attribute, text, CDATA section, comment, processing instruction, document
// fragment), all of them implemented once here. A node has one object at a time (found again
// through the node's `_private` slot), so interface pointers to one node compare equal.
#pragma once

#include "DomObject.h"

namespace xml {

class DomNode final : public DomObject,
                      public IXMLDOMElement,
                      public IXMLDOMAttribute,
                      public IXMLDOMCDATASection,
                      public IXMLDOMComment,
                      public IXMLDOMProcessingInstruction,
                      public IXMLDOMDocumentFragment {
 public:
  explicit DomNode(NodeRef node) { ref = std::move(node); }
  const NodeRef& Self() const { return ref; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.Add(); }
  STDMETHODIMP_(ULONG) Release() override;

  VLQ07_XMLDOMNODE_METHODS

  // IXMLDOMElement
  STDMETHODIMP get_tagName(BSTR* name) override { return ops::NodeName(ref, name); }
  STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override;
  STDMETHODIMP setAttribute(BSTR name, VARIANT value) override;
  STDMETHODIMP removeAttribute(BSTR name) override;
  STDMETHODIMP getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) override;
  STDMETHODIMP setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) override;
  STDMETHODIMP removeAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** removed) override;
  STDMETHODIMP getElementsByTagName(BSTR name, IXMLDOMNodeList** result) override {
    return ops::GetElementsByTagName(ref, name, result);
  }
  STDMETHODIMP normalize() override;

  // IXMLDOMAttribute
  STDMETHODIMP get_name(BSTR* name) override { return ops::NodeName(ref, name); }
  STDMETHODIMP get_value(VARIANT* value) override { return ops::NodeValue(ref, value); }
  STDMETHODIMP put_value(VARIANT value) override { return ops::PutNodeValue(ref, value); }

  // IXMLDOMCharacterData, IXMLDOMText, IXMLDOMProcessingInstruction
  STDMETHODIMP get_data(BSTR* data) override;
  STDMETHODIMP put_data(BSTR data) override;
  STDMETHODIMP get_length(long* length) override;
  STDMETHODIMP substringData(long offset, long count, BSTR* data) override;
  STDMETHODIMP appendData(BSTR data) override;
  STDMETHODIMP insertData(long offset, BSTR data) override;
  STDMETHODIMP deleteData(long offset, long count) override;
  STDMETHODIMP replaceData(long offset, long count, BSTR data) override;
  STDMETHODIMP splitText(long offset, IXMLDOMText** rightHandTextNode) override;
  STDMETHODIMP get_target(BSTR* target) override { return ops::NodeName(ref, target); }

  IXMLDOMNode* AsNode() { return static_cast<IXMLDOMElement*>(this); }

 private:
  ~DomNode();
  bool IsElement() const { return !ref.IsDecl() && ref.node->type == XML_ELEMENT_NODE; }
  bool IsCharacterData() const;
  HRESULT ReplaceRange(long offset, long count, std::u16string_view with);
  RefCount refs_;
};

}  // namespace xml
