// The content handler through which page preparation rewrites every fixed page: it writes each
// element back to the page's new content stream, drops the Glyphs elements that carry a printer
// escape or magnetic-stripe text (with all their content) and stores what they say as
// property-bag records, and caps the FixedPage's Width and Height to the card.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "MagStripeFontResources.h"
#include "com/ComPtr.h"
#include "filters/common/MarkupWriter.h"

// The HRESULT of the exception being handled (inside a catch block): a thrown HRESULT as it is
// (E_FAIL for a success code), the shared code's exceptions as the entry points map them.
HRESULT HresultOfCaughtException() noexcept;

class EscapeSaxHandler : public SaxContentHandlerBase {
 public:
  using AttributeMap = std::map<std::u16string, std::u16string>;

  EscapeSaxHandler(IPrintWriteStream* output, IPrintPipelinePropertyBag* bag, ULONG jobId, LONG pageCounter,
                   LONG cardIndex, const MagStripeFontResources& fonts, LONG printEngine, bool cardSizeFlag);
  ~EscapeSaxHandler() override;

  STDMETHODIMP startElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                            const WCHAR* qName, int qNameLength, ISAXAttributes* attributes) override;
  STDMETHODIMP endElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                          const WCHAR* qName, int qNameLength) override;

  // The page's width and height values as written: capped to the card (direct to card, or a
  // retransfer page of the card size), the retransfer image's size (other retransfer pages), or
  // as they were (another engine). The other dimension comes from the same element.
  HRESULT RewritePageWidth(ISAXAttributes* attributes, std::u16string& value);
  HRESULT RewritePageHeight(ISAXAttributes* attributes, std::u16string& value);

  // The escape handlers, in the order they are asked; true when the element was an escape of
  // the kind and its record is written. A failing record write is thrown.
  bool HandleMagStripeText(const AttributeMap& attrs);
  bool HandleMagStripeFont(const AttributeMap& attrs);
  bool HandleTopcoatEscape(const AttributeMap& attrs);
  bool HandleBlockingEscape(const AttributeMap& attrs);
  bool HandleEmbossEscape(const AttributeMap& attrs);
  bool HandleInputHopperEscape(const AttributeMap& attrs);
  bool HandleKPanelMaskEscape(const AttributeMap& attrs);
  bool HandleImpresserEscape(const AttributeMap& attrs);
  bool HandleImpresserLocationEscape(const AttributeMap& attrs);
  bool HandleLaminatorEscape(const AttributeMap& attrs);
  bool HandleRetransferEscape(const AttributeMap& attrs);

  // The number of elements written and not yet closed.
  std::size_t OpenElements() const { return _openElements.size(); }

 private:
  HRESULT WriteStartTag(const std::u16string& name, ISAXAttributes* attributes);
  static HRESULT CollectAttributes(ISAXAttributes* attributes, AttributeMap* attrs);
  HRESULT RewritePageSize(ISAXAttributes* attributes, bool width, std::u16string& value);
  bool ConsumedByAnEscape(const AttributeMap& attrs);

  CComPtr<IPrintWriteStream> _output;
  CComPtr<IPrintPipelinePropertyBag> _bag;
  ULONG _jobId;
  LONG _pageCounter;
  LONG _cardIndex;
  // The depth inside a consumed Glyphs element: while above 0 nothing is written.
  int _skipDepth = 0;
  LONG _printEngine;
  MagStripeFontResources _fonts;
  bool _cardSizeFlag;
  std::vector<std::u16string> _openElements;
};
