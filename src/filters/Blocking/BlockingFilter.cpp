/*
 * Adds the areas that stay unprinted to page markup as pages pass through the pipeline. The
 * document call stores the job id, which the page calls then combine with a page key to look up
 * records in the property bag. For a page, the ribbon layout, orientation and side are read first;
 * then one of three area rules, chosen by rewrite mode and print engine, leaves its result in
 * maskMarkup and keepLayerPage. A SAX parse finally copies the markup through BlockingSaxHandler
 * into the page's own write stream. The steps throw, and BuildBlockingPage turns what they throw
 * into an HRESULT.
 */
#include "BlockingFilter.h"

#include <optional>

#include "BlockingSaxHandler.h"
#include "CXDException.h"
#include "PageGeometry.h"
#include "SequentialReadAdapter.h"
#include "TopcoatMasks.h"
#include "filters/common/AreaEscapeRecords.h"
#include "filters/common/JobEscapeRecords.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "filters/common/PrintTicketFeatureHandlers.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "trace/Trace.h"

namespace {

// The one failure that ReadPageFeature accepts even when failureEnds is set.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr char16_t kBlockingColour[] = u"#FFFFFFFF";

void ThrowIfFailed(HRESULT hr, const char16_t* what) {
  if (SUCCEEDED(hr)) return;
  TRACE_ERROR(u"%s failed: 0x%08X", what, static_cast<unsigned>(hr));
  throw CXDException(hr);
}

// A null BSTR gives an empty string; otherwise the BSTR's own length counts, not a terminator.
std::u16string Text(const CComBSTR& text) {
  return text ? std::u16string(text.m_str, text.Length()) : std::u16string();
}

}  // namespace

LONG ReadPageFeature(PrintTicketHandler& ticket, CardSurfaceFeature feature, bool failureEnds) {
  LONG value = 0;
  const HRESULT hr = ReadCardSurfaceFeature(ticket, feature, &value);
  if (SUCCEEDED(hr)) return value;
  if (hr != kNotFound && failureEnds) ThrowIfFailed(hr, CardSurfaceFeatureName(feature));
  TRACE_WARNING(u"%s counts as its first option (0x%08X)", CardSurfaceFeatureName(feature), static_cast<unsigned>(hr));
  return 0;
}

// The job id has to be known before the document goes on, since the page steps look up their
// records under it. Without a property bag the result is E_PENDING and the document is not sent.
HRESULT BlockingFilter::ProcessXpsDocument(IXpsDocument* document) {
  // A job id stored as text ("1234") is taken as the number it spells.
  const HRESULT hr = propertyBag ? ReadBagInt32(propertyBag, u"PrintJobId", jobId, BagText::Parsed) : E_PENDING;
  if (FAILED(hr)) {
    TRACE_ERROR(u"PrintJobId cannot be read: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  return Consumer()->SendXpsDocument(document);
}

HRESULT BlockingFilter::ProcessFixedPage(IFixedPage* page) { return BuildBlockingPage(page); }

// A page that fails is not sent to the next filter; the caller gets the HRESULT instead. Pages
// that pass unchanged and rewritten pages share the one send at the end.
HRESULT BlockingFilter::BuildBlockingPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  if (!writer) return E_PENDING;
  CComBSTR uri;
  bool sendUnchanged = false;
  HRESULT hr = S_OK;
  try {
    ThrowIfFailed(page->GetUri(&uri), u"GetUri");
    const std::u16string name = Text(uri);
    const int panel = PanelNameFromText(name);
    // Decided before any ticket or record is read, so these pages pass even when they have
    // blocking areas of their own.
    if (panel == PanelPrimer || panel == PanelInhibitor) {
      sendUnchanged = true;
    } else {
      // The order from here on matters. The page ticket must be set before ReadPageSettings asks
      // for it, pageKey must be known for the side lookup, and printEngine and panelLayout must be
      // filled before the area rules use them.
      ThrowIfFailed(ticketManager.SetPageTicket(page), u"SetPageTicket");
      pageKey = PageKeyFromUri(name);
      PrinterSupplyAndOptions options(propertyBag);
      printEngine = options.GetPrintEngine();
      ReadJobPanelLayout(options.GetRibbonTypeCode());
      ReadPageSettings(options.IsInRewriteMode());

      // A retransfer back side without inhibitor panels prints its own areas.
      const bool areasCount = printEngine != 1 || !BackSide() || panelLayout.back.HasPi || panelLayout.back.HasKi;
      // An empty string here makes the handler fall back to the standard area in maskMarkup.
      std::u16string blockingPaths =
          areasCount ? BlockingEscapesRecord(propertyBag).ReadMarkup(jobId, pageKey, 0, kBlockingColour)
                     : std::u16string();
      if (panel == PanelTopcoat) {
        if (keepLayerPage) {
          sendUnchanged = true;
        } else {
          // A topcoat layer page never draws the blocking areas. The standard area is all that can
          // remain, and it goes too when the page has topcoat areas of its own.
          blockingPaths.clear();
          if (TopcoatEscapesRecord(propertyBag).Exists(jobId, pageKey)) maskMarkup.clear();
        }
      }
      if (!sendUnchanged) {
        // Left empty for the other engines, which makes the handler take the size from the page's
        // Width and Height. A retransfer page has fixed edges: in portrait (orientation 1) the
        // short edge is the width, otherwise the long one.
        std::optional<FixedPageSize> size;
        if (printEngine == 1) {
          const std::u16string longEdge = FormatLayerDimension(kRetransferPageLongEdge);
          const std::u16string shortEdge = FormatLayerDimension(kRetransferPageShortEdge);
          size = pageOrientation == 1 ? FixedPageSize{shortEdge, longEdge} : FixedPageSize{longEdge, shortEdge};
        }
        CComPtr<ISAXXMLReader> reader;
        ThrowIfFailed(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                                       reinterpret_cast<void**>(&reader)),
                      u"SAXXMLReader60");
        CComPtr<IPrintWriteStream> stream;
        ThrowIfFailed(page->GetWriteStream(&stream), u"GetWriteStream");
        CComPtr<ISAXContentHandler> handler;
        // Attach adds no reference of its own. blockingPaths is moved into the handler and must
        // not be read afterwards, while maskMarkup stays a member and is passed as it is.
        handler.Attach(new BlockingSaxHandler(std::move(blockingPaths), maskMarkup, stream, pageOrientation == 1, size,
                                              pageDuplexType));
        ThrowIfFailed(reader->putContentHandler(handler), u"putContentHandler");
        CComPtr<IPrintReadStream> markup;
        ThrowIfFailed(page->GetStream(&markup), u"GetStream");
        CComPtr<ISequentialStream> adapter;
        adapter.Attach(new SequentialReadAdapter(markup));
        // The VARIANT only borrows the adapter: no reference is added and it is never cleared. The
        // adapter pointer must therefore stay alive until parse returns.
        VARIANT input;
        VariantInit(&input);
        input.vt = VT_UNKNOWN;
        input.punkVal = adapter;
        ThrowIfFailed(reader->parse(input), u"parse");
        stream->Close();
      }
    }
  } catch (...) {
    // Covers the CXDException of the helpers as well as anything else thrown above, so that no
    // exception from these steps reaches the pipeline.
    hr = HresultFromFilterException();
  }
  if (FAILED(hr)) {
    TRACE_ERROR(u"the page %s failed: 0x%08X", uri ? uri.m_str : u"", static_cast<unsigned>(hr));
    return hr;
  }
  return Consumer()->SendFixedPage(page);
}

// A job ticket that cannot be fetched ends the page, but a split-panel option that cannot be read
// only counts as 0.
void BlockingFilter::ReadJobPanelLayout(ULONG ribbonCode) {
  IXMLDOMDocument2* jobTicket = nullptr;
  ThrowIfFailed(ticketManager.GetTicket(kPTJobScope, &jobTicket), u"the job ticket");
  LONG option = 0;
  const HRESULT hr = SplitRibbonPanelsPrintTicketHandler(jobTicket).Read(printEngine, &option);
  if (FAILED(hr)) {
    TRACE_WARNING(u"the job has no split-panel option (0x%08X)", static_cast<unsigned>(hr));
    option = 0;
  }
  BuildRibbonPanelInfo(&panelLayout, static_cast<std::int32_t>(ribbonCode), option);
}

// Orientation and side are read before a rule is chosen, because every rule calls BackSide(),
// which looks at pageDuplexType. Rewrite mode is tested first and so wins over the print engine.
void BlockingFilter::ReadPageSettings(bool rewriteMode) {
  IXMLDOMDocument2* pageTicket = nullptr;
  ThrowIfFailed(ticketManager.GetTicket(kPTPageScope, &pageTicket), u"the page ticket");
  PageOrientationPTHandler ticket(pageTicket);
  ThrowIfFailed(ticket.Read(&pageOrientation), u"PageOrientation");
  pageDuplexType = PipelinePropertyBagKeys(propertyBag).GetPageValue(jobId, pageKey);
  // Stays false unless the record supplies a value.
  bool pageSizeDtc = false;
  ImageOriginProperty(propertyBag).ReadPageSizeDtc(jobId, &pageSizeDtc);
  if (rewriteMode) {
    RewriteAreaRule(ticket);
  } else if (printEngine == 1) {
    RetransferAreaRule(ticket, pageSizeDtc);
  } else {
    DirectToCardAreaRule(ticket);
  }
}

void BlockingFilter::RewriteAreaRule(PrintTicketHandler& pageTicket) {
  const LONG erase = ReadPageFeature(pageTicket, CardSurfaceFeature::FrontPrintAndErase, true);
  // Only the front can keep its layer page. The flag has an effect on topcoat layer pages alone;
  // colour pages of the same side are still rewritten.
  keepLayerPage = !BackSide() && erase == 1;
  maskMarkup.clear();
}

// The standard area needs print-and-topcoat option 1 and a page without blocking areas. For
// example, a front ticket with "Except" and "ISO3_TrackMagneticStripe" gives TopcoatMask(1, 0).
// Failures in these two features read as 0, while a failure in a bitmap feature other than a
// missing one ends the page.
void BlockingFilter::DirectToCardAreaRule(PrintTicketHandler& pageTicket) {
  const bool back = BackSide();
  const LONG printAndTopcoat = ReadPageFeature(
      pageTicket, back ? CardSurfaceFeature::BackPrintAndTopcoat : CardSurfaceFeature::FrontPrintAndTopcoat, false);
  const LONG exception = ReadPageFeature(
      pageTicket, back ? CardSurfaceFeature::BackTopcoatException : CardSurfaceFeature::FrontTopcoatException, false);
  const LONG frontBitmap = ReadPageFeature(pageTicket, CardSurfaceFeature::FrontCustomTopcoatBitmap, true);
  const LONG backBitmap = ReadPageFeature(pageTicket, CardSurfaceFeature::BackCustomTopcoatBitmap, true);
  keepLayerPage = (!back && frontBitmap == 1) || (back && backBitmap == 1);
  // Cleared before the early return, as the member still holds the mask of the page before.
  maskMarkup.clear();
  if (BlockingEscapesRecord(propertyBag).Exists(jobId, pageKey) || printAndTopcoat != 1) return;
  maskMarkup = TopcoatMask(1, exception);
}

// The second feature is read only when the print option is not 0. A back without inhibitor panels
// reads nothing, so print stays 0 and no mask is built.
void BlockingFilter::RetransferAreaRule(PrintTicketHandler& pageTicket, bool pageSizeDtc) {
  LONG print = 0, inhibit = 0, block = 0;
  if (!BackSide()) {
    print = ReadPageFeature(pageTicket, CardSurfaceFeature::FrontRetransferPrint, false);
    if (print != 0) block = ReadPageFeature(pageTicket, CardSurfaceFeature::FrontRetransferBlockPrint, false);
  } else if (panelLayout.back.HasPi || panelLayout.back.HasKi) {
    print = ReadPageFeature(pageTicket, CardSurfaceFeature::BackRetransferPrint, false);
    if (print != 0) inhibit = ReadPageFeature(pageTicket, CardSurfaceFeature::BackRetransferInhibitPrint, false);
  }
  maskMarkup.clear();
  if (BlockingEscapesRecord(propertyBag).Exists(jobId, pageKey) || print == 0) return;
  BuildRetransferMask(print, inhibit, block, pageSizeDtc);
}

void BlockingFilter::BuildRetransferMask(LONG print, LONG inhibit, LONG block, bool pageSizeDtc) {
  // Options other than 0 and 1 also end without a mask; 0 has already returned in the caller.
  if (print != 1) return;
  // Blocked areas stay unprinted, so the stripe band is drawn white on the panel page.
  maskMarkup = BackSide() ? StrokedStripeMask(inhibit, pageSizeDtc, 0, kBlockingColour)
                          : SmartCardContactMask(block, pageSizeDtc);
}
