// The topcoat filter: for each card side it decides which layer pages the side needs (topcoat,
// erase, inhibitor, primer) and writes them directly ahead of the side's first panel page; every
// other part passes through unchanged. The panel pages of one side share the page key in their
// part names, so the layers are decided once, at the first page of a new key.
#pragma once

#include "CardSurfaceFeatures.h"
#include "TopcoatLayerPages.h"
#include "filters/common/LaminationPrintTicketHandler.h"
#include "filters/common/PrintTicketFeatureHandlers.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "filters/common/RibbonPanelInfo.h"
#include "xdrchflt.h"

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

class TopcoatFilter : public XpsDocumentFilter {
 public:
  TopcoatFilter() = default;
  ~TopcoatFilter() override = default;

 protected:
  HRESULT ProcessXpsDocument(IXpsDocument* document) override;
  HRESULT ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) override;
  HRESULT ProcessFixedDocument(IFixedDocument* document) override;
  HRESULT ProcessFixedPage(IFixedPage* page) override;

  HRESULT TopcoatPageStep(IFixedPage* page);
  void ReadCardSurfaceFeatures(LONG key, IXMLDOMDocument2* pageTicket);
  // Builds the kind's page from the side's first panel page and sends it on.
  HRESULT EmitLayerPage(LayerKind kind, IFixedPage* source, bool dtcPageSize);

  bool sidePi = false;
  bool sideKi = false;
  LONG previousPageKey = -1;
  PrinterOptionsSummary jobOptions{};
  ULONG jobId = 0;
  LONG splitRibbonOption = 0;
  LaminationSettings jobLamination;
  EncodeOnlyOption encodeOnly;
  CardSurfaceFeatures features;
};
