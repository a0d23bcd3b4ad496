/*
 * Creates one layer page for a card side: a new part named after the source page, carrying its
 * ticket, with markup that paints a card-sized rectangle and a mask or areas over it.
 * BuildLayerPage picks the builder for the kind; each builder calls MakeLayerPage, chooses the
 * markup, and hands the page out through FinishLayerPage. Topcoat and erase pages try a custom
 * bitmap first, then the areas stored for the page, then a mask. Inhibitor and primer pages use a
 * fixed retransfer size instead of the source page's. The caller sends the finished page on.
 */
#include "TopcoatLayerPages.h"

#include "CXDException.h"
#include "CustomTopcoatBitmap.h"
#include "TopcoatMasks.h"
#include "filters/common/AreaEscapeRecords.h"
#include "filters/common/MarkupWriter.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "trace/Trace.h"
#include "win32/Format.h"

namespace {

// The other names a layer page tries when its own is in use.
constexpr int kLayerNameTries = 99;

// A new layer page and its write stream.
struct NewLayerPage {
  // Owns the page until FinishLayerPage detaches it; a builder that gives up early releases it on
  // the way out.
  CComPtr<IFixedPage> page;
  CComPtr<IPrintWriteStream> stream;
};

// The steps every builder starts with: the part name from the source's, the new page, the source
// page's ticket on it.
HRESULT MakeLayerPage(LayerKind kind, IFixedPage* source, IXpsDocumentConsumer* consumer, LONG pageKey,
                      NewLayerPage& made) {
  if (!source || !consumer) return E_POINTER;
  CComBSTR uri;
  HRESULT hr = source->GetUri(&uri);
  if (FAILED(hr)) {
    TRACE_ERROR(u"the source page's name cannot be read: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  const std::u16string_view sourceName = uri ? std::u16string_view(uri, uri.Length()) : std::u16string_view();
  const int documentNumber = static_cast<int>(DocumentNumberFromUri(sourceName));
  const int pageNumber = static_cast<int>(PageNumberFromUri(sourceName));
  // The page's name ends in ".<word>.<key>.fpage", which the later filters read. A document may
  // already hold a part of that name (one whose pages were named so before it was printed): the
  // consumer refuses a name in use, and the page then takes "<page>_<n>" in front of the ending.
  std::u16string name = win32::FormatWide(u"/Documents/%i/Pages/%i.%ls.%04i.fpage", documentNumber, pageNumber,
                                          LayerWord(kind), static_cast<int>(pageKey));
  void* object = nullptr;
  CComPtr<IPrintWriteStream> stream;
  // The key is padded to four digits but never cut: 7 gives "0007" and 10000 stays "10000".
  hr = consumer->GetNewEmptyPart(name.c_str(), IID_IFixedPage, &object, &stream);
  // Only E_INVALIDARG, the answer to a name in use, leads to another try; a different failure ends
  // the loop at once. With page 1 the names run from "1_1" to "1_99", so at most 100 are asked
  // for.
  for (int n = 1; hr == E_INVALIDARG && n <= kLayerNameTries; ++n) {
    name = win32::FormatWide(u"/Documents/%i/Pages/%i_%i.%ls.%04i.fpage", documentNumber, pageNumber, n,
                             LayerWord(kind), static_cast<int>(pageKey));
    hr = consumer->GetNewEmptyPart(name.c_str(), IID_IFixedPage, &object, &stream);
  }
  CComPtr<IFixedPage> page;
  // Attach takes over the reference that came with the part without adding another, so the page is
  // released exactly once.
  page.Attach(static_cast<IFixedPage*>(object));
  // A success that brings no page or no stream is turned into a failure here, because the builders
  // use both without checking again.
  if (SUCCEEDED(hr) && (!page || !stream)) hr = E_POINTER;
  if (FAILED(hr)) {
    TRACE_ERROR(u"the layer page %s cannot be made: 0x%08X", name.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  CComPtr<IPartPrintTicket> ticket;
  const HRESULT ticketHr = source->GetPrintTicket(&ticket);
  // A source page without a ticket still gets its layer, with a warning. A ticket that is there
  // but cannot be set is an error, since the layer would then lack settings its panel page has.
  if (FAILED(ticketHr) || !ticket) {
    TRACE_WARNING(u"the layer page %s gets no ticket (0x%08X)", name.c_str(), static_cast<unsigned>(ticketHr));
  } else {
    hr = page->SetPrintTicket(ticket);
    if (FAILED(hr)) {
      TRACE_ERROR(u"the ticket of %s cannot be set: 0x%08X", name.c_str(), static_cast<unsigned>(hr));
      // The part already exists at this point, so its stream is closed before the builder gives up
      // on it.
      stream->Close();
      return hr;
    }
  }
  made.page = page;
  made.stream = stream;
  return S_OK;
}

// Writes the markup, closes the stream and hands the page out.
HRESULT FinishLayerPage(NewLayerPage& made, const std::u16string& markup, IFixedPage** newPage) {
  // The result is kept and checked after Close, so the stream is closed whether or not the markup
  // was written. On failure the caller's pointer is not touched.
  const HRESULT hr = WriteMarkupToStream(markup.c_str(), made.stream);
  made.stream->Close();
  if (FAILED(hr)) {
    TRACE_ERROR(u"the layer page's markup cannot be written: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  *newPage = made.page.Detach();
  return S_OK;
}

// The custom bitmap's page when the bitmap loads and its image part is attached: S_OK with the
// markup; S_FALSE when the bitmap does not load, the job then marked failed; another failure.
HRESULT CustomBitmapLayerPage(const LayerContext& context, NewLayerPage& made, IXpsDocumentConsumer* consumer,
                              const FixedPageSize& size, bool erase, std::u16string& markup) {
  const bool front = context.features.IsFront();
  const bool portrait = context.features.IsPortrait();
  CustomTopcoatBitmap bitmap;
  // Orientation, side and the erase flag together select the bitmap.
  HRESULT hr = bitmap.LoadCustomBitmap(front, portrait, erase);
  if (SUCCEEDED(hr)) {
    hr = bitmap.AddImagePart(made.page, consumer);
    // S_OK means the markup is complete and the caller needs no other source for it.
    if (SUCCEEDED(hr)) return bitmap.BuildBitmapPageMarkup(portrait, size.width, size.height, &markup);
    // An image part cut short is left unattached, as a bitmap that does not load.
    if (hr != kImagePartShortWrite) return hr;
  }
  TRACE_WARNING(u"the custom %s bitmap is not used (0x%08X); the job is marked failed", erase ? u"erase" : u"topcoat",
                static_cast<unsigned>(hr));
  // The job is marked failed, yet printing goes on: the caller builds the page from areas or a
  // mask instead.
  PipelinePropertyBagKeys(context.bag).SetJobError(context.jobId);
  // S_FALSE passes a FAILED test, so callers have to compare with S_OK before they use the markup.
  // The page already made is used again for the fallback, which keeps its name.
  return S_FALSE;
}

// The source page's size texts as they go into the markup.
FixedPageSize SourcePageSize(IFixedPage* source, bool portrait) {
  return MarkupPageSize(GetFixedPageSize(source), portrait);
}

// Turns an exception thrown while a page is built into an HRESULT, so the builders report failures
// in one way. The page and stream are locals of the body and are released before the handler runs.
template <class Body>
HRESULT Guarded(const char16_t* what, Body body) {
  try {
    return body();
  } catch (...) {
    // Takes no argument, so it has to be called inside the handler, while the exception is still
    // the current one.
    const HRESULT hr = HresultFromFilterException();
    TRACE_ERROR(u"%s failed: 0x%08X", what, static_cast<unsigned>(hr));
    return hr;
  }
}

}  // namespace

// The word goes into the part name that later filters read, so changing it changes how they see
// the page. An erase page cannot be told from a topcoat page by its name.
const char16_t* LayerWord(LayerKind kind) {
  switch (kind) {
    case TopcoatLayer:
    case EraseLayer: return u"Topcoat";
    case InhibitorLayer: return u"Inhibitor";
    case PrimerLayer: return u"Primer";
  }
  return u"Topcoat";
}

// Draws the corners 0,0 then a,0 then a,b then 0,b, so a is the extent across and b the extent
// down.
std::u16string CardRectanglePath(const std::u16string& a, const std::u16string& b, const std::u16string& colour) {
  return win32::FormatWide(
      u"<Path Data=\"M 0,0 L %s,0 L %s,%s L 0,%s Z \"><Path.Fill><SolidColorBrush Color=\"%s\"/></Path.Fill></Path>",
      a.c_str(), a.c_str(), b.c_str(), b.c_str(), colour.c_str());
}

// The four matrix factors are whole numbers, while the offsets are inserted as the texts
// CardSideTransform gives.
std::u16string CanvasRenderTransform(bool portrait, const FixedPageSize& size, LONG duplexType) {
  const CardSideMatrix m = CardSideTransform(portrait, size.width, size.height, duplexType);
  return win32::FormatWide(
      u"<Canvas.RenderTransform><MatrixTransform Matrix=\"%d,%d,%d,%d,%s,%s\"/></Canvas.RenderTransform>", m.m11, m.m12,
      m.m21, m.m22, m.offsetX.c_str(), m.offsetY.c_str());
}

std::u16string MaskedLayerPageMarkup(const std::u16string& mask, bool portrait, const FixedPageSize& size,
                                     LONG duplexType, bool blackFill) {
  const std::u16string& a = portrait ? size.width : size.height;
  const std::u16string& b = portrait ? size.height : size.width;
  return LayerPageMarkup(size, CanvasRenderTransform(portrait, size, duplexType) +
                                   CardRectanglePath(a, b, blackFill ? kLayerBlack : kLayerWhite) + mask);
}

// Has no transform: the areas are taken in page coordinates, so here the rectangle uses width and
// height as they are.
std::u16string AreaLayerPageMarkup(const std::u16string& areas, const FixedPageSize& size,
                                   const std::u16string& background) {
  return LayerPageMarkup(size, CardRectanglePath(size.width, size.height, background) + areas);
}

std::u16string PlainLayerPageMarkup(const FixedPageSize& size) {
  return LayerPageMarkup(size, CardRectanglePath(size.width, size.height, kLayerBlack));
}

// Both edges are constants, so the size of the source page has no influence on inhibitor and
// primer pages.
FixedPageSize RetransferLayerPageSize(bool portrait) {
  const std::u16string longEdge = FormatLayerDimension(kRetransferPageLongEdge);
  const std::u16string shortEdge = FormatLayerDimension(kRetransferPageShortEdge);
  if (portrait) return {shortEdge, longEdge};
  return {longEdge, shortEdge};
}

// Tries its sources in turn: the side's custom bitmap, the areas stored for this page key, and
// last the mask from the ticket's features. Stored areas therefore override the ticket's mask, but
// not a bitmap that loads.
HRESULT BuildTopcoatLayerPage(const LayerContext& context, IFixedPage* source, IXpsDocumentConsumer* consumer,
                              LONG pageKey, IFixedPage** newPage) {
  if (!newPage) return E_POINTER;
  return Guarded(u"BuildTopcoatLayerPage", [&]() -> HRESULT {
    NewLayerPage made;
    HRESULT hr = MakeLayerPage(TopcoatLayer, source, consumer, pageKey, made);
    if (FAILED(hr)) return hr;
    const CardSurfaceFeatures& f = context.features;
    const bool front = f.IsFront();
    const FixedPageSize size = SourcePageSize(source, f.IsPortrait());
    std::u16string markup;
    if ((front ? f.frontCustomTopcoatBitmap : f.backCustomTopcoatBitmap) == 1) {
      hr = CustomBitmapLayerPage(context, made, consumer, size, false, markup);
      if (FAILED(hr)) return hr;
      if (hr == S_OK) return FinishLayerPage(made, markup, newPage);
    }
    bool removal = false;
    const std::u16string areas = TopcoatEscapesRecord(context.bag).ReadMarkup(context.jobId, pageKey, &removal);
    if (areas.empty()) {
      const std::u16string mask = front ? TopcoatMask(f.frontPrintAndTopcoat, f.frontTopcoatException)
                                        : TopcoatMask(f.backPrintAndTopcoat, f.backTopcoatException);
      markup = MaskedLayerPageMarkup(mask, f.IsPortrait(), size, f.duplexType, true);
    } else {
      // The removal flag picks the background the areas are drawn on: black when it is set, white
      // otherwise.
      markup = AreaLayerPageMarkup(areas, size, removal ? kLayerBlack : kLayerWhite);
    }
    return FinishLayerPage(made, markup, newPage);
  });
}

// Works like the topcoat builder, but for fronts only; any other side is refused before a part is
// created, so no empty page is left in the package.
HRESULT BuildEraseLayerPage(const LayerContext& context, IFixedPage* source, IXpsDocumentConsumer* consumer,
                            LONG pageKey, IFixedPage** newPage) {
  if (!newPage) return E_POINTER;
  const CardSurfaceFeatures& f = context.features;
  if (!f.IsFront()) {
    TRACE_WARNING(u"BuildEraseLayerPage: side %d is no front", static_cast<int>(f.duplexType));
    return E_INVALIDARG;
  }
  return Guarded(u"BuildEraseLayerPage", [&]() -> HRESULT {
    NewLayerPage made;
    HRESULT hr = MakeLayerPage(EraseLayer, source, consumer, pageKey, made);
    if (FAILED(hr)) return hr;
    const FixedPageSize size = SourcePageSize(source, f.IsPortrait());
    const bool custom = f.frontPrintAndErase == 1;
    std::u16string markup;
    if (custom) {
      hr = CustomBitmapLayerPage(context, made, consumer, size, true, markup);
      if (FAILED(hr)) return hr;
      if (hr == S_OK) return FinishLayerPage(made, markup, newPage);
    }
    bool removal = false;
    const std::u16string areas = TopcoatEscapesRecord(context.bag).ReadMarkup(context.jobId, pageKey, &removal);
    if (areas.empty()) {
      // If the custom bitmap was asked for but could not be used, the mask is empty and the page
      // is the black rectangle alone. Without a custom bitmap the full-card path is drawn over it.
      markup = MaskedLayerPageMarkup(custom ? std::u16string() : FullCardTopcoatPath, f.IsPortrait(), size,
                                     f.duplexType, true);
    } else {
      markup = AreaLayerPageMarkup(areas, size, removal ? kLayerBlack : kLayerWhite);
    }
    return FinishLayerPage(made, markup, newPage);
  });
}

// Paints on white, the reverse of the primer page: stored blocking areas are drawn in black and
// replace the mask chosen by the ticket.
HRESULT BuildInhibitorLayerPage(const LayerContext& context, IFixedPage* source, IXpsDocumentConsumer* consumer,
                                LONG pageKey, IFixedPage** newPage) {
  if (!newPage) return E_POINTER;
  return Guarded(u"BuildInhibitorLayerPage", [&]() -> HRESULT {
    NewLayerPage made;
    const HRESULT hr = MakeLayerPage(InhibitorLayer, source, consumer, pageKey, made);
    if (FAILED(hr)) return hr;
    const CardSurfaceFeatures& f = context.features;
    const FixedPageSize size = RetransferLayerPageSize(f.IsPortrait());
    const std::u16string areas = BlockingEscapesRecord(context.bag).ReadMarkup(context.jobId, pageKey, 0, kLayerBlack);
    const std::u16string markup =
        areas.empty() ? MaskedLayerPageMarkup(InhibitorMask(f.backRetransferInhibitPrint, context.dtcPageSize),
                                              f.IsPortrait(), size, f.duplexType, false)
                      : AreaLayerPageMarkup(areas, size, kLayerWhite);
    return FinishLayerPage(made, markup, newPage);
  });
}

// Paints a black card and leaves out, in white, what the side blocks. What counts depends on the
// side, on stored areas and on whether the ribbon has an inhibitor panel for it.
HRESULT BuildPrimerLayerPage(const LayerContext& context, IFixedPage* source, IXpsDocumentConsumer* consumer,
                             LONG pageKey, IFixedPage** newPage) {
  if (!newPage) return E_POINTER;
  return Guarded(u"BuildPrimerLayerPage", [&]() -> HRESULT {
    NewLayerPage made;
    const HRESULT hr = MakeLayerPage(PrimerLayer, source, consumer, pageKey, made);
    if (FAILED(hr)) return hr;
    const CardSurfaceFeatures& f = context.features;
    const bool portrait = f.IsPortrait();
    // Side 0, a one-sided card, is treated as a front along with side 1.
    const bool back = f.duplexType == 2;
    const bool inhibitorPanel = context.sidePi || context.sideKi;
    const FixedPageSize size = RetransferLayerPageSize(portrait);
    const std::u16string areas = BlockingEscapesRecord(context.bag).ReadMarkup(context.jobId, pageKey, 2, kLayerWhite);
    std::u16string markup;
    if (!areas.empty()) {
      // A back without an inhibitor panel gets the plain black page even though areas are stored;
      // a front, or a back with Pi or Ki, has them drawn in white.
      markup = back && !inhibitorPanel ? PlainLayerPageMarkup(size) : AreaLayerPageMarkup(areas, size, kLayerBlack);
    } else if (!back) {
      // On a front without areas, 0 primes the whole card, and another value brings in the smart
      // card contact mask.
      markup = f.frontRetransferPrint == 0
                   ? PlainLayerPageMarkup(size)
                   : MaskedLayerPageMarkup(SmartCardContactMask(f.frontRetransferBlockPrint, context.dtcPageSize),
                                           portrait, size, f.duplexType, true);
    } else if (inhibitorPanel && f.backRetransferPrint != 0) {
      // Reached by a back without areas that has an inhibitor panel and a setting other than 0.
      // With setting 0, or with no such panel, the back falls to the plain page below.
      markup =
          MaskedLayerPageMarkup(StrokedStripeMask(f.backRetransferInhibitPrint, context.dtcPageSize, 2, kLayerWhite),
                                portrait, size, f.duplexType, true);
    } else {
      markup = PlainLayerPageMarkup(size);
    }
    return FinishLayerPage(made, markup, newPage);
  });
}

// The one entry point the filter uses. It passes the builder's result on unchanged, and the new
// page belongs to the caller.
HRESULT BuildLayerPage(LayerKind kind, const LayerContext& context, IFixedPage* source, IXpsDocumentConsumer* consumer,
                       LONG pageKey, IFixedPage** newPage) {
  switch (kind) {
    case TopcoatLayer: return BuildTopcoatLayerPage(context, source, consumer, pageKey, newPage);
    case EraseLayer: return BuildEraseLayerPage(context, source, consumer, pageKey, newPage);
    case InhibitorLayer: return BuildInhibitorLayerPage(context, source, consumer, pageKey, newPage);
    case PrimerLayer: return BuildPrimerLayerPage(context, source, consumer, pageKey, newPage);
  }
  // Reached only by a value outside the four kinds; no part has been created by then.
  return E_INVALIDARG;
}
