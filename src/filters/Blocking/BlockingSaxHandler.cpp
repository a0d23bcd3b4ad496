/*
 * Copies a page element by element into a stream and adds the blocking content just before the
 * FixedPage end tag. When no size was given, the first start tag supplies it, and the Canvas
 * written at the end depends on it. Failures are returned from the SAX callbacks.
 */
#include "BlockingSaxHandler.h"

#include "trace/Trace.h"
#include "win32/Format.h"

BlockingSaxHandler::BlockingSaxHandler(std::u16string blockingPaths, std::u16string maskMarkup,
                                       IPrintWriteStream* stream, bool portraitPage,
                                       std::optional<FixedPageSize> pageSize, LONG pageDuplexType)
    : stream_(stream),
      pageDuplexType_(pageDuplexType),
      maskMarkup_(std::move(maskMarkup)),
      blockingPaths_(std::move(blockingPaths)),
      portraitPage_(portraitPage),
      sizeGiven_(pageSize.has_value()),
      pageSize_(pageSize.value_or(FixedPageSize{})) {}

BlockingSaxHandler::~BlockingSaxHandler() = default;

STDMETHODIMP BlockingSaxHandler::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qNameLength,
                                              ISAXAttributes* attributes) {
  // The name comes with a length, which is used instead of a terminator; a null name or a length
  // of 0 gives an empty view.
  const std::u16string_view name(qName ? qName : u"",
                                 qName && qNameLength > 0 ? static_cast<std::size_t>(qNameLength) : 0);
  return WriteStartTag(name, attributes);
}

HRESULT BlockingSaxHandler::WriteStartTag(std::u16string_view name, ISAXAttributes* attributes) {
  // With a given size nothing is captured, so a page without Width or Height is accepted.
  if (sawDocumentElement_ || sizeGiven_) return ::WriteStartTag(name, attributes, stream_);
  // The document element: its size places the standard area.
  sawDocumentElement_ = true;
  std::optional<std::u16string> width, height;
  const HRESULT hr =
      ::WriteStartTag(name, attributes, stream_, [&](std::u16string_view attribute, std::u16string& value) {
        if (attribute == u"Width") width = value;
        if (attribute == u"Height") height = value;
        return S_OK;
      });
  if (FAILED(hr)) return hr;
  // The start tag is already in the stream here, but the failure ends the parse.
  if (!width || !height) {
    TRACE_ERROR(u"the page element has no %s", width ? u"Height" : u"Width");
    return E_FAIL;
  }
  pageSize_ = MarkupPageSize({*width, *height}, portraitPage_);
  return S_OK;
}

STDMETHODIMP BlockingSaxHandler::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qNameLength) {
  if (!qName || qNameLength <= 0) return E_INVALIDARG;
  const std::u16string_view name(qName, static_cast<std::size_t>(qNameLength));
  // Must come before the end tag is written, so that the areas are the last children of the page
  // and lie on top of its content.
  if (name == u"FixedPage") {
    const HRESULT hr = WriteBlockingContent();
    if (FAILED(hr)) return hr;
  }
  return WriteEndTag(name, stream_);
}

HRESULT BlockingSaxHandler::WriteBlockingContent() {
  // Own areas replace the standard area and are written without a Canvas around them.
  if (!blockingPaths_.empty()) return WriteMarkupToStream(blockingPaths_.c_str(), stream_);
  return WriteMarkupToStream(WrapMaskInCanvas(maskMarkup_).c_str(), stream_);
}

std::u16string BlockingSaxHandler::WrapMaskInCanvas(const std::u16string& mask) {
  // For a landscape front of 324.160004 by 204.160004 the matrix reads 0,-1,1,0,0,204.160004.
  const CardSideMatrix m = CardSideTransform(portraitPage_, pageSize_.width, pageSize_.height, pageDuplexType_);
  return u"<Canvas>" +
         win32::FormatWide(
             u"<Canvas.RenderTransform><MatrixTransform Matrix=\"%i,%i,%i,%i,%s,%s\" /></Canvas.RenderTransform>",
             m.m11, m.m12, m.m21, m.m22, m.offsetX.c_str(), m.offsetY.c_str()) +
         mask + u"</Canvas>";
}
