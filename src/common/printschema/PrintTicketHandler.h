// The print-schema handler of a print ticket: reads the option selected for a feature, removes a
// feature with the parameter initialisations nothing references any longer, and creates a new
// feature with one option.
#pragma once

#include "common/printschema/PrintSchemaHandler.h"

class PrintTicketHandler : public PrintSchemaHandler {
 public:
  explicit PrintTicketHandler(IXMLDOMDocument2* ticket);

  // The name, without prefix, of the option selected for the feature (name without prefix).
  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the ticket has no such feature or option; *option
  // is then left as it was.
  HRESULT GetFeatureOption(BSTR featureName, BSTR* option);
  // The integer Value of the named ScoredProperty (keywords prefix) of the feature's selected
  // Option. HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the feature or the property is absent,
  // HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a value that is no integer; *value is then left.
  HRESULT GetScoredPropertyInt(BSTR featureName, BSTR propertyName, LONG* value);
  // Removes the first keywords prefix (else the first private prefix) from the text.
  HRESULT StripPrefix(BSTR* text);
  // A new feature named with its prefix, holding one unnamed option; neither is attached to the
  // ticket.
  HRESULT AddFeatureOption(BSTR featureName, IXMLDOMElement** feature, IXMLDOMElement** option);
};
