// The layer pages of a card side: new fixed pages written ahead of the side's panel pages, on
// which black marks where a layer goes and white where it is left off. A topcoat page (or, on the
// front of a rewritable card, an erase page), and on retransfer printers an inhibitor page and a
// primer page. Their areas come, in this order of precedence, from a custom bitmap, the page's
// area escapes, the standard masks chosen by the side's ticket features, or the whole card.
#pragma once

#include <set>
#include <string>

#include "CardSurfaceFeatures.h"
#include "PageGeometry.h"
#include "com/ComPtr.h"
#include "xps/filterpipeline.h"

// The layer pages in the order in which they are written.
enum LayerKind : int {
  TopcoatLayer = 0,
  EraseLayer = 1,
  InhibitorLayer = 2,
  PrimerLayer = 3,
};
using LayerKinds = std::set<LayerKind>;

// The word a layer page carries in its part name where panel pages have "Color", "K" or "UV".
const char16_t* LayerWord(LayerKind kind);

// What every builder is given beside the pages.
struct LayerContext {
  CComPtr<IPrintPipelinePropertyBag> bag;
  LONG jobId = 0;
  CardSurfaceFeatures features;
  bool sidePi = false;       // the side's ribbon has the "Pi" inhibitor panel (primer page)
  bool sideKi = false;       // the side's ribbon has the "Ki" inhibitor panel (primer page)
  bool dtcPageSize = false;  // the job's "ImageOriginPageSizeDTC" flag (inhibitor and primer pages)
};

// The builders: each makes the new page "/Documents/<d>/Pages/<p>.<word>.<key, four digits>.fpage"
// in the source page's document and pages folder, with the source page's ticket (none when the
// source has none or it cannot be read), writes its markup and closes its stream. The new page
// goes to *newPage (one reference for the caller) only on success. The first failing step's
// HRESULT.
HRESULT BuildTopcoatLayerPage(const LayerContext& context, IFixedPage* source, IXpsDocumentConsumer* consumer,
                              LONG pageKey, IFixedPage** newPage);
// Refuses a back side (E_INVALIDARG, nothing made).
HRESULT BuildEraseLayerPage(const LayerContext& context, IFixedPage* source, IXpsDocumentConsumer* consumer,
                            LONG pageKey, IFixedPage** newPage);
HRESULT BuildInhibitorLayerPage(const LayerContext& context, IFixedPage* source, IXpsDocumentConsumer* consumer,
                                LONG pageKey, IFixedPage** newPage);
HRESULT BuildPrimerLayerPage(const LayerContext& context, IFixedPage* source, IXpsDocumentConsumer* consumer,
                             LONG pageKey, IFixedPage** newPage);
HRESULT BuildLayerPage(LayerKind kind, const LayerContext& context, IFixedPage* source, IXpsDocumentConsumer* consumer,
                       LONG pageKey, IFixedPage** newPage);

// The colours of the layer pages.
inline constexpr char16_t kLayerBlack[] = u"#FF000000";
inline constexpr char16_t kLayerWhite[] = u"#FFFFFFFF";

// The page markup (whole pages, see LayerPageMarkup).
// The side's transform, the card rectangle drawn upright (Width by Height on a portrait page,
// Height by Width on a landscape one) in black or white, then the mask.
std::u16string MaskedLayerPageMarkup(const std::u16string& mask, bool portrait, const FixedPageSize& size,
                                     LONG duplexType, bool blackFill);
// "<Canvas.RenderTransform><MatrixTransform Matrix="m11,m12,m21,m22,x,y"/></Canvas.RenderTransform>".
std::u16string CanvasRenderTransform(bool portrait, const FixedPageSize& size, LONG duplexType);
// The page rectangle in the background colour, then the areas, in page coordinates.
std::u16string AreaLayerPageMarkup(const std::u16string& areas, const FixedPageSize& size,
                                   const std::u16string& background);
// Only the page rectangle, black.
std::u16string PlainLayerPageMarkup(const FixedPageSize& size);
// The rectangle "M 0,0 L a,0 L a,b L 0,b Z " in the colour.
std::u16string CardRectanglePath(const std::u16string& a, const std::u16string& b, const std::u16string& colour);

// The size of the inhibitor and primer pages: 336 by 215.04 ("336.000000", "215.039993"),
// swapped for a portrait page.
FixedPageSize RetransferLayerPageSize(bool portrait);
