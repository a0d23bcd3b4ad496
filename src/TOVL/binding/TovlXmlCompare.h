#pragma once

// Namespace-aware comparison of two XML documents for the binding's tests: elements and attributes
// are compared by namespace and local name, whatever prefixes the documents use; whitespace-only
// text between elements is ignored; a text of the form prefix:name is compared by the namespace
// that its prefix is bound to at that place (the qualified enumeration texts).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

namespace tovltest {
inline std::string ExpandedText(xmlNode* element, const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || text.find_first_of(" \t\r\n") != std::string::npos) return text;
  xmlNs* ns = xmlSearchNs(element->doc, element, BAD_CAST text.substr(0, colon).c_str());
  if (ns == nullptr || ns->href == nullptr) return text;
  return "{" + std::string(reinterpret_cast<const char*>(ns->href)) + "}" + text.substr(colon + 1);
}

inline std::string Describe(xmlNode* element) {
  std::string uri = element->ns && element->ns->href ? reinterpret_cast<const char*>(element->ns->href) : "";
  return "{" + uri + "}" + reinterpret_cast<const char*>(element->name);
}

inline bool IsBlank(xmlNode* node) { return node->type == XML_TEXT_NODE && xmlIsBlankNode(node); }

// Empty when equal, else where the two differ.
inline std::string CompareElements(xmlNode* a, xmlNode* b) {
  if (Describe(a) != Describe(b)) return "element " + Describe(a) + " against " + Describe(b);
  std::string where = Describe(a);
  for (xmlAttr* attr = a->properties; attr; attr = attr->next) {
    xmlChar* va = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
    xmlChar* vb = xmlGetNsProp(b, attr->name, attr->ns ? attr->ns->href : nullptr);
    bool same = vb != nullptr && xmlStrEqual(va, vb);
    xmlFree(va);
    xmlFree(vb);
    if (!same) return where + ": attribute " + reinterpret_cast<const char*>(attr->name);
  }
  int countA = 0, countB = 0;
  for (xmlAttr* attr = a->properties; attr; attr = attr->next) ++countA;
  for (xmlAttr* attr = b->properties; attr; attr = attr->next) ++countB;
  if (countA != countB) return where + ": number of attributes";
  xmlNode* ca = a->children;
  xmlNode* cb = b->children;
  for (;;) {
    while (ca && (IsBlank(ca) || ca->type == XML_COMMENT_NODE)) ca = ca->next;
    while (cb && (IsBlank(cb) || cb->type == XML_COMMENT_NODE)) cb = cb->next;
    if (!ca || !cb) return ca == cb ? std::string() : where + ": number of children";
    if (ca->type != cb->type) return where + ": kind of child";
    if (ca->type == XML_ELEMENT_NODE) {
      std::string inner = CompareElements(ca, cb);
      if (!inner.empty()) return where + " / " + inner;
    } else {
      std::string ta = ExpandedText(a, reinterpret_cast<const char*>(ca->content));
      std::string tb = ExpandedText(b, reinterpret_cast<const char*>(cb->content));
      if (ta != tb) return where + ": text \"" + ta + "\" against \"" + tb + "\"";
    }
    ca = ca->next;
    cb = cb->next;
  }
}

inline std::string CompareXml(const std::string& expected, const std::string& actual) {
  xmlDoc* a = xmlReadMemory(expected.data(), static_cast<int>(expected.size()), nullptr, nullptr, XML_PARSE_NONET);
  xmlDoc* b = xmlReadMemory(actual.data(), static_cast<int>(actual.size()), nullptr, nullptr, XML_PARSE_NONET);
  std::string result;
  if (!a || !b)
    result = !a ? "expected document does not parse" : "actual document does not parse";
  else
    result = CompareElements(xmlDocGetRootElement(a), xmlDocGetRootElement(b));
  xmlFreeDoc(a);
  xmlFreeDoc(b);
  return result;
}
}  // namespace tovltest
