#include "DomXPath.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "DomParser.h"
#include "DomSerializer.h"
#include "XmlText.h"

namespace xml {

namespace {

void SilentStructured(void*, xmlErrorPtr) {}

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
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  if (!ctx) return E_OUTOFMEMORY;
  ctx->error = SilentStructured;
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
  xmlXPathFreeContext(ctx);
  return hr;
}

}  // namespace xml
