#include "DomXPath.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "DomParser.h"
#include "DomSerializer.h"
#include "XmlText.h"

namespace xml {

namespace {

void SilentStructured(void*, xmlErrorPtr) {}

// A new XPath context registers every XPath function in a table of its own, which costs several
// times what evaluating a short path does. Each thread keeps one context and hands it to each of
// its selections in turn, set up as a new one would be for the selection's document and node.
class ThreadContext {
 public:
  ThreadContext() = default;
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  ~ThreadContext() {
    if (m_ctx) xmlXPathFreeContext(m_ctx);
  }

  // Null when no context can be made (out of memory).
  xmlXPathContextPtr Take(xmlDocPtr doc, xmlNodePtr node) {
    if (m_busy) return nullptr;
    if (!m_ctx) m_ctx = xmlXPathNewContext(nullptr);
    if (!m_ctx) return nullptr;
    m_busy = true;
    m_ctx->doc = doc;
    m_ctx->node = node;
    m_ctx->contextSize = -1;
    m_ctx->proximityPosition = -1;
    m_ctx->opCount = 0;
    m_ctx->depth = 0;
    m_ctx->error = SilentStructured;
    return m_ctx;
  }

  // The context forgets the selection's document, node and namespaces.
  void Give(xmlXPathContextPtr ctx) {
    if (ctx != m_ctx) return;
    xmlXPathRegisteredNsCleanup(m_ctx);
    m_ctx->doc = nullptr;
    m_ctx->node = nullptr;
    m_busy = false;
  }

 private:
  xmlXPathContextPtr m_ctx = nullptr;
  bool m_busy = false;
};

thread_local ThreadContext t_context;

// The steps of a path of plain child steps ("Record/Element"), as records are read element by
// element; false for anything else (prefixes, axes, predicates, wildcards, absolute paths).
bool PlainChildSteps(const std::string& query, std::vector<std::string_view>& steps) {
  steps.clear();
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = std::min(query.find('/', begin), query.size());
    const std::string_view step(query.data() + begin, end - begin);
    if (step.empty()) return false;
    const char first = step.front();
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_')) return false;
    for (char c : step)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
            c == '.'))
        return false;
    steps.push_back(step);
    if (end == query.size()) return true;
    begin = end + 1;
  }
}

enum class Walk { Found, None, Unsure };

// The first node in document order that the child steps reach from `node`: an element of no
// namespace with the step's name, as an XPath name test without prefix matches. A child the walk
// does not know how XPath sees (an entity reference, ...) leaves the answer to XPath.
Walk FirstByChildSteps(xmlNodePtr node, const std::vector<std::string_view>& steps, std::size_t i, xmlNodePtr& found) {
  for (xmlNodePtr child = node->children; child; child = child->next) {
    switch (child->type) {
      case XML_ELEMENT_NODE: break;
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
      case XML_COMMENT_NODE:
      case XML_PI_NODE: continue;
      default: return Walk::Unsure;
    }
    if (child->ns || !child->name) continue;
    const std::string_view name(reinterpret_cast<const char*>(child->name));
    if (name != steps[i]) continue;
    if (i + 1 == steps.size()) {
      found = child;
      return Walk::Found;
    }
    const Walk below = FirstByChildSteps(child, steps, i + 1, found);
    if (below != Walk::None) return below;
  }
  return Walk::None;
}

}  // namespace

HRESULT ParseSelectionNamespaces(std::u16string_view text, std::vector<std::pair<std::string, std::string>>* out) {
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string utf8 = ToU8(text);
  out->clear();
  if (utf8.find_first_not_of(" \t\r\n") == std::string::npos) return S_OK;
  if (!ParsePseudoAttributes(utf8, &attrs)) return E_FAIL;
  for (auto& [name, uri] : attrs) {
    if (name == "xmlns") continue;
    if (name.size() <= 6 || name.compare(0, 6, "xmlns:") != 0) return E_FAIL;
    std::string prefix = name.substr(6);
    if (xmlValidateNCName(X(prefix), 0) != 0) return E_FAIL;
    out->emplace_back(prefix, uri);
  }
  return S_OK;
}

HRESULT SelectNodes(const NodeRef& context, const std::string& query, bool firstOnly, std::vector<NodeRef>* out) {
  out->clear();
  xmlNodePtr node = context.IsDecl() ? context.declOwner : context.node;
  xmlDocPtr doc = node->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(node) : node->doc;
  // A single node on a path of plain child steps is found by walking the children: the same node
  // XPath would select first, at a fraction of an evaluation's cost.
  if (firstOnly && !context.IsDecl() && (node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE)) {
    thread_local std::vector<std::string_view> steps;
    if (PlainChildSteps(query, steps)) {
      xmlNodePtr found = nullptr;
      const Walk walk = FirstByChildSteps(node, steps, 0, found);
      if (walk == Walk::Found) {
        NodeRef ref;
        ref.state = context.state;
        ref.node = found;
        out->push_back(ref);
      }
      if (walk != Walk::Unsure) return S_OK;
    }
  }
  QuietLibxml quiet;
  xmlXPathContextPtr ctx = t_context.Take(doc, node);
  const bool own = !ctx;  // a selection begun while the thread's context is in use has one of its own
  if (own) {
    ctx = xmlXPathNewContext(doc);
    if (!ctx) return E_OUTOFMEMORY;
    ctx->error = SilentStructured;
  }
  struct Release {
    xmlXPathContextPtr ctx;
    bool own;
    ~Release() {
      if (own) {
        xmlXPathFreeContext(ctx);
      } else {
        t_context.Give(ctx);
      }
    }
  } release{ctx, own};
  for (auto& [prefix, uri] : context.state->selectionNamespaces) xmlXPathRegisterNs(ctx, X(prefix), X(uri));
  ctx->node = node;
  HRESULT hr = E_FAIL;
  xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctx, X(query));
  if (comp) {
    xmlXPathObjectPtr result = xmlXPathCompiledEval(comp, ctx);
    if (result && result->type == XPATH_NODESET) {
      hr = S_OK;
      xmlNodeSetPtr set = result->nodesetval;
      for (int i = 0; set && i < set->nodeNr; ++i) {
        xmlNodePtr found = set->nodeTab[i];
        if (found->type == XML_NAMESPACE_DECL) continue;  // namespace axis: not a DOM node
        NodeRef ref;
        ref.state = context.state;
        ref.node = found;
        out->push_back(ref);
        if (firstOnly) break;
      }
    }
    if (result) xmlXPathFreeObject(result);
    xmlXPathFreeCompExpr(comp);
  }
  return hr;
}

}  // namespace xml
