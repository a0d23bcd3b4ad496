// Writing page markup from SAX callbacks: the do-nothing base of the filters' content handlers,
// the escaping of attribute text, one start tag rebuilt from the reader's attributes, and text
// written to a part's stream as UTF-8 (no byte-order mark, no terminating zero).
//
// The handlers re-emit a page from startElement and endElement only: every element becomes a
// start tag and an end tag, character data and processing instructions are dropped. The reader
// lists namespace declarations among the attributes, so a rebuilt start tag keeps them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "com/OleAuto.h"
#include "inc/UnknownBase.h"
#include "xml/msxml6.h"
#include "xps/filterpipeline.h"

// A content handler whose eleven callbacks do nothing and return S_OK; a handler overrides the
// callbacks it needs. Reference counted (starting at 1); answers IUnknown and ISAXContentHandler.
class SaxContentHandlerBase : public UnknownBase<ISAXContentHandler> {
 public:
  SaxContentHandlerBase() : UnknownBase<ISAXContentHandler>(IID_ISAXContentHandler) {}
  ~SaxContentHandlerBase() override = default;

  STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return S_OK; }
  STDMETHODIMP startDocument() override { return S_OK; }
  STDMETHODIMP endDocument() override { return S_OK; }
  STDMETHODIMP startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, ISAXAttributes*) override {
    return S_OK;
  }
  STDMETHODIMP endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP characters(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP skippedEntity(const WCHAR*, int) override { return S_OK; }
};

// The text with "&", "<", ">", the double quote and the apostrophe replaced by their entities
// (the ampersand first, so the entities are not escaped again), and tab, carriage return and line
// feed by character references, so an attribute value reads back exactly as it was (a parser
// turns a literal one into a blank).
std::u16string EscapeXmlText(std::u16string_view text);
// Replaces the BSTR by its escaped form; E_POINTER for a null pointer, an empty text stays.
HRESULT EscapeXmlText(BSTR* text);

// Writes every byte, call after call, until done: a failing call gives its HRESULT, a call that
// takes nothing (or claims more than it got) gives E_FAIL.
HRESULT WriteAllBytes(IPrintWriteStream* stream, const void* bytes, ULONG count);

// Writes the text as UTF-8: E_POINTER for a null text or stream, E_FAIL for an empty text
// (nothing written) or a failing conversion, else the result of the writes. Failures are traced.
HRESULT WriteStringToStream(const WCHAR* text, IPrintWriteStream* stream);
HRESULT WriteStringToStream(std::u16string_view text, IPrintWriteStream* stream);
// The same for a piece of page markup (the topcoat and blocking filters' layer and mask
// markup); failures are returned, never raised.
HRESULT WriteMarkupToStream(const WCHAR* markup, IPrintWriteStream* stream);

// Gets the chance to change an attribute's value before it is escaped (the qualified name and
// the value as the reader reports them); a failure ends the tag with that HRESULT.
using AttributeValueRewriter = std::function<HRESULT(std::u16string_view qualifiedName, std::u16string& value)>;

// The start tag "<name a="v" ...>" of the element: the attributes in the reader's order under
// their qualified names, every value escaped. A failing attribute call gives its HRESULT.
HRESULT BuildStartTag(std::u16string_view name, ISAXAttributes* attributes, const AttributeValueRewriter& rewrite,
                      std::u16string* tag);
// Builds the start tag and writes it to the stream.
HRESULT WriteStartTag(std::u16string_view name, ISAXAttributes* attributes, IPrintWriteStream* stream,
                      const AttributeValueRewriter& rewrite = {});
// Writes "</name>".
HRESULT WriteEndTag(std::u16string_view name, IPrintWriteStream* stream);
