// Node lists: selectNodes and getElementsByTagName give a snapshot, so that a caller may remove
// the listed nodes while it walks the list; childNodes is live, as callers that remove a child
// and stay on the same index expect.
#include <optional>

#include "DomObject.h"
#include "DomTree.h"

namespace xml {

namespace {

class DomNodeList final : public SingleInterfaceObject<IXMLDOMNodeList> {
 public:
  explicit DomNodeList(std::vector<NodeRef> nodes) : nodes_(std::move(nodes)) {}
  explicit DomNodeList(const NodeRef& parent) : parent_(parent) {}

  STDMETHODIMP get_item(long index, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    if (index < 0) return S_FALSE;
    if (!parent_) {
      if (static_cast<std::size_t>(index) >= nodes_.size()) return S_FALSE;
      return WrapRef(nodes_[index], IID_IXMLDOMNode, reinterpret_cast<void**>(node));
    }
    xmlNodePtr child = Children();
    for (long i = 0; child && i < index; ++i) child = child->next;
    return WrapNode(parent_->state, child, node);
  }

  STDMETHODIMP get_length(long* length) override {
    if (!length) return E_POINTER;
    if (!parent_) {
      *length = static_cast<long>(nodes_.size());
      return S_OK;
    }
    long n = 0;
    for (xmlNodePtr c = Children(); c; c = c->next) ++n;
    *length = n;
    return S_OK;
  }

  STDMETHODIMP nextNode(IXMLDOMNode** node) override {
    HRESULT hr = get_item(cursor_, node);
    if (hr == S_OK) ++cursor_;
    return hr;
  }

  STDMETHODIMP reset() override {
    cursor_ = 0;
    return S_OK;
  }

 private:
  ~DomNodeList() override = default;
  xmlNodePtr Children() const {
    const NodeRef& p = *parent_;
    return !p.IsDecl() && HasChildList(p.node) ? p.node->children : nullptr;
  }

  std::vector<NodeRef> nodes_;
  std::optional<NodeRef> parent_;
  long cursor_ = 0;
};

}  // namespace

HRESULT CreateNodeList(std::vector<NodeRef> nodes, IXMLDOMNodeList** out) {
  if (!out) return E_POINTER;
  *out = new DomNodeList(std::move(nodes));
  return S_OK;
}

HRESULT CreateChildList(const NodeRef& parent, IXMLDOMNodeList** out) {
  if (!out) return E_POINTER;
  *out = new DomNodeList(parent);
  return S_OK;
}

}  // namespace xml
