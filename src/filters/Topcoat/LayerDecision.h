// Which layer pages a card side gets: from the job's printer options, the ribbon's panels on the
// side, the job's split-panel option, the document's encode-only option, the side's features, its
// blocking areas and the card's lamination.
#pragma once

#include "CardSurfaceFeatures.h"
#include "TopcoatLayerPages.h"
#include "filters/common/LaminationPrintTicketHandler.h"
#include "filters/common/PrintTicketFeatureHandlers.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "filters/common/RibbonPanelInfo.h"

// What decides a side's layer pages besides its features.
struct LayerDecisionInput {
  PrinterOptionsSummary jobOptions;  // laminator bits, rewrite mode, print engine, ribbon
  LONG splitRibbonOption = 0;        // the job's split-panel option
  EncodeOnlyOption encodeOnly;       // the document's "DocumentEncodeOnly"
  CardSurfaceFeatures features;      // the side's features
  bool blockingAreas = false;        // the page has blocking area escapes
  LaminationSettings lamination;     // the card's lamination (escapes over the ticket)
};
struct LayerDecision {
  LayerKinds kinds;
  bool panelsRead = false;  // the decision reached the retransfer rules, which read the two below
  bool sidePi = false;
  bool sideKi = false;
};
// The layer pages of a side, by the rules in their order; the first rule that decides ends it.
LayerDecision DecideLayerPages(const LayerDecisionInput& input);
