// The SAX reader on arbitrary documents: parse of the text, or of a byte stream handed out in
// pieces. The handler reads every name, attribute and text it is given, so that a length that
// runs past its buffer shows; some inputs make a handler fail part way to end the parse early.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "TrickleStream.h"
#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"

namespace {

// Sums the characters it is given, which reads each one.
unsigned Touch(const WCHAR* text, int length) {
  // A null pointer passes only with length 0. A negative length has to fail here, because the loop
  // below would otherwise skip it without a trace.
  FUZZ_CHECK(length >= 0 && (length == 0 || text != nullptr));
  unsigned sum = 0;
  for (int i = 0; i < length; ++i) sum += text[i];
  return sum;
}

// Serves as both content and error handler for one parse. Content callbacks read their text
// through Touch and then return Event(), which decides whether the parse goes on; error messages
// are read too but don't count as events.
class Handler final : public ISAXContentHandler, public ISAXErrorHandler {
 public:
  // The n-th event fails when stopAfter is n. With -1 the countdown starts below zero and moves
  // away from it, so the parse isn't stopped.
  explicit Handler(int stopAfter) : stopAfter_(stopAfter) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // Both bases derive from IUnknown, so a direct cast to it would be ambiguous; the content
    // handler's pointer serves as the object's one identity.
    if (riid == IID_IUnknown || riid == IID_ISAXContentHandler) {
      *ppv = static_cast<ISAXContentHandler*>(this);
    } else if (riid == IID_ISAXErrorHandler) {
      *ppv = static_cast<ISAXErrorHandler*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // The counts are constants because the handler is a local variable of the fuzz entry point:
  // Release must not delete it, however many references the reader takes or drops.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP putDocumentLocator(ISAXLocator* locator) override {
    // The locator is borrowed, with no reference taken, and is used only inside startElement while
    // the parse is running.
    locator_ = locator;
    return S_OK;
  }
  STDMETHODIMP startDocument() override { return Event(); }
  STDMETHODIMP endDocument() override { return Event(); }
  STDMETHODIMP startPrefixMapping(const WCHAR* p, int pn, const WCHAR* u, int un) override {
    sum_ += Touch(p, pn) + Touch(u, un);
    return Event();
  }
  STDMETHODIMP endPrefixMapping(const WCHAR* p, int pn) override {
    sum_ += Touch(p, pn);
    return Event();
  }
  STDMETHODIMP startElement(const WCHAR* u, int un, const WCHAR* l, int ln, const WCHAR* q, int qn,
                            ISAXAttributes* attributes) override {
    sum_ += Touch(u, un) + Touch(l, ln) + Touch(q, qn);
    int count = 0;
    FUZZ_CHECK(attributes->getLength(&count) == S_OK);
    for (int i = 0; i < count; ++i) {
      const WCHAR *au, *al, *aq, *v;
      int aun, aln, aqn, vn;
      FUZZ_CHECK(attributes->getName(i, &au, &aun, &al, &aln, &aq, &aqn) == S_OK);
      FUZZ_CHECK(attributes->getValue(i, &v, &vn) == S_OK);
      sum_ += Touch(au, aun) + Touch(al, aln) + Touch(aq, aqn) + Touch(v, vn);
      // A qualified name just handed out must be found again. The index need not equal i, only be
      // valid.
      int index = -1;
      FUZZ_CHECK(attributes->getIndexFromQName(aq, aqn, &index) == S_OK && index >= 0);
    }
    const WCHAR* value;
    int valueLength;
    // The attribute may well be absent, so the outputs, which start uninitialised, are read only
    // after S_OK.
    if (attributes->getValueFromQName(u"Name", 4, &value, &valueLength) == S_OK) sum_ += Touch(value, valueLength);
    const WCHAR* missing;
    int missingLength;
    // Valid indexes end at count - 1, so count itself must be refused, also for an element without
    // attributes, where it is 0.
    FUZZ_CHECK(attributes->getValue(count, &missing, &missingLength) != S_OK);
    if (locator_) {
      int line = 0, column = 0;
      locator_->getLineNumber(&line);
      locator_->getColumnNumber(&column);
    }
    return Event();
  }
  STDMETHODIMP endElement(const WCHAR* u, int un, const WCHAR* l, int ln, const WCHAR* q, int qn) override {
    sum_ += Touch(u, un) + Touch(l, ln) + Touch(q, qn);
    return Event();
  }
  STDMETHODIMP characters(const WCHAR* c, int n) override {
    sum_ += Touch(c, n);
    return Event();
  }
  STDMETHODIMP ignorableWhitespace(const WCHAR* c, int n) override { return characters(c, n); }
  STDMETHODIMP processingInstruction(const WCHAR* t, int tn, const WCHAR* d, int dn) override {
    sum_ += Touch(t, tn) + Touch(d, dn);
    return Event();
  }
  STDMETHODIMP skippedEntity(const WCHAR* n, int nn) override {
    sum_ += Touch(n, nn);
    return Event();
  }

  STDMETHODIMP error(ISAXLocator*, const WCHAR* message, HRESULT) override { return Message(message); }
  STDMETHODIMP fatalError(ISAXLocator*, const WCHAR* message, HRESULT code) override {
    FUZZ_CHECK(FAILED(code));
    return Message(message);
  }
  STDMETHODIMP ignorableWarning(ISAXLocator*, const WCHAR* message, HRESULT) override { return Message(message); }

 private:
  // Mode 0xF2 gives stopAfter_ 3: the events bring it to 2, 1 and 0, and the third returns
  // E_ABORT.
  HRESULT Event() { return --stopAfter_ == 0 ? E_ABORT : S_OK; }
  HRESULT Message(const WCHAR* message) {
    // A message comes without a length, so it is measured up to its terminator; null is accepted
    // and skipped.
    if (message) sum_ += Touch(message, static_cast<int>(win32::WideLength(message)));
    return S_OK;
  }

  int stopAfter_;
  unsigned sum_ = 0;
  ISAXLocator* locator_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  const std::size_t piece = fuzz::PieceSize(input.Byte());
  const std::string_view bytes = input.Rest();

  // Most inputs run to the end; a few stop after the n-th event.
  Handler handler((mode & 0xF0) == 0xF0 ? (mode & 0x0F) + 1 : -1);
  // Declared after the handler, so the reader is released first and its handler pointers stay
  // valid until then.
  CComPtr<ISAXXMLReader> reader;
  FUZZ_CHECK(xml::CreateSAXXMLReader60(nullptr, IID_PPV_ARGS(&reader)) == S_OK);
  FUZZ_CHECK(reader->putContentHandler(&handler) == S_OK);
  FUZZ_CHECK(reader->putErrorHandler(&handler) == S_OK);

  // The variant only borrows what it points to, the local stream or the string owned by text, so
  // there is no VariantClear, which would release or free something it does not own.
  VARIANT source;
  VariantInit(&source);
  fuzz::TrickleStream stream(bytes, piece);
  CComBSTR text;
  // This bit is also part of the stop count: a stream parse that stops early does so at an even
  // event, a text parse at an odd one.
  if (mode & 1) {
    source.vt = VT_UNKNOWN;
    source.punkVal = &stream;
  } else {
    text = CComBSTR(std::u16string_view(win32::Utf8ToUtf16(bytes)));
    source.vt = VT_BSTR;
    source.bstrVal = text;
  }
  // The result is ignored since malformed documents and aborted parses may both fail; the checks
  // are in the handler.
  reader->parse(source);
  return 0;
}
