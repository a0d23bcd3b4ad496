// The filters' print-ticket handler: the shared print-ticket handler with the reading of a
// print-schema parameter's value, given either as a "ParameterInit" with a "Value" child or as a
// "ParameterRef" naming the "ParameterInit" that holds it. The filters' feature handlers derive
// from it.
#pragma once

#include "common/printschema/PrintTicketHandler.h"

class FilterPrintTicketHandler : public PrintTicketHandler {
 public:
  explicit FilterPrintTicketHandler(IXMLDOMDocument2* ticket) : PrintTicketHandler(ticket) {}

  // S_OK with the value text (null for an empty value); S_FALSE when the XPath selects nothing
  // or the element holds no value; E_INVALIDARG for an empty XPath. A text *value holds is freed.
  HRESULT GetParameterValue(BSTR xpath, BSTR* value);
  // As GetParameterValue, with HRESULT_FROM_WIN32(ERROR_NOT_FOUND) in place of S_FALSE;
  // E_INVALIDARG for a null out argument; S_OK with no text for an empty XPath.
  HRESULT GetParameterText(BSTR xpath, BSTR* value);
  // The value as a decimal integer (leading white space, a sign, digits; none gives 0), written
  // only on success; E_POINTER for a null out argument, E_INVALIDARG for an empty XPath.
  HRESULT GetParameterInt(BSTR xpath, ULONG* value);
};
