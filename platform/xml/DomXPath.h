// XPath selection for the DOM: the document's "SelectionNamespaces" bind the prefixes a query
// may use (independent of the prefixes the document itself declares).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DomState.h"

namespace xml {

// Parses "xmlns:a='uri' xmlns:b=\"uri2\"" (a default "xmlns='uri'" is accepted and binds
// nothing, as XPath 1.0 has no default namespace). E_FAIL for any other text.
HRESULT ParseSelectionNamespaces(std::u16string_view text, std::vector<std::pair<std::string, std::string>>* out);

// The nodes the query selects from the context node, in document order (at most one when
// `firstOnly`). E_FAIL when the query is not valid XPath or does not give nodes.
HRESULT SelectNodes(const NodeRef& context, const std::string& query, bool firstOnly, std::vector<NodeRef>* out);

}  // namespace xml
