// The topcoat filter: for each card side it decides which layer pages the side needs (topcoat,
// erase, inhibitor, primer) and writes them directly ahead of the side's first panel page; every
// other part passes through unchanged. The panel pages of one side share the page key in their
// part names, so the layers are decided once, at the first page of a new key.
#pragma once

#include "CardSurfaceFeatures.h"
#include "LayerDecision.h"
#include "TopcoatLayerPages.h"
#include "xdrchflt.h"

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
