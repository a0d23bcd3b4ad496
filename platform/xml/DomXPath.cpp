#include "DomXPath.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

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
