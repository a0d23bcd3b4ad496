// The IXMLDOMNode operations shared by the document object and the node objects.
#include <cstring>

#include "DomObject.h"
#include "DomSerializer.h"
#include "DomTree.h"
#include "DomXPath.h"
#include "XmlText.h"

namespace xml::ops {

namespace {

// Cuts blanks from both ends and keeps those inside. For "  padded  " first is 2 and the last
// non-blank is 7, so substr takes 7 - 2 + 1 = 6 characters. An empty or all-blank string has no
// first non-blank and gives an empty result.
std::string Trimmed(const std::string& s) {
  const char* blanks = " \t\r\n";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// These types keep their text in the node's own content field, so it is read and written there,
// without going through children.
bool IsTextLike(xmlNodePtr n) {
  return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE ||
         n->type == XML_PI_NODE;
}

// Checks and clears an out pointer up front, so that a method which later stops with an error or
// S_FALSE leaves null behind, not a stale pointer.
template <class T>
HRESULT NullOut(T** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_OK;
}

// node may be null, as for the parent of a detached node or the neighbour past either end of a
// sibling chain; the caller then gets S_FALSE.
HRESULT Wrap(const NodeRef& r, xmlNodePtr node, IXMLDOMNode** out) {
  if (!out) return E_POINTER;
  return WrapNode(r.state, node, out);
}

xmlDocPtr DocOf(xmlNodePtr n) { return n->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(n) : n->doc; }

// Builds a separate document with a state of its own, so later edits to one tree do not reach the
// other. A shallow clone carries over the settings but no children. CloneNode has already checked
// and cleared out.
HRESULT CloneDocument(const NodeRef& r, bool deep, IXMLDOMNode** out) {
  StateRef fresh(DomState::Create());
  fresh->preserveWhiteSpace = r.state->preserveWhiteSpace;
  fresh->async = r.state->async;
  fresh->validateOnParse = r.state->validateOnParse;
  fresh->selectionNamespaces = r.state->selectionNamespaces;
  fresh->selectionNamespacesText = r.state->selectionNamespacesText;
  if (deep) {
    auto* target = reinterpret_cast<xmlNodePtr>(fresh->Doc());
    for (xmlNodePtr c = r.node->children; c; c = c->next) {
      xmlNodePtr copy = CopyNode(*fresh.get(), c, true);
      if (!copy) return E_OUTOFMEMORY;
      // InsertChild treats a parentless node the same way: the state is told first, then the node
      // is linked. The null reference node means "at the end", which keeps the children in their
      // order.
      fresh->Attached(copy);
      LinkChild(target, copy, nullptr);
    }
  }
  return CreateDocumentObject(fresh, IID_IXMLDOMNode, reinterpret_cast<void**>(out));
}

}  // namespace

HRESULT NodeName(const NodeRef& r, BSTR* out) {
  // A namespace declaration is an xmlNs in libxml2, not an xmlNode, so it has to be answered
  // before r.node is read. The same test opens most operations here.
  if (r.IsDecl()) return ReturnBstr(DeclarationName(r.decl), out);
  switch (r.node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: return ReturnBstr(QualifiedName(r.node), out);
    case XML_TEXT_NODE: return ReturnBstr(std::u16string_view(u"#text"), out);
    case XML_CDATA_SECTION_NODE: return ReturnBstr(std::u16string_view(u"#cdata-section"), out);
    case XML_COMMENT_NODE: return ReturnBstr(std::u16string_view(u"#comment"), out);
    case XML_DOCUMENT_NODE: return ReturnBstr(std::u16string_view(u"#document"), out);
    case XML_DOCUMENT_FRAG_NODE: return ReturnBstr(std::u16string_view(u"#document-fragment"), out);
    // For a processing instruction this is its target, which is why DomNode::get_target can simply
    // call NodeName.
    default: return ReturnBstr(std::string_view(S(r.node->name)), out);
  }
}

HRESULT NodeValue(const NodeRef& r, VARIANT* out) {
  if (!out) return E_POINTER;
  if (r.IsDecl()) return ReturnVariantText(S(r.decl->href), out);
  if (r.node->type == XML_ATTRIBUTE_NODE)
    return ReturnVariantText(AttributeValue(reinterpret_cast<xmlAttrPtr>(r.node)), out);
  if (IsTextLike(r.node)) return ReturnVariantText(S(r.node->content), out);
  // Elements, documents and fragments have no value of their own: the result is VT_NULL with
  // S_FALSE, not an error. VariantInit does not release old contents, so a caller that reuses a
  // VARIANT must clear it first.
  VariantInit(out);
  out->vt = VT_NULL;
  return S_FALSE;
}

// The value is converted before the node is looked at, so an unconvertible VARIANT reports its own
// error even on a node that takes no value. Declarations are read-only here, and nodes without a
// value of their own give E_FAIL.
HRESULT PutNodeValue(const NodeRef& r, const VARIANT& value) {
  std::string text;
  HRESULT hr = VariantToText(value, &text);
  if (FAILED(hr)) return hr;
  if (r.IsDecl()) return E_FAIL;
  if (r.node->type == XML_ATTRIBUTE_NODE) {
    SetAttributeValue(reinterpret_cast<xmlAttrPtr>(r.node), text);
    return S_OK;
  }
  if (!IsTextLike(r.node)) return E_FAIL;
  // For the text-like types libxml2 stores the string as it is. On an element it would parse
  // entity references, so elements must not get this far.
  xmlNodeSetContent(r.node, X(text));
  return S_OK;
}

HRESULT NodeType(const NodeRef& r, DOMNodeType* out) {
  if (!out) return E_POINTER;
  if (r.IsDecl()) {
    *out = NODE_ATTRIBUTE;
    return S_OK;
  }
  switch (r.node->type) {
    case XML_ELEMENT_NODE: *out = NODE_ELEMENT; break;
    case XML_ATTRIBUTE_NODE: *out = NODE_ATTRIBUTE; break;
    case XML_TEXT_NODE: *out = NODE_TEXT; break;
    case XML_CDATA_SECTION_NODE: *out = NODE_CDATA_SECTION; break;
    case XML_ENTITY_REF_NODE: *out = NODE_ENTITY_REFERENCE; break;
    case XML_PI_NODE: *out = NODE_PROCESSING_INSTRUCTION; break;
    case XML_COMMENT_NODE: *out = NODE_COMMENT; break;
    case XML_DOCUMENT_NODE: *out = NODE_DOCUMENT; break;
    case XML_DOCUMENT_FRAG_NODE: *out = NODE_DOCUMENT_FRAGMENT; break;
    default: *out = NODE_INVALID; break;
  }
  return S_OK;
}

HRESULT ParentNode(const NodeRef& r, IXMLDOMNode** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  // libxml2 points an attribute's parent at its element, but in the DOM an attribute has no
  // parent, so that link must not be shown.
  if (r.IsDecl() || r.node->type == XML_ATTRIBUTE_NODE) return S_FALSE;
  return Wrap(r, r.node->parent, out);
}

HRESULT ChildNodes(const NodeRef& r, IXMLDOMNodeList** out) { return CreateChildList(r, out); }

HRESULT FirstChild(const NodeRef& r, IXMLDOMNode** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  if (r.IsDecl() || !HasChildList(r.node)) return S_FALSE;
  return Wrap(r, r.node->children, out);
}

HRESULT LastChild(const NodeRef& r, IXMLDOMNode** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  if (r.IsDecl() || !HasChildList(r.node)) return S_FALSE;
  return Wrap(r, r.node->last, out);
}

HRESULT PreviousSibling(const NodeRef& r, IXMLDOMNode** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  // The attributes of an element are chained through prev and next as well; without this test they
  // would appear as each other's siblings.
  if (r.IsDecl() || r.node->type == XML_ATTRIBUTE_NODE || r.node->type == XML_DOCUMENT_NODE) return S_FALSE;
  return Wrap(r, r.node->prev, out);
}

HRESULT NextSibling(const NodeRef& r, IXMLDOMNode** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  if (r.IsDecl() || r.node->type == XML_ATTRIBUTE_NODE || r.node->type == XML_DOCUMENT_NODE) return S_FALSE;
  return Wrap(r, r.node->next, out);
}

HRESULT Attributes(const NodeRef& r, IXMLDOMNamedNodeMap** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  if (r.IsDecl() || r.node->type != XML_ELEMENT_NODE) return S_FALSE;
  return CreateAttributeMap(r, out);
}

// The one way into a child list, used by insertBefore, appendChild and replaceChild. A null before
// appends. ignore is a child about to leave, which the count of document elements skips. The tree
// rules are checked before the first node is moved, so a refused call leaves the target tree as it
// was.
HRESULT InsertChild(const NodeRef& parentRef, IXMLDOMNode* child, xmlNodePtr before, xmlNodePtr ignore,
                    IXMLDOMNode** out) {
  if (out) *out = nullptr;
  if (!child) return E_INVALIDARG;
  if (parentRef.IsDecl() || !HasChildList(parentRef.node)) return E_FAIL;
  DomObject* obj = Unwrap(child);
  if (!obj) return E_INVALIDARG;
  if (obj->ref.IsDecl()) return E_FAIL;
  xmlNodePtr parent = parentRef.node;
  xmlNodePtr node = obj->ref.node;
  if (node->type == XML_ATTRIBUTE_NODE || node->type == XML_DOCUMENT_NODE) return E_FAIL;
  if (before && before->parent != parent) return E_INVALIDARG;
  DomState& state = *parentRef.state.get();
  const xmlDocPtr parentDoc = DocOf(parent);
  // Sharing a state is not enough: a node whose libxml2 document differs from the parent's also
  // counts as foreign and is copied.
  const bool foreign = obj->ref.state.get() != &state || node->doc != parentDoc;
  if (foreign) {
    // A node of another document goes in as a copy; the original stays where it is.
    if (parentDoc != state.Doc()) return E_FAIL;
    node = CopyNode(state, node, true);
    if (!node) return E_OUTOFMEMORY;
  }
  // Linking a node below itself would close a loop that no tree walk could leave. A fresh copy
  // cannot be an ancestor of parent, so this matters for moves.
  if (IsAncestorOrSelf(node, parent)) return E_FAIL;

  // The children of a fragment are listed first, because linking one changes its next pointer and
  // would cut the walk short. The fragment ends up empty and is not linked itself.
  std::vector<xmlNodePtr> nodes;
  if (node->type == XML_DOCUMENT_FRAG_NODE) {
    for (xmlNodePtr c = node->children; c; c = c->next) nodes.push_back(c);
  } else {
    nodes.push_back(node);
  }
  // A document takes no text and at most one element. With <r/> present, appending another element
  // counts 1 + 1 = 2 and fails. Moving r itself passes, since c != node leaves it out of the first
  // count: 0 + 1 = 1.
  if (parent->type == XML_DOCUMENT_NODE) {
    int elements = 0;
    for (xmlNodePtr c = parent->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && c != ignore && c != node) ++elements;
    for (xmlNodePtr n : nodes) {
      if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) return E_FAIL;
      if (n->type == XML_ELEMENT_NODE) ++elements;
    }
    if (elements > 1) return E_FAIL;
  }
  // before stays the same for the whole loop, so x and y from a fragment land as x, y, before. A
  // node that has a parent is unlinked from it; one without is reported to the state as attached.
  for (xmlNodePtr n : nodes) {
    if (n == before) continue;  // already in place
    if (n->parent)
      xmlUnlinkNode(n);
    else
      state.Attached(n);
    LinkChild(parent, n, before);
  }
  if (!out) return S_OK;
  // For a foreign node the caller gets the copy that is now in the tree. Otherwise it gets its own
  // pointer back with a new reference; for a fragment that is the emptied fragment.
  if (foreign) return WrapNode(parentRef.state, node, out);
  child->AddRef();
  *out = child;
  return S_OK;
}

HRESULT InsertBefore(const NodeRef& r, IXMLDOMNode* newChild, const VARIANT& refChild, IXMLDOMNode** out) {
  xmlNodePtr before = nullptr;
  // Both variant types hold a COM pointer in the same union slot, so punkVal serves for either. A
  // null pointer, VT_EMPTY and VT_NULL all mean "append"; another type is an invalid argument.
  if (refChild.vt == VT_UNKNOWN || refChild.vt == VT_DISPATCH) {
    if (refChild.punkVal) {
      DomObject* obj = Unwrap(refChild.punkVal);
      if (!obj || obj->ref.IsDecl()) return E_INVALIDARG;
      before = obj->ref.node;
    }
  } else if (refChild.vt != VT_EMPTY && refChild.vt != VT_NULL) {
    return E_INVALIDARG;
  }
  return InsertChild(r, newChild, before, nullptr, out);
}

HRESULT ReplaceChild(const NodeRef& r, IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out) {
  if (out) *out = nullptr;
  DomObject* old = oldChild ? Unwrap(oldChild) : nullptr;
  if (!old || old->ref.IsDecl() || r.IsDecl() || old->ref.node->parent != r.node) return E_INVALIDARG;
  xmlNodePtr oldNode = old->ref.node;
  DomObject* fresh = newChild ? Unwrap(newChild) : nullptr;
  // Replacing a node by itself must do nothing: the insert would leave it in place and the Unlink
  // after it would take it out of the tree.
  if (!(fresh && !fresh->ref.IsDecl() && fresh->ref.node == oldNode)) {
    // The new node goes in before the old one leaves, so a refused insert keeps the old child.
    // Passing oldNode as ignore lets a document element be replaced: <r/> by <fresh/> counts 0 +
    // 1, where it would otherwise count 2.
    HRESULT hr = InsertChild(r, newChild, oldNode, oldNode, nullptr);
    if (FAILED(hr)) return hr;
    Unlink(*r.state.get(), oldNode);
  }
  if (out) {
    oldChild->AddRef();
    *out = oldChild;
  }
  return S_OK;
}

HRESULT RemoveChild(const NodeRef& r, IXMLDOMNode* child, IXMLDOMNode** out) {
  if (out) *out = nullptr;
  DomObject* obj = child ? Unwrap(child) : nullptr;
  // An attribute's parent pointer is its element, so the parent test alone would let one through
  // as a child. A node already removed has no parent and is refused here too.
  if (!obj || obj->ref.IsDecl() || r.IsDecl() || obj->ref.node->type == XML_ATTRIBUTE_NODE ||
      obj->ref.node->parent != r.node)
    return E_INVALIDARG;
  Unlink(*r.state.get(), obj->ref.node);
  if (out) {
    child->AddRef();
    *out = child;
  }
  return S_OK;
}

HRESULT AppendChild(const NodeRef& r, IXMLDOMNode* newChild, IXMLDOMNode** out) {
  return InsertChild(r, newChild, nullptr, nullptr, out);
}

HRESULT HasChildNodes(const NodeRef& r, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  bool has = !r.IsDecl() && HasChildList(r.node) && r.node->children;
  *out = has ? VARIANT_TRUE : VARIANT_FALSE;
  return has ? S_OK : S_FALSE;
}

HRESULT OwnerDocument(const NodeRef& r, IXMLDOMDocument** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  if (!r.IsDecl() && r.node->type == XML_DOCUMENT_NODE) return S_FALSE;
  // The new document object is built on the shared state, so this works even when the object the
  // caller first loaded from has been released.
  return CreateDocumentObject(r.state, IID_IXMLDOMDocument, reinterpret_cast<void**>(out));
}

HRESULT CloneNode(const NodeRef& r, VARIANT_BOOL deep, IXMLDOMNode** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  DomState& state = *r.state.get();
  xmlNodePtr copy = nullptr;
  if (r.IsDecl()) {
    // A declaration has no xmlNode to copy, so its clone is a detached attribute with the same
    // name and value; deep makes no difference.
    copy = reinterpret_cast<xmlNodePtr>(NewDetachedAttribute(state, nullptr, DeclarationName(r.decl), S(r.decl->href)));
  } else if (r.node->type == XML_DOCUMENT_NODE) {
    return CloneDocument(r, deep != VARIANT_FALSE, out);
  } else {
    copy = CopyNode(state, r.node, deep != VARIANT_FALSE);
  }
  if (!copy) return E_OUTOFMEMORY;
  return Wrap(r, copy, out);
}

HRESULT NodeTypeString(const NodeRef& r, BSTR* out) {
  DOMNodeType type;
  NodeType(r, &type);
  // Indexed by DOMNodeType, so the order must follow that enumeration from NODE_INVALID (0) to
  // NODE_NOTATION (12).
  static const char16_t* const kNames[] = {u"",
                                           u"element",
                                           u"attribute",
                                           u"text",
                                           u"cdatasection",
                                           u"entityreference",
                                           u"entity",
                                           u"processinginstruction",
                                           u"comment",
                                           u"document",
                                           u"documenttype",
                                           u"documentfragment",
                                           u"notation"};
  return ReturnBstr(std::u16string_view(kNames[type]), out);
}

HRESULT Text(const NodeRef& r, BSTR* out) {
  std::string text = r.IsDecl() ? S(r.decl->href) : NodeText(r.node);
  // The joined text is trimmed as a whole, so blanks between inner nodes remain. The flag is read
  // at each call.
  if (!r.state->preserveWhiteSpace) text = Trimmed(text);
  return ReturnBstr(text, out);
}

HRESULT PutText(const NodeRef& r, BSTR text) {
  std::string value = ToU8(text);
  if (r.IsDecl() || r.node->type == XML_DOCUMENT_NODE) return E_FAIL;
  if (r.node->type == XML_ATTRIBUTE_NODE) {
    SetAttributeValue(reinterpret_cast<xmlAttrPtr>(r.node), value);
  } else if (HasChildList(r.node)) {
    // xmlNodeSetContent would free the old children, which callers may still hold objects for, and
    // would read "&" in the value as the start of an entity reference.
    ReplaceChildrenByText(*r.state.get(), r.node, value);
  } else {
    xmlNodeSetContent(r.node, X(value));
  }
  return S_OK;
}

// Differs from NodeValue for nodes with a child list: an element gives its text, trimmed as in
// Text, where NodeValue gives VT_NULL. The BSTR passes to the caller inside the VARIANT.
HRESULT NodeTypedValue(const NodeRef& r, VARIANT* out) {
  if (!out) return E_POINTER;
  if (!r.IsDecl() && HasChildList(r.node)) {
    BSTR text = nullptr;
    HRESULT hr = Text(r, &text);
    if (FAILED(hr)) return hr;
    VariantInit(out);
    out->vt = VT_BSTR;
    out->bstrVal = text;
    return S_OK;
  }
  return NodeValue(r, out);
}

HRESULT PutNodeTypedValue(const NodeRef& r, const VARIANT& value) {
  std::string text;
  HRESULT hr = VariantToText(value, &text);
  if (FAILED(hr)) return hr;
  std::u16string wide = ToU16(text);
  BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!b) return E_OUTOFMEMORY;
  // Going through PutText lets an element take a typed value, which PutNodeValue refuses. The BSTR
  // belongs to this method and is freed whether or not the call succeeds.
  hr = PutText(r, b);
  SysFreeString(b);
  return hr;
}

HRESULT Xml(const NodeRef& r, BSTR* out) {
  if (r.IsDecl()) return ReturnBstr(SerializeDeclaration(r.decl), out);
  return ReturnBstr(SerializeNode(r.node, XmlOutput::Property), out);
}

HRESULT SelectNodes(const NodeRef& r, BSTR query, IXMLDOMNodeList** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  std::vector<NodeRef> nodes;
  HRESULT hr = xml::SelectNodes(r, ToU8(query), false, &nodes);
  if (FAILED(hr)) return hr;
  return CreateNodeList(std::move(nodes), out);
}

HRESULT SelectSingleNode(const NodeRef& r, BSTR query, IXMLDOMNode** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  std::vector<NodeRef> nodes;
  HRESULT hr = xml::SelectNodes(r, ToU8(query), true, &nodes);
  if (FAILED(hr)) return hr;
  // No match is not an error: out stays null and the result is S_FALSE, while SelectNodes gives an
  // empty list with S_OK.
  if (nodes.empty()) return S_FALSE;
  return WrapRef(nodes.front(), IID_IXMLDOMNode, reinterpret_cast<void**>(out));
}

HRESULT NamespaceUri(const NodeRef& r, BSTR* out) {
  if (r.IsDecl()) return ReturnBstr(std::string_view(kXmlnsNamespace), out);
  // The type test must come first: xmlNode and xmlAttr have ns at the same place, but an xmlDoc
  // has other fields there.
  if ((r.node->type == XML_ELEMENT_NODE || r.node->type == XML_ATTRIBUTE_NODE) && r.node->ns)
    return ReturnBstr(std::string_view(S(r.node->ns->href)), out);
  return ReturnBstr(std::u16string_view(), out);
}

HRESULT Prefix(const NodeRef& r, BSTR* out) {
  if (r.IsDecl()) return ReturnBstr(std::string_view(r.decl->prefix ? "xmlns" : ""), out);
  return ReturnBstr(PrefixOf(r.node), out);
}

HRESULT BaseName(const NodeRef& r, BSTR* out) {
  // Together with Prefix this splits a declaration's name: xmlns:x gives "xmlns" and "x", while a
  // plain xmlns gives an empty prefix and the base name "xmlns".
  if (r.IsDecl()) return ReturnBstr(std::string_view(r.decl->prefix ? S(r.decl->prefix) : "xmlns"), out);
  switch (r.node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: return ReturnBstr(LocalName(r.node), out);
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE: return ReturnBstr(std::string_view(S(r.node->name)), out);
    default: return ReturnBstr(std::u16string_view(), out);
  }
}

HRESULT GetElementsByTagName(const NodeRef& r, BSTR name, IXMLDOMNodeList** out) {
  if (HRESULT hr = NullOut(out); FAILED(hr)) return hr;
  std::string wanted = ToU8(name);
  std::vector<NodeRef> nodes;
  if (!r.IsDecl() && HasChildList(r.node)) {
    WalkTree(
        r.node,
        [&](xmlNodePtr n) {
          // The start node is never part of its own result. Names are compared as written, prefix
          // included, so "Major" does not find <v:Major>, whatever the namespaces are.
          if (n != r.node && n->type == XML_ELEMENT_NODE && (wanted == "*" || QualifiedName(n) == wanted)) {
            NodeRef ref;
            ref.state = r.state;
            ref.node = n;
            nodes.push_back(ref);
          }
          return true;
        },
        [](xmlNodePtr) {});
  }
  return CreateNodeList(std::move(nodes), out);
}

}  // namespace xml::ops
