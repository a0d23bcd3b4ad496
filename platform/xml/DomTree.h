// Tree operations on libxml2 nodes that keep the DOM's rules: nothing here frees a node that a
// wrapper may still hold (nodes leave a tree by unlinking; the DomState frees them at the end),
// and adjacent text nodes are never merged behind the caller's back.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "DomState.h"

namespace xml {

inline constexpr const char* kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// Names of elements and attributes. An element made by createElement("p:x") has no namespace and
// keeps "p:x" as its whole name; a parsed or createNode element has its prefix in its namespace.
std::string QualifiedName(xmlNodePtr node);
std::string LocalName(xmlNodePtr node);
std::string PrefixOf(xmlNodePtr node);
// "xmlns" or "xmlns:p": the attribute name of a namespace declaration.
std::string DeclarationName(xmlNsPtr decl);
// For an attribute name "xmlns" or "xmlns:p": true, and the declared prefix ("" for the default).
bool IsDeclarationName(const std::string& name, std::string* prefix);

// The declaration of `prefix` ("" for the default) among the element's own declarations.
xmlNsPtr FindDeclaration(xmlNodePtr element, const std::string& prefix);
// The element's attribute of that qualified name.
xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& qname);

bool HasChildList(xmlNodePtr node);  // element, document, fragment
// Concatenated text of the text and CDATA nodes below (or the content of a leaf node).
std::string NodeText(xmlNodePtr node);
std::string AttributeValue(xmlAttrPtr attr);
void SetAttributeValue(xmlAttrPtr attr, const std::string& value);
// An attribute that belongs to no element yet.
xmlAttrPtr NewDetachedAttribute(DomState& state, xmlNsPtr ns, const std::string& name, const std::string& value);

bool IsAncestorOrSelf(xmlNodePtr ancestor, xmlNodePtr node);
// Links a parentless node as a child of `parent`, before `before` (null: at the end).
void LinkChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before);
// Links a parentless attribute into the element's attribute list, after `after` (null: at the end).
void LinkAttribute(xmlNodePtr element, xmlAttrPtr attr, xmlAttrPtr after);
// Unlinks a node (or attribute) from its tree and tracks it as detached.
void Unlink(DomState& state, xmlNodePtr node);
// Replaces the children of a node by one text node (none for an empty text).
void ReplaceChildrenByText(DomState& state, xmlNodePtr node, const std::string& text);

// A copy of `src` (with its subtree when `deep`) owned by `target`'s current document, tracked as
// detached. Works across documents: namespaces of the copy are taken from the target.
xmlNodePtr CopyNode(DomState& target, xmlNodePtr src, bool deep);

// Removes text nodes made only of white space, except under xml:space="preserve".
void StripWhiteSpace(xmlDocPtr doc);

// Visits the subtree of `root` in document order: enter(node) before the children, leave(node)
// after them. enter returns false to skip the node's children. No recursion, so depth is no limit.
template <class Enter, class Leave>
void WalkTree(xmlNodePtr root, Enter enter, Leave leave) {
  xmlNodePtr node = root;
  while (node) {
    if (enter(node) && HasChildList(node) && node->children) {
      node = node->children;
      continue;
    }
    for (;;) {
      leave(node);
      if (node == root) return;
      if (node->next) {
        node = node->next;
        break;
      }
      node = node->parent;
    }
  }
}

}  // namespace xml
