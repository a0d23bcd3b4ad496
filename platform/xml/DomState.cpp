#include "DomState.h"

#include <libxml/parser.h>

#include <cstring>
#include <mutex>

namespace xml {

namespace {

void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void FreeDetached(xmlNodePtr node) {
  if (node->parent) return;  // linked into a tree that is freed on its own
  if (node->type == XML_ATTRIBUTE_NODE)
    xmlFreeProp(reinterpret_cast<xmlAttrPtr>(node));
  else
    xmlFreeNode(node);
}

}  // namespace

DomState::DomState() {
  InitLibxml();
  doc_ = xmlNewDoc(BAD_CAST "1.0");
}

DomState::~DomState() {
  // Detached nodes first: freeing them may consult their document (dictionary, ID table).
  for (xmlNodePtr node : detached_) FreeDetached(node);
  if (doc_) xmlFreeDoc(doc_);
  for (xmlDocPtr doc : retired_) xmlFreeDoc(doc);
  if (pool_) xmlFreeNsList(pool_);
}

DomState* DomState::Create() { return new DomState(); }

void DomState::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void DomState::ReplaceDoc(xmlDocPtr fresh) {
  if (doc_) retired_.push_back(doc_);
  doc_ = fresh;
  if (refs_.load(std::memory_order_acquire) != 1) return;
  // No wrapper can reach the earlier trees or the nodes cut out of them (every detached node
  // belongs to an earlier document here). Detached nodes first, as in the destructor.
  for (xmlNodePtr node : detached_) FreeDetached(node);
  detached_.clear();
  for (xmlDocPtr doc : retired_) xmlFreeDoc(doc);
  retired_.clear();
}

xmlNsPtr DomState::PooledNs(const xmlChar* prefix, const xmlChar* href) {
  for (xmlNsPtr ns = pool_; ns; ns = ns->next)
    if (xmlStrEqual(ns->prefix, prefix) && xmlStrEqual(ns->href, href)) return ns;
  // Built by hand: xmlNewNs refuses the "xml" prefix, which a created attribute may carry.
  auto* ns = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
  if (!ns) return nullptr;
  memset(ns, 0, sizeof(xmlNs));
  ns->type = XML_NAMESPACE_DECL;
  ns->href = href ? xmlStrdup(href) : nullptr;
  ns->prefix = prefix ? xmlStrdup(prefix) : nullptr;
  ns->next = pool_;
  pool_ = ns;
  return ns;
}

void DomState::RetireNs(xmlNsPtr ns) {
  ns->next = pool_;
  pool_ = ns;
}

}  // namespace xml
