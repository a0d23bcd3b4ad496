// The attributes of an element as the DOM lists them: its namespace declarations ("xmlns",
// "xmlns:p") first, in the order written, then its other attributes in document order. libxml2
// keeps the two apart, so declarations written after an ordinary attribute are still listed first.
#include "DomNode.h"
#include "DomTree.h"
#include "XmlText.h"

namespace xml {

namespace {

// A live view: no list is stored, and each call walks the element's libxml2 lists again, so
// changes made through other objects show up at once. Lookups and edits by plain name go to a
// DomNode for the element; the others work on the lists directly.
class DomNamedNodeMap final : public SingleInterfaceObject<IXMLDOMNamedNodeMap> {
 public:
  explicit DomNamedNodeMap(const NodeRef& element) : element_(element) {}

  // Finds declarations too, since getAttributeNode recognises "xmlns" and "xmlns:p". The reference
  // it returns passes on to the caller unchanged.
  STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    IXMLDOMAttribute* attr = nullptr;
    HRESULT hr = Element()->getAttributeNode(name, &attr);
    if (hr == S_OK && attr) *node = attr;
    return hr;
  }

  STDMETHODIMP setNamedItem(IXMLDOMNode* node, IXMLDOMNode** outNode) override {
    if (outNode) *outNode = nullptr;
    IXMLDOMAttribute* attr = nullptr;
    if (!node || FAILED(node->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(&attr))))
      return E_INVALIDARG;
    // The query above took a reference on the attribute. It passes to the caller through outNode
    // on success and is released below otherwise. outNode receives the attribute that was set, not
    // one it replaced.
    HRESULT hr = Element()->setAttributeNode(attr, nullptr);
    if (SUCCEEDED(hr) && outNode) {
      *outNode = attr;
      attr = nullptr;
    }
    if (attr) attr->Release();
    return hr;
  }

  STDMETHODIMP removeNamedItem(BSTR name, IXMLDOMNode** outNode) override {
    if (outNode) *outNode = nullptr;
    IXMLDOMAttribute* attr = nullptr;
    // The object is fetched before the removal because removeAttributeNode works on an object, and
    // the reference held here becomes the caller's result.
    HRESULT hr = Element()->getAttributeNode(name, &attr);
    if (hr != S_OK || !attr) return hr;
    hr = Element()->removeAttributeNode(attr, nullptr);
    if (SUCCEEDED(hr) && outNode)
      *outNode = attr;
    else
      attr->Release();
    return hr;
  }

  STDMETHODIMP get_item(long index, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    if (index < 0) return S_FALSE;
    xmlNodePtr e = element_.node;
    // The index counts down across both lists. With two declarations and index 3, the first loop
    // leaves 1, and the second loop reaches 0 at the second ordinary attribute.
    for (xmlNsPtr d = e->nsDef; d; d = d->next, --index)
      if (index == 0) return WrapDeclaration(element_.state, e, d, IID_IXMLDOMNode, reinterpret_cast<void**>(node));
    for (xmlAttrPtr a = e->properties; a; a = a->next, --index)
      if (index == 0) return WrapNode(element_.state, reinterpret_cast<xmlNodePtr>(a), node);
    return S_FALSE;
  }

  STDMETHODIMP get_length(long* length) override {
    if (!length) return E_POINTER;
    long n = 0;
    for (xmlNsPtr d = element_.node->nsDef; d; d = d->next) ++n;
    for (xmlAttrPtr a = element_.node->properties; a; a = a->next) ++n;
    *length = n;
    return S_OK;
  }

  STDMETHODIMP getQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    // Searches ordinary attributes only, so a namespace declaration is not found by this route.
    xmlAttrPtr attr = FindQualified(baseName, namespaceURI);
    return attr ? WrapNode(element_.state, reinterpret_cast<xmlNodePtr>(attr), node) : S_FALSE;
  }

  STDMETHODIMP removeQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** outNode) override {
    if (outNode) *outNode = nullptr;
    xmlAttrPtr attr = FindQualified(baseName, namespaceURI);
    if (!attr) return S_FALSE;
    // Unlinking takes the attribute out of the element but must leave it allocated, since the next
    // line may still wrap it for the caller.
    Unlink(*element_.state.get(), reinterpret_cast<xmlNodePtr>(attr));
    return outNode ? WrapNode(element_.state, reinterpret_cast<xmlNodePtr>(attr), outNode) : S_OK;
  }

  STDMETHODIMP nextNode(IXMLDOMNode** node) override {
    HRESULT hr = get_item(cursor_, node);
    // The cursor is a position in the live list and moves only on success, so calls at the end
    // keep returning S_FALSE until there is more to list.
    if (hr == S_OK) ++cursor_;
    return hr;
  }

  STDMETHODIMP reset() override {
    cursor_ = 0;
    return S_OK;
  }

 private:
  ~DomNamedNodeMap() override {
    if (element_object_) element_object_->Release();
  }

  // The element's own object, for the operations the element already offers.
  DomNode* Element() {
    // Made on first use and kept until the map goes. It bypasses the shared object in the node's
    // _private slot, which the destructor of DomNode allows for.
    if (!element_object_) element_object_ = new DomNode(element_);
    return element_object_;
  }

  xmlAttrPtr FindQualified(BSTR baseName, BSTR namespaceURI) {
    std::string local = ToU8(baseName), uri = ToU8(namespaceURI);
    for (xmlAttrPtr a = element_.node->properties; a; a = a->next) {
      auto* n = reinterpret_cast<xmlNodePtr>(a);
      // An attribute without a namespace compares as the empty string, so an empty URI selects
      // exactly those.
      std::string nsUri = a->ns ? reinterpret_cast<const char*>(a->ns->href) : "";
      if (LocalName(n) == local && nsUri == uri) return a;
    }
    return nullptr;
  }

  NodeRef element_;
  DomNode* element_object_ = nullptr;
  long cursor_ = 0;
};

}  // namespace

HRESULT CreateAttributeMap(const NodeRef& element, IXMLDOMNamedNodeMap** out) {
  if (!out) return E_POINTER;
  *out = new DomNamedNodeMap(element);
  return S_OK;
}

}  // namespace xml
