// The SAX reader (SAXXMLReader60) over libxml2's push parser: the input is fed in pieces as it
// is read, and every event goes to the content handler as UTF-16 pointer + length strings. The
// parser refuses document type declarations, fetches nothing and bounds nesting depth.
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DomObject.h"
#include "DomParser.h"
#include "DomTree.h"
#include "XmlSource.h"
#include "XmlText.h"

namespace xml {

namespace {

// The SAX interfaces take lengths as int, so every string handed to a handler has its size
// narrowed here.
int Len(const std::u16string& s) { return static_cast<int>(s.size()); }

// COM objects that live inside one parse and are only lent to the handler during a callback.
template <class Interface>
class Lent : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == InterfaceId<Interface>::value) {
      *ppv = static_cast<Interface*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the object is a member of the SaxRun on the stack of Run.
  // AddRef from a handler does not prolong its life, so a handler must not keep the pointer after
  // the parse.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// Answers position queries by asking the live parser context. With ctxt null, which is the state
// before the context is created and again after the parse, both positions are 0.
class SaxLocator final : public Lent<ISAXLocator> {
 public:
  xmlParserCtxtPtr ctxt = nullptr;
  std::u16string systemId;

  STDMETHODIMP getColumnNumber(int* column) override {
    if (!column) return E_POINTER;
    *column = ctxt ? xmlSAX2GetColumnNumber(ctxt) : 0;
    return S_OK;
  }
  STDMETHODIMP getLineNumber(int* line) override {
    if (!line) return E_POINTER;
    *line = ctxt ? xmlSAX2GetLineNumber(ctxt) : 0;
    return S_OK;
  }
  STDMETHODIMP getPublicId(const WCHAR** publicId) override {
    if (!publicId) return E_POINTER;
    *publicId = u"";
    return S_OK;
  }
  // The returned pointer is borrowed from the locator's own string and lives no longer than the
  // run.
  STDMETHODIMP getSystemId(const WCHAR** id) override {
    if (!id) return E_POINTER;
    *id = systemId.c_str();
    return S_OK;
  }
};

struct SaxAttribute {
  std::u16string uri, localName, qName, value;
};

// One instance serves the whole run: OnStartElement clears and refills items for each element.
// Pointers returned by these getters therefore hold only during the startElement callback, and a
// handler must copy what it wants to keep.
class SaxAttributes final : public Lent<ISAXAttributes> {
 public:
  std::vector<SaxAttribute> items;

  STDMETHODIMP getLength(int* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<int>(items.size());
    return S_OK;
  }
  STDMETHODIMP getURI(int index, const WCHAR** uri, int* length) override {
    return Part(index, &SaxAttribute::uri, uri, length);
  }
  STDMETHODIMP getLocalName(int index, const WCHAR** name, int* length) override {
    return Part(index, &SaxAttribute::localName, name, length);
  }
  STDMETHODIMP getQName(int index, const WCHAR** name, int* length) override {
    return Part(index, &SaxAttribute::qName, name, length);
  }
  STDMETHODIMP getName(int index, const WCHAR** uri, int* uriLength, const WCHAR** localName, int* localNameLength,
                       const WCHAR** qName, int* qNameLength) override {
    // Stops at the first part that fails, so a null pointer for the local name still leaves the
    // URI outputs filled in.
    HRESULT hr = Part(index, &SaxAttribute::uri, uri, uriLength);
    if (SUCCEEDED(hr)) hr = Part(index, &SaxAttribute::localName, localName, localNameLength);
    if (SUCCEEDED(hr)) hr = Part(index, &SaxAttribute::qName, qName, qNameLength);
    return hr;
  }
  STDMETHODIMP getIndexFromName(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                                int* index) override {
    // On a miss the caller gets both E_INVALIDARG and -1 in *index.
    if (!index) return E_POINTER;
    *index = FindByName(uri, uriLength, localName, localNameLength);
    return *index < 0 ? E_INVALIDARG : S_OK;
  }
  STDMETHODIMP getIndexFromQName(const WCHAR* qName, int qNameLength, int* index) override {
    if (!index) return E_POINTER;
    *index = FindByQName(qName, qNameLength);
    return *index < 0 ? E_INVALIDARG : S_OK;
  }
  STDMETHODIMP getType(int index, const WCHAR** type, int* length) override {
    if (!type || !length) return E_POINTER;
    // With document type declarations refused, no attribute can have a declared type, so each
    // valid index reports CDATA, whose length is 5.
    if (index < 0 || index >= static_cast<int>(items.size())) return E_INVALIDARG;
    *type = u"CDATA";
    *length = 5;
    return S_OK;
  }
  STDMETHODIMP getTypeFromName(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                               const WCHAR** type, int* length) override {
    // A name that is not found becomes index -1, which the range check in getType turns into
    // E_INVALIDARG. The value lookups below rely on Part in the same way.
    return getType(FindByName(uri, uriLength, localName, localNameLength), type, length);
  }
  STDMETHODIMP getTypeFromQName(const WCHAR* qName, int qNameLength, const WCHAR** type, int* length) override {
    return getType(FindByQName(qName, qNameLength), type, length);
  }
  STDMETHODIMP getValue(int index, const WCHAR** value, int* length) override {
    return Part(index, &SaxAttribute::value, value, length);
  }
  STDMETHODIMP getValueFromName(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                                const WCHAR** value, int* length) override {
    return getValue(FindByName(uri, uriLength, localName, localNameLength), value, length);
  }
  STDMETHODIMP getValueFromQName(const WCHAR* qName, int qNameLength, const WCHAR** value, int* length) override {
    return getValue(FindByQName(qName, qNameLength), value, length);
  }

 private:
  // Shared by the getters that return a string: the member pointer picks the field. The text is
  // lent from items, not copied, and the length leaves out the terminator.
  HRESULT Part(int index, std::u16string SaxAttribute::*member, const WCHAR** text, int* length) {
    if (!text || !length) return E_POINTER;
    if (index < 0 || index >= static_cast<int>(items.size())) return E_INVALIDARG;
    const std::u16string& s = items[index].*member;
    *text = s.c_str();
    *length = Len(s);
    return S_OK;
  }
  // Lets callers pass a counted or a null-terminated string: a negative length means read up to
  // the terminator, and a null pointer counts as empty text whatever the length.
  static std::u16string_view View(const WCHAR* s, int length) {
    if (!s) return {};
    return length < 0 ? std::u16string_view(s) : std::u16string_view(s, length);
  }
  int FindByName(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength) const {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].uri == View(uri, uriLength) && items[i].localName == View(localName, localNameLength))
        return static_cast<int>(i);
    return -1;
  }
  int FindByQName(const WCHAR* qName, int qNameLength) const {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].qName == View(qName, qNameLength)) return static_cast<int>(i);
    return -1;
  }
};

// One run of the parser.
struct SaxRun {
  // Run holds a reference to both handlers for the length of the parse, so this struct neither
  // adds nor releases any. Either may be null.
  ISAXContentHandler* content = nullptr;
  ISAXErrorHandler* errors = nullptr;
  bool declarationsAsAttributes = true;
  xmlParserCtxtPtr ctxt = nullptr;
  // Holds the first failure and is what Parse returns. Once stopped is set, Check and Fatal leave
  // this value alone.
  HRESULT hr = S_OK;
  bool stopped = false;
  SaxLocator locator;
  SaxAttributes attributes;
  // Used as a stack that grows by one entry at each element start, even when the element declares
  // nothing, so that the pop in OnEndElement takes the matching list.
  std::vector<std::vector<std::u16string>> prefixes;  // declared per open element

  // Each handler result passes through here. A failure code from a handler aborts the parse and
  // becomes its result; success codes other than S_OK, such as S_FALSE, let it go on.
  void Check(HRESULT result) {
    if (FAILED(result) && !stopped) {
      hr = result;
      Stop();
    }
  }
  void Stop() {
    // The flag is set as well as stopping libxml2 because callbacks may still arrive while the
    // parser unwinds; they test it and return without calling the handler.
    stopped = true;
    if (ctxt) xmlStopParser(ctxt);
  }
  // Reports at most one fatal error per run. The code is stored before the handler is called and
  // the handler's own return value is ignored, so it cannot replace or cancel the error.
  void Fatal(HRESULT code, const std::u16string& message) {
    if (stopped) return;
    hr = code;
    if (errors) errors->fatalError(&locator, message.c_str(), code);
    Stop();
  }
};

SaxRun* RunOf(void* ctx) { return static_cast<SaxRun*>(ctx); }

// libxml2 passes character data as pointer and length without a terminator, so the length has to
// be carried along.
std::u16string Chars(const xmlChar* s, int len) {
  return ToU16(std::string_view(reinterpret_cast<const char*>(s), static_cast<std::size_t>(len)));
}

// Prefix "a" with local name "b" gives "a:b"; a null prefix gives just "b".
std::u16string QualifiedOf(const xmlChar* prefix, const xmlChar* local) {
  return prefix ? ToU16(std::string(S(prefix)) + ":" + S(local)) : ToU16(local);
}

void OnStartDocument(void* ctx) {
  SaxRun* run = RunOf(ctx);
  if (run->stopped || !run->content) return;
  run->Check(run->content->startDocument());
}

void OnEndDocument(void* ctx) {
  SaxRun* run = RunOf(ctx);
  if (run->stopped || !run->content) return;
  run->Check(run->content->endDocument());
}

void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                    const xmlChar** namespaces, int nbAttributes, int, const xmlChar** attributes) {
  SaxRun* run = RunOf(ctx);
  if (run->stopped) return;
  // Pushed before any callback and even without a content handler, which keeps the stack in step
  // with the open elements.
  run->prefixes.emplace_back();
  auto& declared = run->prefixes.back();
  run->attributes.items.clear();
  // The array holds pairs of prefix and URI: for xmlns:a="u" alone, entry 0 is "a" and entry 1 is
  // "u". The prefix is null for a default declaration. Mappings are announced before startElement,
  // as SAX requires.
  for (int i = 0; i < nbNamespaces; ++i) {
    const xmlChar* p = namespaces[2 * i];
    // Namespace URIs go through LiteralAmpersands here, for attributes and for element names
    // alike. Leaving it out in one place could make the same URI compare unequal between
    // callbacks.
    std::u16string nsPrefix = ToU16(p), nsUri = ToU16(LiteralAmpersands(S(namespaces[2 * i + 1])));
    declared.push_back(nsPrefix);
    if (run->content)
      run->Check(run->content->startPrefixMapping(nsPrefix.c_str(), Len(nsPrefix), nsUri.c_str(), Len(nsUri)));
    if (run->stopped) return;
    // Declarations come ahead of the ordinary attributes. For xmlns:a="u" the item has local name
    // "a", qualified name "xmlns:a" and value "u"; for a default declaration both names are
    // "xmlns".
    if (run->declarationsAsAttributes)
      run->attributes.items.push_back({ToU16(std::string_view(kXmlnsNamespace)), p ? nsPrefix : u"xmlns",
                                       p ? u"xmlns:" + nsPrefix : u"xmlns", nsUri});
  }
  for (int i = 0; i < nbAttributes; ++i) {
    const xmlChar** a = attributes + 5 * i;  // localname, prefix, URI, value, end
    // The value is not null-terminated, so its length is the distance between the two pointers:
    // for "red", a[4] - a[3] is 3. Reading it as a C string would run on into the following
    // markup.
    std::string value =
        LiteralAmpersands(std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3])));
    run->attributes.items.push_back(
        {ToU16(LiteralAmpersands(S(a[2]))), ToU16(a[0]), QualifiedOf(a[1], a[0]), ToU16(value)});
  }
  if (!run->content) return;
  std::u16string u = ToU16(LiteralAmpersands(S(uri))), local = ToU16(localname), qname = QualifiedOf(prefix, localname);
  run->Check(run->content->startElement(u.c_str(), Len(u), local.c_str(), Len(local), qname.c_str(), Len(qname),
                                        &run->attributes));
}

void OnEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  SaxRun* run = RunOf(ctx);
  if (run->stopped) return;
  std::vector<std::u16string> declared;
  // The list is taken off the stack before the handler check, so the pop happens with or without a
  // handler.
  if (!run->prefixes.empty()) {
    declared = std::move(run->prefixes.back());
    run->prefixes.pop_back();
  }
  if (!run->content) return;
  std::u16string u = ToU16(LiteralAmpersands(S(uri))), local = ToU16(localname), qname = QualifiedOf(prefix, localname);
  run->Check(run->content->endElement(u.c_str(), Len(u), local.c_str(), Len(local), qname.c_str(), Len(qname)));
  // Mappings end after endElement, mirroring their start before startElement. A failure from
  // endElement or from one mapping suppresses the remaining ones.
  for (const auto& p : declared) {
    if (run->stopped) return;
    run->Check(run->content->endPrefixMapping(p.c_str(), Len(p)));
  }
}

void OnCharacters(void* ctx, const xmlChar* ch, int len) {
  SaxRun* run = RunOf(ctx);
  if (run->stopped || !run->content) return;
  // Text between two tags may arrive over several calls, since the parser sees the input in
  // pieces; a handler has to join them itself.
  std::u16string text = Chars(ch, len);
  run->Check(run->content->characters(text.c_str(), Len(text)));
}

void OnProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
  SaxRun* run = RunOf(ctx);
  if (run->stopped || !run->content) return;
  std::u16string t = ToU16(target), d = ToU16(data);
  run->Check(run->content->processingInstruction(t.c_str(), Len(t), d.c_str(), Len(d)));
}

// libxml2 calls this on reaching a DOCTYPE, before it reads the declarations inside the brackets,
// so the run ends without processing them.
void OnInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  RunOf(ctx)->Fatal(XML_E_DTDPROHIBITED, u"DTD is prohibited.");
}

void OnError(void* ctx, xmlErrorPtr err) {
  SaxRun* run = RunOf(ctx);
  if (!err || run->stopped) return;
  std::u16string message = ErrorMessage(err->message);
  // A warning lets the parse continue unless the handler returns a failure. Everything above that
  // level ends the run, including errors libxml2 itself could recover from, such as an undeclared
  // namespace prefix.
  if (err->level == XML_ERR_WARNING) {
    if (run->errors) run->Check(run->errors->ignorableWarning(&run->locator, message.c_str(), XML_E_PARSEERROR));
    return;
  }
  run->Fatal(err->code == XML_ERR_DOCUMENT_EMPTY ? XML_E_MISSINGROOT : XML_E_PARSEERROR, message);
}

xmlSAXHandler MakeHandler() {
  xmlSAXHandler sax;
  // Callbacks left null are skipped by libxml2, so comments are dropped and no document tree is
  // built.
  std::memset(&sax, 0, sizeof(sax));
  // Without this marker libxml2 ignores the namespace-aware element callbacks and serror.
  sax.initialized = XML_SAX2_MAGIC;
  sax.startDocument = OnStartDocument;
  sax.endDocument = OnEndDocument;
  sax.startElementNs = OnStartElement;
  sax.endElementNs = OnEndElement;
  // Plain text, ignorable whitespace and CDATA sections share one callback, so the handler cannot
  // tell them apart.
  sax.characters = OnCharacters;
  sax.ignorableWhitespace = OnCharacters;
  sax.cdataBlock = OnCharacters;
  sax.processingInstruction = OnProcessingInstruction;
  sax.internalSubset = OnInternalSubset;
  sax.serror = OnError;
  return sax;
}

// Pulls the next piece of input into `chunk`; false at the end. A failing source ends the run.
using Feeder = bool (*)(void* source, std::string* chunk, HRESULT* hr);

// Keeps handlers and settings between parses. Each parse copies them into a fresh SaxRun, so
// changes a handler makes during a callback take effect from the next parse. The parse entry
// points differ only in the feeder and system id they pass to Run.
class SaxReader final : public SingleInterfaceObject<ISAXXMLReader> {
 public:
  STDMETHODIMP getFeature(const WCHAR* name, VARIANT_BOOL* value) override {
    if (!name || !value) return E_POINTER;
    std::u16string_view n(name);
    if (n == kNamespaces || n == kProhibitDtd) return TrueFalse(true, value);
    if (n == kNamespacePrefixes) return TrueFalse(declarationsAsAttributes_, value);
    return E_INVALIDARG;
  }

  STDMETHODIMP putFeature(const WCHAR* name, VARIANT_BOOL value) override {
    if (!name) return E_POINTER;
    std::u16string_view n(name);
    if (n == kNamespacePrefixes) {
      declarationsAsAttributes_ = value != VARIANT_FALSE;
      return S_OK;
    }
    // The two fixed features accept being switched on, which changes nothing, and answer E_NOTIMPL
    // to being switched off.
    if (n == kNamespaces || n == kProhibitDtd) return value ? S_OK : E_NOTIMPL;  // always on here
    return E_INVALIDARG;
  }

  STDMETHODIMP getProperty(const WCHAR* name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    // Leaves the caller a valid empty VARIANT to clear, even though no property is supported.
    VariantInit(value);
    return E_INVALIDARG;
  }
  STDMETHODIMP putProperty(const WCHAR* name, VARIANT) override { return name ? E_INVALIDARG : E_POINTER; }

  STDMETHODIMP getContentHandler(ISAXContentHandler** handler) override { return Get(content_, handler); }
  STDMETHODIMP putContentHandler(ISAXContentHandler* handler) override { return Put(content_, handler); }
  STDMETHODIMP getErrorHandler(ISAXErrorHandler** handler) override { return Get(errors_, handler); }
  STDMETHODIMP putErrorHandler(ISAXErrorHandler* handler) override { return Put(errors_, handler); }

  STDMETHODIMP getBaseURL(const WCHAR** baseUrl) override {
    if (!baseUrl) return E_POINTER;
    *baseUrl = baseUrl_.c_str();
    return S_OK;
  }
  // The base URL serves parse as the system id for the locator and the parser; parseURL uses its
  // own argument instead. Null resets it to empty.
  STDMETHODIMP putBaseURL(const WCHAR* baseUrl) override {
    baseUrl_ = baseUrl ? baseUrl : u"";
    return S_OK;
  }

  STDMETHODIMP parse(VARIANT input) override {
    if (input.vt == VT_BSTR) {
      // Feeder is a plain function pointer, so the lambdas cannot capture and their state travels
      // through the source pointer. Here the whole text is one piece, and given makes the second
      // call report the end.
      struct Text {
        std::string utf8;
        bool given = false;
      } text{ToU8(input.bstrVal)};
      auto feed = [](void* source, std::string* chunk, HRESULT*) {
        auto* t = static_cast<Text*>(source);
        if (t->given) return false;
        t->given = true;
        chunk->swap(t->utf8);
        return true;
      };
      return Run(feed, &text, true, baseUrl_);
    }
    if (input.vt == VT_UNKNOWN || input.vt == VT_DISPATCH) {
      ISequentialStream* stream = SequentialStreamOf(input.punkVal);
      if (!stream) return E_INVALIDARG;
      auto feed = [](void* source, std::string* chunk, HRESULT* hr) {
        chunk->resize(kStreamChunk);
        ULONG read = 0;
        *hr = static_cast<ISequentialStream*>(source)->Read(chunk->data(), kStreamChunk, &read);
        // A short read is normal and its bytes are used. Zero bytes means the end, and a count
        // larger than the buffer is also treated as the end, so resize never exposes bytes that
        // were not read.
        if (FAILED(*hr) || read == 0 || read > kStreamChunk) return false;
        chunk->resize(read);
        return true;
      };
      HRESULT hr = Run(feed, stream, false, baseUrl_);
      // Gives back the reference obtained from SequentialStreamOf, whether or not the parse
      // succeeded.
      stream->Release();
      return hr;
    }
    return E_INVALIDARG;
  }

  STDMETHODIMP parseURL(const WCHAR* url) override {
    if (!url) return E_POINTER;
    std::string path;
    if (!ResolveDocumentPath(url, &path)) return E_ACCESSDENIED;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return XML_E_OBJECTNOTFOUND;
    auto feed = [](void* source, std::string* chunk, HRESULT* hr) {
      auto* file = static_cast<FILE*>(source);
      chunk->resize(kStreamChunk);
      std::size_t read = std::fread(chunk->data(), 1, kStreamChunk, file);
      // Zero bytes can mean end of file or a read error; ferror separates them, so that a failed
      // read is not taken for a complete document.
      if (read == 0) {
        if (std::ferror(file)) *hr = E_FAIL;
        return false;
      }
      chunk->resize(read);
      return true;
    };
    HRESULT hr = Run(feed, f, false, url);
    std::fclose(f);
    return hr;
  }

 private:
  static constexpr std::u16string_view kNamespaces = u"http://xml.org/sax/features/namespaces";
  static constexpr std::u16string_view kNamespacePrefixes = u"http://xml.org/sax/features/namespace-prefixes";
  static constexpr std::u16string_view kProhibitDtd = u"prohibit-dtd";

  ~SaxReader() override {
    if (content_) content_->Release();
    if (errors_) errors_->Release();
  }

  template <class T>
  static HRESULT Get(T* held, T** out) {
    if (!out) return E_POINTER;
    *out = held;
    if (held) held->AddRef();
    return S_OK;
  }
  template <class T>
  static HRESULT Put(T*& held, T* fresh) {
    // Adding before releasing keeps the handler alive when the same one is set again and the
    // reader holds its last reference.
    if (fresh) fresh->AddRef();
    if (held) held->Release();
    held = fresh;
    return S_OK;
  }

  HRESULT Run(Feeder feed, void* source, bool textFromUtf16, const std::u16string& systemId) {
    // Refuses a parse started from inside a handler callback of this same reader.
    if (running_) return E_UNEXPECTED;
    running_ = true;
    SaxRun run;
    run.content = content_;
    run.errors = errors_;
    run.declarationsAsAttributes = declarationsAsAttributes_;
    run.locator.systemId = systemId;
    // The handlers may release the reader's references to themselves during the parse.
    if (run.content) run.content->AddRef();
    if (run.errors) run.errors->AddRef();
    HRESULT hr = Parse(run, feed, source, textFromUtf16, ToU8(systemId));
    // Releases the pointers copied into run, not content_ and errors_, which a callback may have
    // replaced meanwhile.
    if (run.content) run.content->Release();
    if (run.errors) run.errors->Release();
    running_ = false;
    return hr;
  }

  static HRESULT Parse(SaxRun& run, Feeder feed, void* source, bool textFromUtf16, const std::string& url) {
    QuietLibxml quiet;
    xmlSAXHandler sax = MakeHandler();
    std::string chunk;
    HRESULT sourceHr = S_OK;
    // The first piece is read before the parser exists because creating it needs the leading
    // bytes. If this read fails, the handlers hear nothing.
    bool more = feed(source, &chunk, &sourceHr);
    if (FAILED(sourceHr)) return sourceHr;
    // The first bytes let the parser detect the encoding.
    const int head = more ? static_cast<int>(chunk.size() < 4 ? chunk.size() : 4) : 0;
    xmlParserCtxtPtr ctxt =
        xmlCreatePushParserCtxt(&sax, &run, chunk.data(), head, url.empty() ? nullptr : url.c_str());
    if (!ctxt) return E_OUTOFMEMORY;
    run.ctxt = ctxt;
    run.locator.ctxt = ctxt;
    // Text that came as UTF-16 is UTF-8 by now, so a declaration such as encoding="utf-16" no
    // longer fits. It is ignored and UTF-8 is set explicitly; streams and files keep their own
    // detection.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_BIG_LINES | (textFromUtf16 ? XML_PARSE_IGNORE_ENC : 0));
    if (textFromUtf16) xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
    // Comes before the first xmlParseChunk so that the handler has the locator by startDocument.
    // If the handler fails here, the loop and the final chunk are both skipped.
    if (run.content) run.Check(run.content->putDocumentLocator(&run.locator));
    // Skips the bytes already given at creation. A first piece of 10 bytes has 4 in head and 6 fed
    // by the loop; one of 3 bytes has nothing left to feed. Later pieces start at 0.
    std::size_t offset = static_cast<std::size_t>(head);
    while (more && !run.stopped) {
      const std::size_t size = chunk.size() - offset;
      if (size > 0) xmlParseChunk(ctxt, chunk.data() + offset, static_cast<int>(size), 0);
      offset = 0;
      if (run.stopped) break;
      more = feed(source, &chunk, &sourceHr);
      if (FAILED(sourceHr)) {
        // Set before Stop so the source's own code is the result. Stopping also skips the final
        // chunk, so a truncated input does not look like a finished document.
        run.hr = sourceHr;
        run.Stop();
      }
    }
    // The terminating call makes the parser finish: it reports elements still open or a missing
    // root, and fires endDocument.
    if (!run.stopped) xmlParseChunk(ctxt, nullptr, 0, 1);
    HRESULT hr = run.hr;
    // Catches a document marked as malformed with no failure recorded; a code already stored by a
    // handler, the source or Fatal takes precedence.
    if (SUCCEEDED(hr) && (!ctxt->wellFormed || !ctxt->nsWellFormed)) hr = XML_E_PARSEERROR;
    // Cleared before the context is freed, since the locator outlives it until Run returns and
    // would otherwise query freed memory.
    run.locator.ctxt = nullptr;
    xmlFreeParserCtxt(ctxt);
    return hr;
  }

  ISAXContentHandler* content_ = nullptr;
  ISAXErrorHandler* errors_ = nullptr;
  std::u16string baseUrl_;
  bool declarationsAsAttributes_ = true;
  bool running_ = false;
};

}  // namespace

HRESULT CreateSAXXMLReader60(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* reader = new SaxReader();
  HRESULT hr = reader->QueryInterface(riid, ppv);
  // Drops the creation reference. After a successful QueryInterface the caller's reference
  // remains; for an unsupported riid this destroys the reader.
  reader->Release();
  return hr;
}

}  // namespace xml
