/*
 * Presents libxml2 nodes as DOM objects: one class implements the interfaces of elements,
 * attributes, text, comments and the rest, and the type of the node decides which of them
 * QueryInterface grants. The Wrap functions hand nodes out, sharing one object per node through
 * its _private slot, and Unwrap leads back from an interface to the node. Edits change the libxml2
 * tree directly, and whatever they cut off goes to the shared DomState instead of being freed,
 * because other nodes or objects may still point to it. Namespace declarations are not attributes
 * in libxml2, so the attribute methods test for them separately.
 */
#include "DomNode.h"

#include "DomTree.h"
#include "XmlText.h"

namespace xml {

namespace {

// Sets a namespace declaration on an element. A declaration that changes keeps its old
// namespace object alive for the nodes that already use it.
void SetDeclaration(DomState& state, xmlNodePtr element, const std::string& prefix, const std::string& uri) {
  xmlNsPtr old = FindDeclaration(element, prefix);
  if (old && uri == S(old->href)) return;
  // Created without an element because xmlNewNs refuses a prefix that the element already
  // declares. Linking is therefore done by hand below. An empty prefix becomes null, which is the
  // default namespace.
  xmlNsPtr fresh = xmlNewNs(nullptr, X(uri), prefix.empty() ? nullptr : X(prefix));
  if (!fresh) return;
  if (!old) {
    // Appended at the end, which keeps the declarations in the order they were written.
    xmlNsPtr* tail = &element->nsDef;
    while (*tail) tail = &(*tail)->next;
    *tail = fresh;
    return;
  }
  for (xmlNsPtr* link = &element->nsDef; *link; link = &(*link)->next) {
    if (*link == old) {
      // The new declaration takes over the old one's position, so changing a URI does not reorder
      // the list.
      fresh->next = old->next;
      *link = fresh;
      state.RetireNs(old);
      return;
    }
  }
}

// Retires the declaration instead of freeing it, since nodes in that namespace still point to it.
// Returns false when the declaration is not on this element, which removeAttributeNode reports as
// an invalid argument.
bool RemoveDeclaration(DomState& state, xmlNodePtr element, xmlNsPtr decl) {
  for (xmlNsPtr* link = &element->nsDef; *link; link = &(*link)->next) {
    if (*link == decl) {
      *link = decl->next;
      state.RetireNs(decl);
      return true;
    }
  }
  return false;
}

}  // namespace

STDMETHODIMP DomNode::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // A declaration has no node whose type could be read, so it passes as an attribute. IUnknown and
  // IXMLDOMNode give the same pointer for every type, as COM identity requires. The double casts
  // for character data choose one of several inheritance paths to that base.
  const xmlElementType type = ref.IsDecl() ? XML_ATTRIBUTE_NODE : ref.node->type;
  if (riid == IID_IUnknown || riid == IID_IXMLDOMNode) {
    *ppv = AsNode();
  } else if (riid == IID_DomObject) {
    *ppv = static_cast<DomObject*>(this);
  } else if (riid == IID_IXMLDOMElement && type == XML_ELEMENT_NODE) {
    *ppv = static_cast<IXMLDOMElement*>(this);
  } else if (riid == IID_IXMLDOMAttribute && type == XML_ATTRIBUTE_NODE) {
    *ppv = static_cast<IXMLDOMAttribute*>(this);
  } else if (riid == IID_IXMLDOMCharacterData && (type == XML_TEXT_NODE || type == XML_CDATA_SECTION_NODE)) {
    *ppv = static_cast<IXMLDOMCharacterData*>(static_cast<IXMLDOMCDATASection*>(this));
  } else if (riid == IID_IXMLDOMCharacterData && type == XML_COMMENT_NODE) {
    *ppv = static_cast<IXMLDOMCharacterData*>(static_cast<IXMLDOMComment*>(this));
  } else if (riid == IID_IXMLDOMText && (type == XML_TEXT_NODE || type == XML_CDATA_SECTION_NODE)) {
    *ppv = static_cast<IXMLDOMText*>(this);
  } else if (riid == IID_IXMLDOMCDATASection && type == XML_CDATA_SECTION_NODE) {
    *ppv = static_cast<IXMLDOMCDATASection*>(this);
  } else if (riid == IID_IXMLDOMComment && type == XML_COMMENT_NODE) {
    *ppv = static_cast<IXMLDOMComment*>(this);
  } else if (riid == IID_IXMLDOMProcessingInstruction && type == XML_PI_NODE) {
    *ppv = static_cast<IXMLDOMProcessingInstruction*>(this);
  } else if (riid == IID_IXMLDOMDocumentFragment && type == XML_DOCUMENT_FRAG_NODE) {
    *ppv = static_cast<IXMLDOMDocumentFragment*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

DomNode::~DomNode() {
  if (ref.IsDecl()) {
    // Clears the slot only if it points here. An object created outside WrapRef, such as the one
    // an attribute map keeps, is not in the slot and must not erase the shared one. A stale
    // pointer left behind would be used by the next WrapRef.
    if (ref.decl->_private == this) ref.decl->_private = nullptr;
  } else if (ref.node->_private == this) {
    ref.node->_private = nullptr;
  }
}

STDMETHODIMP_(ULONG) DomNode::Release() {
  // The count is copied out first because the object, and the counter with it, is gone after the
  // delete.
  ULONG left = refs_.Drop();
  if (left == 0) delete this;
  return left;
}

// ---- element ----

STDMETHODIMP DomNode::getAttribute(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  // Set before the lookup, so an absent attribute yields VT_NULL together with S_FALSE, distinct
  // from an attribute with an empty value.
  value->vt = VT_NULL;
  if (!IsElement()) return E_FAIL;
  std::string qname = ToU8(name), prefix;
  if (IsDeclarationName(qname, &prefix)) {
    xmlNsPtr decl = FindDeclaration(ref.node, prefix);
    return decl ? ReturnVariantText(S(decl->href), value) : S_FALSE;
  }
  xmlAttrPtr attr = FindAttribute(ref.node, qname);
  return attr ? ReturnVariantText(AttributeValue(attr), value) : S_FALSE;
}

STDMETHODIMP DomNode::setAttribute(BSTR name, VARIANT value) {
  if (!IsElement()) return E_FAIL;
  std::string qname = ToU8(name), text, prefix;
  // xmlValidateQName returns 0 for a valid name, and its second argument of 0 refuses surrounding
  // blanks. Name and value are both checked before anything changes, so a failed call leaves the
  // element as it was.
  if (qname.empty() || xmlValidateQName(X(qname), 0) != 0) return E_FAIL;
  HRESULT hr = VariantToText(value, &text);
  if (FAILED(hr)) return hr;
  if (IsDeclarationName(qname, &prefix)) {
    SetDeclaration(*ref.state.get(), ref.node, prefix, text);
    return S_OK;
  }
  // An existing attribute keeps its node and only gets a new value, so objects already handed out
  // for it show the change.
  if (xmlAttrPtr attr = FindAttribute(ref.node, qname)) {
    SetAttributeValue(attr, text);
    return S_OK;
  }
  auto colon = qname.find(':');
  xmlAttrPtr attr = nullptr;
  if (colon != std::string::npos) {
    std::string p = qname.substr(0, colon), local = qname.substr(colon + 1);
    // For "p:x" with p declared in scope, this makes attribute "x" in that namespace. With p
    // undeclared, the fallback below makes an attribute in no namespace whose name is the whole
    // "p:x".
    if (xmlNsPtr ns = xmlSearchNs(ref.node->doc, ref.node, X(p))) attr = xmlNewNsProp(ref.node, ns, X(local), nullptr);
  }
  if (!attr) attr = xmlNewNsProp(ref.node, nullptr, X(qname), nullptr);
  if (!attr) return E_OUTOFMEMORY;
  SetAttributeValue(attr, text);
  return S_OK;
}

STDMETHODIMP DomNode::removeAttribute(BSTR name) {
  if (!IsElement()) return E_FAIL;
  std::string qname = ToU8(name), prefix;
  if (IsDeclarationName(qname, &prefix)) {
    if (xmlNsPtr decl = FindDeclaration(ref.node, prefix)) RemoveDeclaration(*ref.state.get(), ref.node, decl);
    return S_OK;
  }
  if (xmlAttrPtr attr = FindAttribute(ref.node, qname)) Unlink(*ref.state.get(), reinterpret_cast<xmlNodePtr>(attr));
  // Removing an attribute that does not exist also succeeds.
  return S_OK;
}

STDMETHODIMP DomNode::getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) {
  if (!attribute) return E_POINTER;
  *attribute = nullptr;
  if (!IsElement()) return E_FAIL;
  std::string qname = ToU8(name), prefix;
  if (IsDeclarationName(qname, &prefix)) {
    xmlNsPtr decl = FindDeclaration(ref.node, prefix);
    if (!decl) return S_FALSE;
    return WrapDeclaration(ref.state, ref.node, decl, IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
  }
  xmlAttrPtr attr = FindAttribute(ref.node, qname);
  if (!attr) return S_FALSE;
  return WrapNode(ref.state, reinterpret_cast<xmlNodePtr>(attr), attribute);
}

STDMETHODIMP DomNode::setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) {
  if (replaced) *replaced = nullptr;
  if (!IsElement()) return E_FAIL;
  DomObject* obj = attribute ? Unwrap(attribute) : nullptr;
  if (!obj) return E_INVALIDARG;
  DomState& state = *ref.state.get();
  std::string prefix;
  if (obj->ref.IsDecl()) {
    // Only the prefix and URI are taken over. The object passed in stays tied to its own
    // declaration and does not become part of this element.
    SetDeclaration(state, ref.node, S(obj->ref.decl->prefix), S(obj->ref.decl->href));
    return S_OK;
  }
  xmlNodePtr node = obj->ref.node;
  if (node->type != XML_ATTRIBUTE_NODE) return E_INVALIDARG;
  auto* attr = reinterpret_cast<xmlAttrPtr>(node);
  const std::string qname = QualifiedName(node);
  // An ordinary attribute node can carry a declaration's name. It is turned into a real
  // declaration, because libxml2 would not treat an attribute called "xmlns:p" as one.
  if (IsDeclarationName(qname, &prefix)) {
    SetDeclaration(state, ref.node, prefix, AttributeValue(attr));
    return S_OK;
  }
  if (attr->parent == ref.node) return S_OK;
  if (attr->parent) return E_FAIL;  // belongs to another element
  // An attribute of another document cannot be linked here, so a copy is linked and the caller's
  // object keeps referring to the original. The copy is made only if this element belongs to the
  // state's current document, not to an earlier tree.
  if (obj->ref.state.get() != &state || attr->doc != ref.node->doc) {
    if (ref.node->doc != state.Doc()) return E_FAIL;
    attr = reinterpret_cast<xmlAttrPtr>(CopyNode(state, node, true));
    if (!attr) return E_OUTOFMEMORY;
  }
  // Looked up before linking, while the name can match only the old attribute. The new one is
  // linked while the old is still in the list, and the old one is cut off last.
  xmlAttrPtr existing = FindAttribute(ref.node, qname);
  state.Attached(reinterpret_cast<xmlNodePtr>(attr));
  LinkAttribute(ref.node, attr, existing);
  if (existing) {
    Unlink(state, reinterpret_cast<xmlNodePtr>(existing));
    if (replaced) return WrapNode(ref.state, reinterpret_cast<xmlNodePtr>(existing), replaced);
  }
  return S_OK;
}

STDMETHODIMP DomNode::removeAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** removed) {
  if (removed) *removed = nullptr;
  if (!IsElement()) return E_FAIL;
  DomObject* obj = attribute ? Unwrap(attribute) : nullptr;
  if (!obj) return E_INVALIDARG;
  if (obj->ref.IsDecl()) {
    // The owner is compared first, so a declaration object from another element is refused even if
    // prefix and URI are the same.
    if (obj->ref.declOwner != ref.node || !RemoveDeclaration(*ref.state.get(), ref.node, obj->ref.decl))
      return E_INVALIDARG;
  } else {
    if (obj->ref.node->type != XML_ATTRIBUTE_NODE || obj->ref.node->parent != ref.node) return E_INVALIDARG;
    Unlink(*ref.state.get(), obj->ref.node);
  }
  if (removed) {
    // The caller gets back the object it passed in, with a reference of its own.
    attribute->AddRef();
    *removed = attribute;
  }
  return S_OK;
}

STDMETHODIMP DomNode::normalize() {
  if (!IsElement()) return E_FAIL;
  std::vector<xmlNodePtr> merged;
  WalkTree(
      ref.node,
      [&](xmlNodePtr n) {
        if (n->type == XML_TEXT_NODE) {
          // Each following text node is appended to the first and cut out, so n->next is new on
          // every turn: "a", "b", "c" become "abc" with two nodes set aside. CDATA sections are
          // not merged and end a run.
          while (n->next && n->next->type == XML_TEXT_NODE) {
            xmlNodeAddContent(n, n->next->content);
            merged.push_back(n->next);
            xmlUnlinkNode(n->next);
          }
        }
        return true;
      },
      [](xmlNodePtr) {});
  // Handed to the state after the walk. The nodes stay allocated, because objects may still be
  // held for them.
  for (xmlNodePtr n : merged) ref.state->Detached(n);
  return S_OK;
}

// ---- character data ----

bool DomNode::IsCharacterData() const {
  if (ref.IsDecl()) return false;
  auto t = ref.node->type;
  return t == XML_TEXT_NODE || t == XML_CDATA_SECTION_NODE || t == XML_COMMENT_NODE || t == XML_PI_NODE;
}

STDMETHODIMP DomNode::get_data(BSTR* data) {
  if (!IsCharacterData()) return E_FAIL;
  return ReturnBstr(std::string_view(S(ref.node->content)), data);
}

STDMETHODIMP DomNode::put_data(BSTR data) {
  if (!IsCharacterData()) return E_FAIL;
  // For these node types libxml2 stores the text literally, so '&' and '<' need no escaping here.
  xmlNodeSetContent(ref.node, X(ToU8(data)));
  return S_OK;
}

STDMETHODIMP DomNode::get_length(long* length) {
  if (!length) return E_POINTER;
  if (!IsCharacterData()) return E_FAIL;
  *length = static_cast<long>(ToU16(ref.node->content).size());
  return S_OK;
}

STDMETHODIMP DomNode::substringData(long offset, long count, BSTR* data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  if (!IsCharacterData()) return E_FAIL;
  std::u16string text = ToU16(ref.node->content);
  // An offset equal to the length is allowed and gives an empty string. A count past the end is
  // clipped: offset 2, count 10 on "abcd" gives "cd".
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > text.size()) return E_INVALIDARG;
  return ReturnBstr(std::u16string_view(text).substr(offset, count), data);
}

// The common step behind append, insert, delete and replace: an insertion replaces zero units, and
// a deletion puts nothing in their place. Offset 1, count 2 and "X" turn "abcd" into "aXd". The
// range rules are those of substringData.
HRESULT DomNode::ReplaceRange(long offset, long count, std::u16string_view with) {
  if (!IsCharacterData()) return E_FAIL;
  std::u16string text = ToU16(ref.node->content);
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > text.size()) return E_INVALIDARG;
  text.replace(offset, count, with);
  xmlNodeSetContent(ref.node, X(ToU8(text)));
  return S_OK;
}

STDMETHODIMP DomNode::appendData(BSTR data) {
  if (!IsCharacterData()) return E_FAIL;
  // The offset is the current length, the last position that ReplaceRange accepts. SysStringLen
  // returns 0 for a null BSTR, so null appends nothing.
  return ReplaceRange(static_cast<long>(ToU16(ref.node->content).size()), 0, {data, SysStringLen(data)});
}

STDMETHODIMP DomNode::insertData(long offset, BSTR data) { return ReplaceRange(offset, 0, {data, SysStringLen(data)}); }

STDMETHODIMP DomNode::deleteData(long offset, long count) { return ReplaceRange(offset, count, {}); }

STDMETHODIMP DomNode::replaceData(long offset, long count, BSTR data) {
  return ReplaceRange(offset, count, {data, SysStringLen(data)});
}

STDMETHODIMP DomNode::splitText(long offset, IXMLDOMText** rightHandTextNode) {
  if (rightHandTextNode) *rightHandTextNode = nullptr;
  if (ref.IsDecl() || (ref.node->type != XML_TEXT_NODE && ref.node->type != XML_CDATA_SECTION_NODE)) return E_FAIL;
  std::u16string text = ToU16(ref.node->content);
  if (offset < 0 || static_cast<std::size_t>(offset) > text.size()) return E_INVALIDARG;
  std::string tail = ToU8(std::u16string_view(text).substr(offset));
  // The right part has the same type as the node being split. It is created before the left part
  // is shortened, so running out of memory leaves the text whole. Splitting "hello" at 2 leaves
  // "he" here and puts "llo" into the new node.
  xmlNodePtr right = ref.node->type == XML_TEXT_NODE
                         ? xmlNewDocText(ref.node->doc, X(tail))
                         : xmlNewCDataBlock(ref.node->doc, X(tail), static_cast<int>(tail.size()));
  if (!right) return E_OUTOFMEMORY;
  xmlNodeSetContent(ref.node, X(ToU8(std::u16string_view(text).substr(0, offset))));
  // The new node goes directly behind this one. If this node has no parent, there is no tree to
  // hold the new one, so the state takes charge of it.
  if (ref.node->parent)
    LinkChild(ref.node->parent, right, ref.node->next);
  else
    ref.state->Detached(right);
  if (!rightHandTextNode) return S_OK;
  return WrapNode(ref.state, right, rightHandTextNode);
}

// ---- handing nodes out ----

DomObject* Unwrap(IUnknown* unknown) {
  if (!unknown) return nullptr;
  void* p = nullptr;
  // Only this implementation answers to IID_DomObject. A node object from elsewhere gives null,
  // which the attribute methods turn into E_INVALIDARG.
  if (FAILED(unknown->QueryInterface(IID_DomObject, &p)) || !p) return nullptr;
  // The caller holds its own reference; this one only proved the object is ours.
  unknown->Release();
  return static_cast<DomObject*>(p);
}

HRESULT WrapRef(const NodeRef& node, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!node.IsDecl() && !node.node) return S_FALSE;
  // A document has its own kind of object, so it leaves here before the slot is used.
  if (!node.IsDecl() && node.node->type == XML_DOCUMENT_NODE) return CreateDocumentObject(node.state, riid, out);
  void*& slot = node.IsDecl() ? node.decl->_private : node.node->_private;
  // Asking twice for the same node gives the same object, so callers can compare identities. The
  // slot holds no reference, and the object clears it when it dies.
  if (slot) return static_cast<DomNode*>(slot)->QueryInterface(riid, out);
  auto* object = new DomNode(node);
  // Filled before the query. The new object starts with one reference, and a successful query adds
  // the caller's. If the query fails, the Release below destroys the object, and its destructor
  // empties the slot again.
  slot = object;
  HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

HRESULT WrapNode(const StateRef& state, xmlNodePtr node, REFIID riid, void** out) {
  NodeRef ref;
  ref.state = state;
  ref.node = node;
  return WrapRef(ref, riid, out);
}

HRESULT WrapDeclaration(const StateRef& state, xmlNodePtr owner, xmlNsPtr decl, REFIID riid, void** out) {
  NodeRef ref;
  ref.state = state;
  ref.decl = decl;
  // A libxml2 declaration has no link back to its element, so the owner is recorded here.
  // removeAttributeNode relies on it.
  ref.declOwner = owner;
  return WrapRef(ref, riid, out);
}

}  // namespace xml
