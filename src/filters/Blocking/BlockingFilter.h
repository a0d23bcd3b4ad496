// The blocking filter: adds to every panel page and topcoat layer page the areas of the card that
// stay unprinted on that panel (the page's own blocking areas as white paths, or else a standard
// area chosen by the side's ticket features), rewriting the page markup in place. Primer and
// inhibitor layer pages pass unchanged.
#pragma once

#include <string>

#include "CardSurfaceFeatures.h"
#include "filters/common/RibbonPanelInfo.h"
#include "xdrchflt.h"

class BlockingFilter : public XpsDocumentFilter {
 public:
  BlockingFilter() = default;
  ~BlockingFilter() override = default;

 protected:
  HRESULT ProcessXpsDocument(IXpsDocument* document) override;
  HRESULT ProcessFixedPage(IFixedPage* page) override;

  HRESULT BuildBlockingPage(IFixedPage* page);
  // The steps of a page; each throws its failure (as a CXDException) rather than returning it.
  void ReadJobPanelLayout(ULONG ribbonCode);
  void ReadPageSettings(bool rewriteMode);
  void RewriteAreaRule(PrintTicketHandler& pageTicket);
  void DirectToCardAreaRule(PrintTicketHandler& pageTicket);
  void RetransferAreaRule(PrintTicketHandler& pageTicket, bool pageSizeDtc);
  void BuildRetransferMask(LONG print, LONG inhibit, LONG block, bool pageSizeDtc);

  bool BackSide() const { return pageDuplexType == 2; }

  std::u16string maskMarkup;
  LONG pageKey = 0;
  LONG pageOrientation = 0;
  LONG pageDuplexType = 0;
  bool keepLayerPage = false;
  LONG jobId = 0;
  LONG printEngine = 0;
  RibbonPanelInfo panelLayout;
};

// A feature of the page's ticket: its option index; 0 when the ticket lacks the feature or its
// option is unknown. With `failureEnds` another failure of the ticket is thrown, else it reads
// 0 too (traced as a warning).
LONG ReadPageFeature(PrintTicketHandler& ticket, CardSurfaceFeature feature, bool failureEnds);
