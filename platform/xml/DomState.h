// What every object of one DOM document shares: the libxml2 document, the nodes cut out of its
// tree, the namespaces of created nodes, and the document's settings. The document object and
// each node wrapper hold one reference; the libxml2 memory goes with the last of them, so a node
// removed from its tree stays usable and nothing is freed twice.
#pragma once

#include <libxml/tree.h>

#include <atomic>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "win32/WinTypes.h"

namespace xml {

struct ParseErrorInfo {
  HRESULT code = 0;
  std::u16string url;
  std::u16string reason;
  std::u16string srcText;
  LONG line = 0;
  LONG linepos = 0;
  LONG filepos = 0;
};

class DomState {
 public:
  static DomState* Create();  // one reference
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  xmlDocPtr Doc() const { return doc_; }
  // Makes `fresh` the document's content. The previous libxml2 document stays allocated while
  // node wrappers live (they may point into it) and goes with the state then; with none left (the
  // document object holds the only reference) the earlier documents and the nodes cut out of
  // them go at once, so a document loaded again and again keeps only its last tree.
  void ReplaceDoc(xmlDocPtr fresh);
  // The earlier documents still allocated.
  std::size_t RetiredDocuments() const { return retired_.size(); }

  // Tracks a node that has no parent (created, removed or cloned): it is freed with the state
  // unless it is linked into a tree again.
  void Detached(xmlNodePtr node) { detached_.insert(node); }
  void Attached(xmlNodePtr node) { detached_.erase(node); }

  // A namespace for a created node (its declaration is implied, not an attribute of any element).
  xmlNsPtr PooledNs(const xmlChar* prefix, const xmlChar* href);
  // Keeps a namespace declaration that was removed from an element alive for the nodes using it.
  void RetireNs(xmlNsPtr ns);

  // Document settings.
  bool preserveWhiteSpace = false;
  bool async = true;
  bool validateOnParse = true;
  std::u16string selectionNamespacesText;
  std::vector<std::pair<std::string, std::string>> selectionNamespaces;  // prefix, uri
  ParseErrorInfo parseError;
  std::u16string url;
  // The document's COM object while it lives, so that every way to the document gives the same one.
  void* documentObject = nullptr;

 private:
  DomState();
  ~DomState();
  std::atomic<ULONG> refs_{1};
  xmlDocPtr doc_ = nullptr;
  std::vector<xmlDocPtr> retired_;
  std::unordered_set<xmlNodePtr> detached_;
  xmlNsPtr pool_ = nullptr;  // linked through ->next
};

// An owning reference to a DomState.
class StateRef {
 public:
  StateRef() = default;
  explicit StateRef(DomState* adopt) : p_(adopt) {}
  StateRef(const StateRef& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  StateRef& operator=(const StateRef& o) {
    if (o.p_) o.p_->AddRef();
    if (p_) p_->Release();
    p_ = o.p_;
    return *this;
  }
  ~StateRef() {
    if (p_) p_->Release();
  }
  DomState* operator->() const { return p_; }
  DomState* get() const { return p_; }

 private:
  DomState* p_ = nullptr;
};

// The node a wrapper stands for: a libxml2 node of the state's document (an element, attribute,
// text, ..., or the document node itself), or a namespace declaration of an element, which the
// DOM shows as an attribute.
struct NodeRef {
  StateRef state;
  xmlNodePtr node = nullptr;
  xmlNsPtr decl = nullptr;
  xmlNodePtr declOwner = nullptr;

  bool IsDecl() const { return decl != nullptr; }
  xmlDocPtr Doc() const { return state->Doc(); }
};

}  // namespace xml
