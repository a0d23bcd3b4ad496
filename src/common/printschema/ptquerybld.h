// Composes the XPath text that finds a feature of a print ticket, and the option selected for it.
#pragma once

#include "com/ComBSTR.h"

class PrintTicketQueryBuilder {
 public:
  // The ticket's framework prefix with its colon (may be null); the query starts empty.
  explicit PrintTicketQueryBuilder(BSTR psfPrefix);
  PrintTicketQueryBuilder(const PrintTicketQueryBuilder&) = delete;
  PrintTicketQueryBuilder& operator=(const PrintTicketQueryBuilder&) = delete;

  // Appends the path of the feature named feature prefix + name. E_FAIL without a framework
  // prefix.
  HRESULT AddFeature(BSTR featurePrefix, BSTR featureName);
  // Extends the query to the feature's "Option" elements or the "Value" of its scored property
  // feature prefix + "OptionName". E_FAIL without a framework prefix.
  HRESULT AddOption(BSTR featurePrefix);
  // Frees *query and replaces it with a copy of the query (null while it is empty).
  HRESULT GetQuery(BSTR* query);

 private:
  CComBSTR _query;
  CComBSTR _psfPrefix;
};
