// The content handler that writes a page's markup back to the page's write stream and adds the
// page's blocked areas just before the end of its FixedPage element: the page's own blocking
// paths, or else the standard area inside a Canvas turned to the page's orientation and side.
//
// Every element is written as a start tag (attributes in the reader's order, namespace
// declarations among them, every value escaped) and a separate end tag; character data and
// processing instructions are not written back. The size that places the standard area is the
// one given, or else the Width and Height of the page's document element as it was read.
#pragma once

#include <optional>
#include <string>

#include "PageGeometry.h"
#include "com/ComPtr.h"
#include "filters/common/MarkupWriter.h"

class BlockingSaxHandler : public SaxContentHandlerBase {
 public:
  BlockingSaxHandler(std::u16string blockingPaths, std::u16string maskMarkup, IPrintWriteStream* stream,
                     bool portraitPage, std::optional<FixedPageSize> pageSize, LONG pageDuplexType);
  ~BlockingSaxHandler() override;

  // A failing write or attribute call, or a page element without Width or Height where the size
  // must come from it (E_FAIL), is returned and ends the parse with that result.
  STDMETHODIMP startElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                            const WCHAR* qName, int qNameLength, ISAXAttributes* attributes) override;
  // An empty name is E_INVALIDARG. Before "</FixedPage>" (case counts) the blocked areas.
  STDMETHODIMP endElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                          const WCHAR* qName, int qNameLength) override;

  virtual HRESULT WriteBlockingContent();
  virtual HRESULT WriteStartTag(std::u16string_view name, ISAXAttributes* attributes);
  // "<Canvas>", the page's turn "<Canvas.RenderTransform><MatrixTransform Matrix="a,b,c,d,x,y"
  // /></Canvas.RenderTransform>", the mask, "</Canvas>".
  virtual std::u16string WrapMaskInCanvas(const std::u16string& mask);

  // The size the areas were placed by (the document element's texts as they go into markup).
  const FixedPageSize& PageSize() const { return pageSize_; }

 private:
  CComPtr<IPrintWriteStream> stream_;
  LONG pageDuplexType_;
  std::u16string maskMarkup_;
  std::u16string blockingPaths_;
  bool portraitPage_;
  bool sizeGiven_;
  bool sawDocumentElement_ = false;
  FixedPageSize pageSize_;
};
