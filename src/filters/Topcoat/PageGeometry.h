// What the topcoat and blocking filters read of a page: the page key in its part name, the
// document and page numbers of a part name, the Width and Height texts of its FixedPage element,
// and the texts those become in generated markup.
#pragma once

#include <string>
#include <string_view>

#include "xps/filterpipeline.h"

// The card-side number the separator wrote into a panel page's name: the counter of a name of the
// separator's form ("<page>.<panel>.<counter>.fpage", any number of digits from four); for any
// other name the leading integer of its last ten characters when the first "." among them is
// their fifth character (a name ending "dddd.fpage"), else 0.
LONG PageKeyFromUri(std::u16string_view uri);

// The number after "/Documents/" (the token from index 11 up to the next "/"), and the number
// between the last "/" and the next "." (from the start without a "/"); each the leading integer
// of its token, 0 when it has none.
LONG DocumentNumberFromUri(std::u16string_view uri);
LONG PageNumberFromUri(std::u16string_view uri);

// The Width and Height attribute texts of a page's FixedPage element, exactly as written.
struct FixedPageSize {
  std::u16string width;
  std::u16string height;
};
// Loads the page markup into a DOM and reads the document element's two attributes. A failing
// call throws CXDException with its HRESULT; a page that does not load, or lacks either
// attribute, throws E_FAIL.
FixedPageSize GetFixedPageSize(IFixedPage* page);

// The size of a card page as page preparation leaves it, in XPS units, landscape.
inline constexpr float kCardPageLongEdge = 324.16f;
inline constexpr float kCardPageShortEdge = 204.16f;
// The size of a retransfer layer page, landscape.
inline constexpr float kRetransferPageLongEdge = 336.0f;
inline constexpr float kRetransferPageShortEdge = 215.04f;

// The text of a 32-bit float printed with "%f" (324.16 gives "324.160004").
std::u16string FormatLayerDimension(float value);

// A page dimension as it goes into generated markup: a text that reads wholly as a finite number
// is kept byte for byte; another text with a leading finite number becomes that number printed
// with "%f"; a text without one becomes the fallback (traced).
std::u16string MarkupDimension(const std::u16string& text, const std::u16string& fallback);
// Both dimensions of a page, with the card page's size (swapped for portrait) as the fallback.
FixedPageSize MarkupPageSize(const FixedPageSize& size, bool portrait);

// A whole layer page: the FixedPage start tag with Width, Height, xml:lang "und" and the XPS 1.0
// fixed-page namespace in this order, "<Canvas>", the content, "</Canvas>" and "</FixedPage>",
// without white space between them.
std::u16string LayerPageMarkup(const FixedPageSize& size, const std::u16string& content);

// How a card side's canvas is turned so that shapes drawn on the upright card land on the page:
// a portrait back side (duplexType 2) by a half turn (-1, 0, 0, -1 moved by Width and Height), a
// portrait page of another side not at all, a landscape page by a quarter turn (0, -1, 1, 0 moved
// down by Height).
struct CardSideMatrix {
  int m11 = 1, m12 = 0, m21 = 0, m22 = 1;
  std::u16string offsetX = u"0", offsetY = u"0";
};
CardSideMatrix CardSideTransform(bool portrait, const std::u16string& width, const std::u16string& height,
                                 LONG duplexType);
