/*
 * Reads and edits libxml2 trees by setting parent, sibling and attribute links by hand. Nodes cut
 * out of a tree pass through Unlink, which gives them to the DomState as detached; LinkChild and
 * LinkAttribute leave that tracking untouched, so their caller must call Attached for a tracked
 * node. CopyNode has Copier make one node at a time and restores the nesting with a stack of
 * parents during a WalkTree. StripWhiteSpace frees nodes outright, so it needs a tree no wrapper
 * points into yet.
 */
#include "DomTree.h"

#include <cstring>
#include <vector>

#include "XmlText.h"

namespace xml {

namespace {

bool IsAttribute(xmlNodePtr node) { return node->type == XML_ATTRIBUTE_NODE; }

// Null and empty content count as blank. The no-break space does not, as it is not among XML's
// four white space characters.
bool IsWhiteSpaceOnly(const xmlChar* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
  return true;
}

}  // namespace

// The type is tested before ns is read: a document node shares just its leading fields with
// xmlNode and has no ns there.
std::string QualifiedName(xmlNodePtr node) {
  std::string name = S(node->name);
  if ((node->type == XML_ELEMENT_NODE || IsAttribute(node)) && node->ns && node->ns->prefix)
    return std::string(S(node->ns->prefix)) + ":" + name;
  return name;
}

std::string LocalName(xmlNodePtr node) {
  std::string name = S(node->name);
  // With a namespace the name is already the local part. Without one it may be "p:x", where the
  // colon at 1 gives "x".
  if (node->ns) return name;
  auto colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string PrefixOf(xmlNodePtr node) {
  if (node->type != XML_ELEMENT_NODE && !IsAttribute(node)) return {};
  if (node->ns) return S(node->ns->prefix);
  std::string name = S(node->name);
  auto colon = name.find(':');
  return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

std::string DeclarationName(xmlNsPtr decl) {
  return decl->prefix ? std::string("xmlns:") + S(decl->prefix) : std::string("xmlns");
}

bool IsDeclarationName(const std::string& name, std::string* prefix) {
  if (name == "xmlns") {
    prefix->clear();
    return true;
  }
  // "xmlns:" alone has 6 characters and no prefix, so it is refused; "xmlns:kw" gives "kw". On
  // false, *prefix is left as it was.
  if (name.size() > 6 && name.compare(0, 6, "xmlns:") == 0) {
    *prefix = name.substr(6);
    return true;
  }
  return false;
}

xmlNsPtr FindDeclaration(xmlNodePtr element, const std::string& prefix) {
  for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next)
    if (prefix == S(ns->prefix)) return ns;
  return nullptr;
}

xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& qname) {
  for (xmlAttrPtr a = element->properties; a; a = a->next)
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == qname) return a;
  return nullptr;
}

// An entity reference has a children pointer too, but it leads to the entity's declaration, whose
// parent is elsewhere. WalkTree could not climb back from there, so such nodes count as leaves.
bool HasChildList(xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE || node->type == XML_DOCUMENT_FRAG_NODE;
}

std::string NodeText(xmlNodePtr node) {
  // Attributes go first because xmlAttr has no content field to read.
  if (IsAttribute(node)) return AttributeValue(reinterpret_cast<xmlAttrPtr>(node));
  if (!HasChildList(node)) return S(node->content);
  std::string text;
  WalkTree(
      node,
      [&](xmlNodePtr n) {
        // Comments and processing instructions add nothing: <a>x<!--c--><![CDATA[y]]></a> gives
        // "xy".
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) text += S(n->content);
        return true;
      },
      [](xmlNodePtr) {});
  return text;
}

std::string AttributeValue(xmlAttrPtr attr) {
  std::string value;
  for (xmlNodePtr c = attr->children; c; c = c->next)
    if (c->type == XML_TEXT_NODE) value += S(c->content);
  return value;
}

void SetAttributeValue(xmlAttrPtr attr, const std::string& value) {
  // The text children of an attribute are never handed out, so they may be freed here.
  if (attr->children) xmlFreeNodeList(attr->children);
  // Cleared before the allocation, so a failure leaves an empty attribute and no pointer to freed
  // text.
  attr->children = attr->last = nullptr;
  xmlNodePtr text = xmlNewDocText(attr->doc, X(value));
  if (!text) return;
  text->parent = reinterpret_cast<xmlNodePtr>(attr);
  attr->children = attr->last = text;
}

xmlAttrPtr NewDetachedAttribute(DomState& state, xmlNsPtr ns, const std::string& name, const std::string& value) {
  xmlAttrPtr attr = xmlNewNsProp(nullptr, ns, X(name), nullptr);
  if (!attr) return nullptr;
  // Made without an element, the attribute has no document yet. SetAttributeValue creates the text
  // in attr->doc, so this must come first.
  attr->doc = state.Doc();
  SetAttributeValue(attr, value);
  state.Detached(reinterpret_cast<xmlNodePtr>(attr));
  return attr;
}

bool IsAncestorOrSelf(xmlNodePtr ancestor, xmlNodePtr node) {
  for (; node; node = node->parent)
    if (node == ancestor) return true;
  return false;
}

// Used in place of xmlAddChild and xmlAddPrevSibling, which may merge a text node into its
// neighbour and free it. `before` must be a child of `parent`; parent->last changes just when
// appending.
void LinkChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before) {
  child->parent = parent;
  if (before) {
    child->next = before;
    child->prev = before->prev;
    if (before->prev)
      before->prev->next = child;
    else
      parent->children = child;
    before->prev = child;
  } else {
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last)
      parent->last->next = child;
    else
      parent->children = child;
    parent->last = child;
  }
}

void LinkAttribute(xmlNodePtr element, xmlAttrPtr attr, xmlAttrPtr after) {
  attr->parent = element;
  if (!after) {
    // An element keeps no pointer to its last attribute, so the list is walked to its end.
    after = element->properties;
    while (after && after->next) after = after->next;
  }
  if (!after) {
    attr->prev = attr->next = nullptr;
    element->properties = attr;
    return;
  }
  attr->prev = after;
  attr->next = after->next;
  if (after->next) after->next->prev = attr;
  after->next = attr;
}

void Unlink(DomState& state, xmlNodePtr node) {
  xmlUnlinkNode(node);
  state.Detached(node);
}

// Each Unlink moves node->children on to the next sibling, which ends the loop. Old children stay
// allocated for their wrappers; the new text is linked at once and needs no tracking.
void ReplaceChildrenByText(DomState& state, xmlNodePtr node, const std::string& text) {
  while (node->children) Unlink(state, node->children);
  if (text.empty()) return;
  xmlNodePtr t = xmlNewDocText(node->doc, X(text));
  if (t) LinkChild(node, t, nullptr);
}

namespace {

class Copier {
 public:
  Copier(DomState& target, xmlNodePtr src) : target_(target), doc_(target.Doc()), sameDoc_(src->doc == doc_) {}

  // The namespace for a copied node whose original used `ns`; `copy` is the copied element that
  // may hold copies of the original's own declarations `originalDefs`.
  xmlNsPtr MapNs(xmlNsPtr ns, xmlNodePtr original, xmlNodePtr copy) {
    if (!ns) return nullptr;
    if (original && copy) {
      // Walks both lists in step, relying on CopyOne having declared the copies in the original's
      // order. If the original declares pt, kw and uses kw, the second step returns the copy's kw.
      xmlNsPtr c = copy->nsDef;
      for (xmlNsPtr o = original->nsDef; o && c; o = o->next, c = c->next)
        if (o == ns) return c;
    }
    // Within one document the namespace object can be shared. Another document may be freed
    // earlier, so its namespace is replaced by an equal one from the target's pool.
    if (sameDoc_) return ns;
    return target_.PooledNs(ns->prefix, ns->href);
  }

  xmlNodePtr CopyOne(xmlNodePtr n) {
    switch (n->type) {
      case XML_ELEMENT_NODE: {
        xmlNodePtr c = xmlNewDocNode(doc_, nullptr, n->name, nullptr);
        if (!c) return nullptr;
        for (xmlNsPtr d = n->nsDef; d; d = d->next) xmlNewNs(c, d->href, d->prefix);
        // Must follow the declarations above, since MapNs looks for the match among them.
        c->ns = MapNs(n->ns, n, c);
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
          xmlAttrPtr ca = xmlNewNsProp(c, MapNs(a->ns, n, c), a->name, nullptr);
          if (ca) SetAttributeValue(ca, AttributeValue(a));
        }
        return c;
      }
      case XML_ATTRIBUTE_NODE: {
        auto* a = reinterpret_cast<xmlAttrPtr>(n);
        xmlAttrPtr ca = xmlNewNsProp(nullptr, MapNs(a->ns, nullptr, nullptr), a->name, nullptr);
        if (!ca) return nullptr;
        ca->doc = doc_;
        SetAttributeValue(ca, AttributeValue(a));
        return reinterpret_cast<xmlNodePtr>(ca);
      }
      case XML_CDATA_SECTION_NODE: return xmlNewCDataBlock(doc_, n->content, n->content ? xmlStrlen(n->content) : 0);
      case XML_COMMENT_NODE: return xmlNewDocComment(doc_, n->content);
      case XML_PI_NODE: return xmlNewDocPI(doc_, n->name, n->content);
      case XML_DOCUMENT_FRAG_NODE: return xmlNewDocFragment(doc_);
      case XML_TEXT_NODE: return xmlNewDocText(doc_, n->content);
      default: return xmlNewDocText(doc_, X(NodeText(n)));
    }
  }

 private:
  DomState& target_;
  xmlDocPtr doc_;
  bool sameDoc_;
};

}  // namespace

xmlNodePtr CopyNode(DomState& target, xmlNodePtr src, bool deep) {
  Copier copier(target, src);
  xmlNodePtr root = copier.CopyOne(src);
  if (!root) return nullptr;
  // Tracked before any child is copied, so when a deep copy fails, the partial tree is still freed
  // with the state.
  target.Detached(root);
  if (!deep || !HasChildList(src)) return root;
  std::vector<xmlNodePtr> parents{root};
  bool failed = false;
  WalkTree(
      src,
      [&](xmlNodePtr n) {
        if (n == src) return true;
        xmlNodePtr c = failed ? nullptr : copier.CopyOne(n);
        if (!c) {
          failed = true;
          return false;
        }
        LinkChild(parents.back(), c, nullptr);
        // The same condition pushes here and pops on leaving, which keeps the stack level. For
        // <a><b><c/></b><d/></a>, c is linked under b's copy, then b is popped and d goes under
        // a's.
        if (HasChildList(n) && n->children) parents.push_back(c);
        return true;
      },
      [&](xmlNodePtr n) {
        if (n != src && !failed && HasChildList(n) && n->children) parents.pop_back();
      });
  return failed ? nullptr : root;
}

void StripWhiteSpace(xmlDocPtr doc) {
  // Blank nodes are collected first, because freeing one during the walk would destroy the next
  // pointer WalkTree still needs.
  std::vector<xmlNodePtr> blanks;
  WalkTree(
      reinterpret_cast<xmlNodePtr>(doc),
      [&](xmlNodePtr n) {
        if (n->type == XML_TEXT_NODE && IsWhiteSpaceOnly(n->content) && xmlNodeGetSpacePreserve(n) != 1)
          blanks.push_back(n);
        return true;
      },
      [](xmlNodePtr) {});
  for (xmlNodePtr n : blanks) {
    xmlUnlinkNode(n);
    xmlFreeNode(n);
  }
}

}  // namespace xml
