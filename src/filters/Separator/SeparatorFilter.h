// The separator filter: replaces every fixed page by one fixed page per ribbon panel of its card
// side ("Color" always, "K" and "UV" when the side's ribbon has them), each a full copy of the
// input page (markup, parts and print ticket) named "<page>.<panel>.<counter>.fpage", and sends
// on the panel pages that carry ink.
#pragma once

#include <map>
#include <string>

#include "PanelPageWriter.h"
#include "filters/common/RibbonPanelInfo.h"
#include "xdrchflt.h"

using PanelPageMap = std::map<std::u16string, PanelPage>;

class SeparatorFilter : public XpsDocumentFilter {
 public:
  SeparatorFilter() = default;
  ~SeparatorFilter() override = default;

 protected:
  HRESULT ProcessXpsDocument(IXpsDocument* document) override;
  HRESULT ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) override;
  HRESULT ProcessFixedDocument(IFixedDocument* document) override;
  HRESULT ProcessFixedPage(IFixedPage* page) override;

  virtual HRESULT CreatePanelPages(IFixedPage* page, PanelPageMap& panelPages);
  virtual std::u16string MakePanelPartName(const std::u16string& uri, const std::u16string& panel);
  virtual HRESULT CopyPageMarkup(IFixedPage* page, PanelPageMap& panelPages);
  virtual HRESULT CopyPageParts(IFixedPage* page, PanelPageMap& panelPages);
  virtual HRESULT CopyPagePrintTicket(IFixedPage* page, PanelPageMap& panelPages);
  virtual HRESULT WritePanelContents(PanelPageMap& panelPages, const PageResources& resources);
  virtual HRESULT SendPanelPages(PanelPageMap& panelPages);
  virtual LONG PageIndexFromUri(const std::u16string& uri);
  virtual void BuildPanelMap();

  // The side of the current page.
  const PanelTraits& CurrentSide() const { return backSide ? panelLayout.back : panelLayout.front; }

  RibbonPanelInfo panelLayout;
  std::uint32_t pageCounter = 0;
  std::map<std::u16string, std::u16string> panelNames;
  bool backSide = false;
  LONG splitRibbonOption = 0;
  // The job's print engine (0 direct to card, 1 retransfer), read at the sequence.
  LONG printEngine = 0;
  LONG jobId = 0;
  // The zero-based index of the current fixed document in the job: page preparation stores the
  // page flags of each document under it.
  LONG documentIndex = -1;
};

// The document's "PrintBlackImagePixels" flag, stored by page preparation under
// "PrintBlackImagePixels_<job>_<document index, eight digits>": true for the value 1, false when
// absent; another failing read is thrown as its HRESULT.
bool ReadPrintBlackImagePixels(IPrintPipelinePropertyBag* bag, LONG jobId, LONG documentIndex);
