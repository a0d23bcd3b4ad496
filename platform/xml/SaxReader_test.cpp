// The SAX reader: the events of a small namespaced document, character data in several pieces,
// a handler failure that stops the parse, and malformed input reported to the error handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "DomTestSupport_testhelper.h"
#include "com/Stream.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"

using namespace xmltest;

namespace {

std::string U8(const WCHAR* s, int n) { return win32::Utf16ToUtf8(std::u16string_view(s, n)); }

// Records every event as one line of text.
class Recorder final : public ISAXContentHandler, public ISAXErrorHandler {
 public:
  std::vector<std::string> events;
  std::string failOn;  // an event name that returns E_ABORT
  std::string text;

  // The two handler bases are separate subobjects, so each IID needs the cast to its own base.
  // IUnknown goes through ISAXContentHandler because a direct cast would be ambiguous.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISAXContentHandler) {
      *ppv = static_cast<ISAXContentHandler*>(this);
    } else if (riid == IID_ISAXErrorHandler) {
      *ppv = static_cast<ISAXErrorHandler*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The counts delete nothing, since each Recorder is a local variable of its test. They start at
  // 1, so balanced AddRef and Release calls bring refs back to 1.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }

  STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return Event("locator"); }
  STDMETHODIMP startDocument() override { return Event("startDocument"); }
  STDMETHODIMP endDocument() override { return Event("endDocument"); }
  STDMETHODIMP startPrefixMapping(const WCHAR* p, int pn, const WCHAR* u, int un) override {
    return Event("startPrefixMapping " + U8(p, pn) + "=" + U8(u, un));
  }
  STDMETHODIMP endPrefixMapping(const WCHAR* p, int pn) override { return Event("endPrefixMapping " + U8(p, pn)); }
  STDMETHODIMP startElement(const WCHAR* u, int un, const WCHAR* l, int ln, const WCHAR* q, int qn,
                            ISAXAttributes* attributes) override {
    // The line reads "startElement {uri}local qname", then " [qname=value]" for each attribute in
    // index order.
    std::string line = "startElement {" + U8(u, un) + "}" + U8(l, ln) + " " + U8(q, qn);
    int n = 0;
    attributes->getLength(&n);
    for (int i = 0; i < n; ++i) {
      const WCHAR *au, *al, *aq, *v;
      int aun, aln, aqn, vn;
      attributes->getName(i, &au, &aun, &al, &aln, &aq, &aqn);
      attributes->getValue(i, &v, &vn);
      line += " [" + U8(aq, aqn) + "=" + U8(v, vn) + "]";
    }
    const WCHAR* w;
    int wn;
    // Looks the attribute up by name as well as by index. Only S_OK adds the suffix, so an element
    // without a Width, such as Glyphs in kPage, keeps its line and w is not read unset.
    if (attributes->getValueFromName(u"", 0, u"Width", 5, &w, &wn) == S_OK) line += " Width:" + U8(w, wn);
    return Event(line, "startElement");
  }
  STDMETHODIMP endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* q, int qn) override {
    return Event("endElement " + U8(q, qn));
  }
  STDMETHODIMP characters(const WCHAR* c, int n) override {
    // Pieces are joined in text and leave no event, because the number of calls may vary with how
    // the input arrives. This bypasses Event, so failOn is compared here.
    text += U8(c, n);
    return failOn == "characters" ? E_ABORT : S_OK;
  }
  STDMETHODIMP ignorableWhitespace(const WCHAR* c, int n) override { return characters(c, n); }
  STDMETHODIMP processingInstruction(const WCHAR* t, int tn, const WCHAR* d, int dn) override {
    return Event("processingInstruction " + U8(t, tn) + " " + U8(d, dn));
  }
  STDMETHODIMP skippedEntity(const WCHAR* n, int nn) override { return Event("skippedEntity " + U8(n, nn)); }

  STDMETHODIMP error(ISAXLocator*, const WCHAR*, HRESULT) override { return Event("error"); }
  STDMETHODIMP fatalError(ISAXLocator* locator, const WCHAR*, HRESULT code) override {
    int line = 0;
    locator->getLineNumber(&line);
    fatalCode = code;
    return Event("fatalError line " + std::to_string(line));
  }
  STDMETHODIMP ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }

  ULONG refs = 1;
  HRESULT fatalCode = S_OK;

 private:
  // Stores the line before looking at failOn, so a failing event is recorded too. Without a name
  // the key is the text up to the first space: "endElement b" gives "endElement", while
  // "startDocument" has no space and is taken whole.
  HRESULT Event(const std::string& line, const std::string& name = "") {
    events.push_back(line);
    std::string key = name.empty() ? line.substr(0, line.find(' ')) : name;
    return key == failOn ? E_ABORT : S_OK;
  }
};

CComPtr<ISAXXMLReader> NewReader(Recorder& recorder) {
  CComPtr<ISAXXMLReader> reader;
  // EXPECT and not ASSERT, because a failing ASSERT returns without a value and would not compile
  // in this function. One recorder in both roles keeps content and error events in a single
  // ordered list.
  EXPECT_EQ(xml::CreateSAXXMLReader60(nullptr, IID_PPV_ARGS(&reader)), S_OK);
  EXPECT_EQ(reader->putContentHandler(&recorder), S_OK);
  EXPECT_EQ(reader->putErrorHandler(&recorder), S_OK);
  return reader;
}

const char kPage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xmlns:x=\"urn:x\" Width=\"816\" Height=\"1056\">"
    "<?pi data?><Glyphs x:Key=\"g\" UnicodeString=\"~MAG&amp;1&lt;\">a&amp;b</Glyphs></FixedPage>";

TEST(SaxReader, EventsOfANamespacedDocument) {
  Recorder recorder;
  {
    // The inner scope releases the reader before the reference count is checked below.
    CComPtr<ISAXXMLReader> reader = NewReader(recorder);
    VarText text(kPage);
    ASSERT_EQ(reader->parse(text), S_OK);
  }
  // Prefix mappings start before the element that declares them and end after it, here in
  // declaration order and not reversed. The character data is absent since it goes to text, and
  // "endPrefixMapping " ends in a space because the default prefix is empty.
  const std::vector<std::string> expected = {
      "locator",
      "startDocument",
      "startPrefixMapping =http://schemas.microsoft.com/xps/2005/06",
      "startPrefixMapping x=urn:x",
      "startElement {http://schemas.microsoft.com/xps/2005/06}FixedPage FixedPage "
      "[xmlns=http://schemas.microsoft.com/xps/2005/06] [xmlns:x=urn:x] [Width=816] [Height=1056] Width:816",
      "processingInstruction pi data",
      "startElement {http://schemas.microsoft.com/xps/2005/06}Glyphs Glyphs [x:Key=g] [UnicodeString=~MAG&1<]",
      "endElement Glyphs",
      "endElement FixedPage",
      "endPrefixMapping ",
      "endPrefixMapping x",
      "endDocument",
  };
  EXPECT_EQ(recorder.events, expected);
  EXPECT_EQ(recorder.text, "a&b");
  EXPECT_EQ(recorder.refs, 1u);  // the reader let go of the handler
}

// A '&' in a namespace declaration (testdata: the document a fuzz run found) reaches the handler
// as itself, as it does in an attribute value.
TEST(SaxReader, AmpersandInANamespaceDeclaration) {
  const std::string fixture =
      testsupport::ReadFileBytes(testsupport::SourceFolder() + "/platform/xml/testdata/namespace-ampersand.xml");
  Recorder recorder;
  {
    CComPtr<ISAXXMLReader> reader = NewReader(recorder);
    VarText text(fixture);
    ASSERT_EQ(reader->parse(text), S_OK);
  }
  // Ends the test before the fixed indices below could run past the end.
  ASSERT_GE(recorder.events.size(), 4u);
  EXPECT_EQ(recorder.events[2], "startPrefixMapping =&");
  EXPECT_EQ(recorder.events[3], "startElement {&}F F [xmlns=&]");
}

// A stream that hands out at most `piece` bytes per Read, as the pipeline's read streams may.
class TrickleStream final : public ISequentialStream {
 public:
  // failAfter is returned once the data has run out; the default S_OK makes that an ordinary end
  // with zero bytes.
  TrickleStream(std::string data, ULONG piece, HRESULT failAfter = S_OK)
      : data_(std::move(data)), piece_(piece), fail_(failAfter) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISequentialStream) {
      *ppv = static_cast<ISequentialStream*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts will do, since the streams are locals of the test and are not deleted through a
  // reference.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override {
    if (pos_ >= data_.size() && FAILED(fail_)) return fail_;
    // The explicit type lets ULONG and size_t values share one list. With 10 bytes and a piece of
    // 4, large requests get 4, 4, 2 and then 0 bytes.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>({cb, piece_, data_.size() - pos_}));
    std::memcpy(pv, data_.data() + pos_, n);
    pos_ += n;
    *read = n;
    // S_FALSE marks a read shorter than asked, which here can happen with data still to come.
    return n < cb ? S_FALSE : S_OK;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  ULONG piece_;
  HRESULT fail_;
};

TEST(SaxReader, StreamsInSmallPiecesGiveTheSameDocument) {
  std::string longText(20000, 'x');
  // The last two bytes before the end tag are one character, so a piece of 1 splits it between
  // reads. The long run spans several pieces even at 4096.
  std::string doc = "<a>" + longText + "<b/>\xC3\xA9</a>";
  for (ULONG piece : {1u, 7u, 4096u}) {
    Recorder recorder;
    CComPtr<ISAXXMLReader> reader = NewReader(recorder);
    TrickleStream stream(doc, piece);
    ASSERT_EQ(reader->parse(VarUnknown(&stream)), S_OK) << piece;
    EXPECT_EQ(recorder.text, longText + "\xC3\xA9") << piece;
    EXPECT_EQ(recorder.events.back(), "endDocument");
  }
  // A failing stream ends the parse with its HRESULT.
  Recorder recorder;
  CComPtr<ISAXXMLReader> reader = NewReader(recorder);
  // These 10 bytes are an unfinished document, so the check below also shows that the stream's
  // code wins over a syntax error.
  TrickleStream failing("<a>partial", 4, STG_E_INVALIDFUNCTION);
  EXPECT_EQ(reader->parse(VarUnknown(&failing)), STG_E_INVALIDFUNCTION);
}

TEST(SaxReader, AHandlerFailureStopsTheParse) {
  // Each of these events first occurs before the c element is reached (the first endElement is
  // that of b), so neither c nor endDocument may be recorded.
  for (const char* event : {"startDocument", "startElement", "characters", "endElement"}) {
    Recorder recorder;
    recorder.failOn = event;
    CComPtr<ISAXXMLReader> reader = NewReader(recorder);
    VarText text("<a><b>text</b><c/></a>");
    EXPECT_EQ(reader->parse(text), E_ABORT) << event;
    for (const std::string& line : recorder.events) {
      EXPECT_NE(line, "startElement {}c c") << event;
      EXPECT_NE(line, "endDocument") << event;
    }
  }
}

TEST(SaxReader, MalformedDocumentsGoToFatalError) {
  // In order: no root element, a mismatched end tag, an unclosed element, an undeclared entity, an
  // entity declared in a DTD, an undeclared prefix, and text after the root.
  const char* cases[] = {"",       "<a><b></a>",  "<a>", "<a>&nope;</a>", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
                         "<p:a/>", "<a/>trailing"};
  for (const char* text : cases) {
    Recorder recorder;
    CComPtr<ISAXXMLReader> reader = NewReader(recorder);
    HRESULT hr = reader->parse(VarText(text));
    EXPECT_TRUE(FAILED(hr)) << text;
    ASSERT_FALSE(recorder.events.empty());
    // rfind from position 0 can match only at the start, so this tests the prefix and ignores the
    // line number.
    EXPECT_EQ(recorder.events.back().rfind("fatalError", 0), 0u) << text;
    EXPECT_EQ(recorder.fatalCode, hr) << text;
  }
  Recorder recorder;
  CComPtr<ISAXXMLReader> reader = NewReader(recorder);
  // The end tag of a, on the third line, arrives while b is still open.
  EXPECT_TRUE(FAILED(reader->parse(VarText("<a>\n<b>\n</a>"))));
  EXPECT_EQ(recorder.events.back(), "fatalError line 3");
}

TEST(SaxReader, ParseUrlReadsAFile) {
  // The ofstream below is a temporary, destroyed at the end of its statement, so page.xml is
  // flushed and closed before the reader opens it.
  std::string folder = testsupport::MakeTempFolder("sax");
  { std::ofstream(folder + "/page.xml", std::ios::binary) << kPage; }
  Recorder recorder;
  CComPtr<ISAXXMLReader> reader = NewReader(recorder);
  std::u16string path = win32::Utf8ToUtf16(folder + "/page.xml");
  ASSERT_EQ(reader->parseURL(path.c_str()), S_OK);
  EXPECT_EQ(recorder.text, "a&b");
  EXPECT_EQ(reader->parseURL(u"/no/such/file.xml"), XML_E_OBJECTNOTFOUND);
  EXPECT_EQ(reader->parseURL(u"http://127.0.0.1:9/page.xml"), E_ACCESSDENIED);
}

}  // namespace
