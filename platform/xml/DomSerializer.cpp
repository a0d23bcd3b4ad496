/*
 * Writes a node and its subtree as UTF-8 text in one pass. Writer hands Enter and Leave to
 * WalkTree: Enter appends what opens a node, Leave what closes it, both to the same buffer. Scope
 * follows the namespace bindings in force, and StartTag and Leave keep it in step with the open
 * elements through a stack of marks, one per element. The declaration takes a path of its own
 * through ParsePseudoAttributes, which DeclaredEncoding uses as well.
 */
#include "DomSerializer.h"

#include <cstring>

#include "DomTree.h"
#include "XmlText.h"

namespace xml {

namespace {

// Works byte by byte, which suits UTF-8 because the bytes of a multi-byte character are all above
// 0x7F and match none of the cases.
void AppendEscapedText(std::string& out, const char* s) {
  for (; *s; ++s) {
    switch (*s) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *s;
    }
  }
}

void AppendEscapedAttribute(std::string& out, const std::string& value) {
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

void AppendAttribute(std::string& out, const std::string& name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendEscapedAttribute(out, value);
  out += '"';
}

void AppendDeclaration(std::string& out, const xmlChar* data, XmlOutput mode) {
  std::vector<std::pair<std::string, std::string>> attrs;
  // Data that does not split into pairs is written as it stands, so an encoding in it stays even
  // for Property.
  if (!ParsePseudoAttributes(S(data), &attrs)) {
    out += "<?xml";
    if (data && *data) out += std::string(" ") + S(data);
    out += "?>";
    return;
  }
  out += "<?xml";
  for (auto& [name, value] : attrs) {
    if (name == "encoding" && mode == XmlOutput::Property) continue;
    AppendAttribute(out, name, value);
  }
  out += "?>";
}

// The namespaces in scope while writing, innermost last.
class Scope {
 public:
  bool Binds(const xmlChar* prefix, const xmlChar* href) const {
    if (prefix && std::strcmp(S(prefix), "xml") == 0) return true;
    // The innermost binding of the prefix decides; an outer one with the right URI does not count
    // once hidden.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (std::strcmp(S(it->first), S(prefix)) == 0) return std::strcmp(S(it->second), S(href)) == 0;
    return !href || !*href;  // nothing bound: only "no namespace" matches
  }
  // Keeps the pointers, not copies, so the tree must not change while it is written.
  void Bind(const xmlChar* prefix, const xmlChar* href) { bindings_.emplace_back(prefix, href); }
  std::size_t Mark() const { return bindings_.size(); }
  void Restore(std::size_t mark) { bindings_.resize(mark); }

 private:
  std::vector<std::pair<const xmlChar*, const xmlChar*>> bindings_;
};

class Writer {
 public:
  explicit Writer(XmlOutput mode) : mode_(mode) {}

  std::string Run(xmlNodePtr root) {
    if (root->type == XML_ATTRIBUTE_NODE) {
      auto* a = reinterpret_cast<xmlAttrPtr>(root);
      std::string out;
      AppendAttribute(out, QualifiedName(root), AttributeValue(a));
      return out.substr(1);
    }
    WalkTree(
        root, [&](xmlNodePtr n) { return Enter(n); }, [&](xmlNodePtr n) { Leave(n, root); });
    return std::move(out_);
  }

 private:
  void Declare(xmlNsPtr ns) {
    AppendAttribute(out_, DeclarationName(ns), S(ns->href));
    scope_.Bind(ns->prefix, ns->href);
  }

  void StartTag(xmlNodePtr n) {
    // Marked before the element's own declarations, so that Leave drops these together with the
    // ones added below.
    marks_.push_back(scope_.Mark());
    out_ += '<';
    out_ += QualifiedName(n);
    for (xmlNsPtr d = n->nsDef; d; d = d->next) Declare(d);
    if (n->ns) {
      if (!scope_.Binds(n->ns->prefix, n->ns->href)) Declare(n->ns);
    } else if (!std::strchr(S(n->name), ':') && !scope_.Binds(nullptr, nullptr)) {
      // Under a default namespace this element would read back as part of it; the empty xmlns
      // cancels that for it and its subtree.
      out_ += " xmlns=\"\"";
      scope_.Bind(nullptr, BAD_CAST "");
    }
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
      // An attribute without a prefix takes no default namespace, so only prefixed ones are
      // checked.
      if (a->ns && a->ns->prefix && !scope_.Binds(a->ns->prefix, a->ns->href)) Declare(a->ns);
      AppendAttribute(out_, QualifiedName(reinterpret_cast<xmlNodePtr>(a)), AttributeValue(a));
    }
    // A child counts even when it is an empty text node, which gives a start and an end tag. Leave
    // makes the same test.
    out_ += n->children ? ">" : "/>";
  }

  bool Enter(xmlNodePtr n) {
    switch (n->type) {
      case XML_ELEMENT_NODE: StartTag(n); return true;
      case XML_TEXT_NODE: AppendEscapedText(out_, S(n->content)); return false;
      case XML_CDATA_SECTION_NODE: {
        std::string content = S(n->content);
        std::size_t pos = 0;
        while ((pos = content.find("]]>", pos)) != std::string::npos) {
          content.replace(pos, 3, "]]]]><![CDATA[>");
          // The 15 characters put in contain ]]> themselves; without the jump the search would
          // find it again and the text would grow without end. For a]]>b the first section holds
          // a]] and the second >b.
          pos += 15;
        }
        out_ += "<![CDATA[" + content + "]]>";
        return false;
      }
      case XML_COMMENT_NODE: out_ += std::string("<!--") + S(n->content) + "-->"; return false;
      case XML_PI_NODE:
        if (std::strcmp(S(n->name), "xml") == 0) {
          AppendDeclaration(out_, n->content, mode_);
        } else {
          out_ += std::string("<?") + S(n->name);
          if (n->content && *n->content) out_ += std::string(" ") + S(n->content);
          out_ += "?>";
        }
        return false;
      case XML_ENTITY_REF_NODE: out_ += std::string("&") + S(n->name) + ";"; return false;
      default: return true;  // document, fragment: their children
    }
  }

  void Leave(xmlNodePtr n, xmlNodePtr root) {
    if (n->type == XML_ELEMENT_NODE) {
      if (n->children) out_ += "</" + QualifiedName(n) + ">";
      scope_.Restore(marks_.back());
      marks_.pop_back();
    }
    // A top-level node serialized by itself is the root of the walk and gets no line break.
    if (n != root && n->parent && n->parent->type == XML_DOCUMENT_NODE) out_ += "\r\n";
  }

  XmlOutput mode_;
  std::string out_;
  Scope scope_;
  std::vector<std::size_t> marks_;
};

}  // namespace

std::string SerializeNode(xmlNodePtr node, XmlOutput mode) { return Writer(mode).Run(node); }

std::string SerializeDeclaration(xmlNsPtr decl) {
  std::string out;
  AppendAttribute(out, DeclarationName(decl), S(decl->href));
  return out.substr(1);
}

// Empty or blank data gives false. On false, out may still hold the pairs read up to that point,
// so callers must not use it.
bool ParsePseudoAttributes(const std::string& data, std::vector<std::pair<std::string, std::string>>* out) {
  out->clear();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t i = 0;
  const std::size_t n = data.size();
  for (;;) {
    while (i < n && blank(data[i])) ++i;
    if (i == n) return !out->empty();
    std::size_t nameStart = i;
    while (i < n && !blank(data[i]) && data[i] != '=') ++i;
    std::string name = data.substr(nameStart, i - nameStart);
    while (i < n && blank(data[i])) ++i;
    if (name.empty() || i == n || data[i] != '=') return false;
    ++i;
    while (i < n && blank(data[i])) ++i;
    if (i == n || (data[i] != '\'' && data[i] != '"')) return false;
    char quote = data[i++];
    std::size_t valueEnd = data.find(quote, i);
    if (valueEnd == std::string::npos) return false;
    // For version='1.0' the name ends at 7, the opening quote is at 8 and the value runs from 9 up
    // to 12; i then becomes 13, the end.
    out->emplace_back(name, data.substr(i, valueEnd - i));
    i = valueEnd + 1;
    if (i < n && !blank(data[i])) return false;
  }
}

// The first top-level "xml" instruction decides; if its data does not split into pairs, the result
// is empty.
std::string DeclaredEncoding(xmlDocPtr doc) {
  for (xmlNodePtr n = doc->children; n; n = n->next) {
    if (n->type != XML_PI_NODE || std::strcmp(S(n->name), "xml") != 0) continue;
    std::vector<std::pair<std::string, std::string>> attrs;
    if (!ParsePseudoAttributes(S(n->content), &attrs)) return {};
    for (auto& [name, value] : attrs)
      if (name == "encoding") return value;
    return {};
  }
  return {};
}

}  // namespace xml
