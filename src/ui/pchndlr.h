// The print capabilities' colour-adjustment features (pick-one features of 21 numeric options)
// and the media size of a print ticket (the card of the printer's print engine).
#pragma once

#include "common/printschema/PrintTicketHandler.h"

class CPrintCapabilitiesHandler : public PrintSchemaHandler {
 public:
  explicit CPrintCapabilitiesHandler(IXMLDOMDocument2* capabilities);
  ~CPrintCapabilitiesHandler() override = default;

  // The five JobColorAdjustment features, in order; the first failure ends the sequence.
  virtual HRESULT AddColorAdjustmentFeatures();
  // Replaces the feature by a pick-one feature with the options "0" to "10", "-1" to "-10",
  // appended to the root. A failure after the old feature was removed leaves the capabilities
  // without it.
  HRESULT AddPickOneFeature(BSTR featureName);
  // A framework Feature named with the feature's prefix; S_FALSE and nothing made for no output.
  HRESULT CreateFeature(BSTR featureName, IXMLDOMElement** element);
  // The same, with its SelectionType property (psk:PickOne); S_OK and nothing made for no output.
  HRESULT CreatePickOneFeature(BSTR featureName, IXMLDOMElement** element);
  // A framework Option named with the private prefix, with a DisplayName when one is given.
  HRESULT CreateOption(BSTR optionName, BSTR displayName, IXMLDOMElement** element);
};

// The card of the print engine as a ticket's PageMediaSize: "ID2" (56706 x 89180 micrometres) for
// a retransfer engine (type 1), else "ID1" (54160 x 85910).
HRESULT WritePageMediaSize(IXMLDOMDocument2* ticket, int printEngineType);
