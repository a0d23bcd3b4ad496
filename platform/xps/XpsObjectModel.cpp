/*
 * Builds XPS pages and their resources in memory from streams, and makes the part names they are
 * stored under. Callers reach the two factories through the class registry, filled at the end of
 * the file during static initialization. A part name has to be made first, because the create
 * calls that take a stream refuse a null one. Those calls read the stream to its end at once,
 * parse the bytes if they are markup, and keep the original bytes rather than the parsed tree.
 * Getters then hand out fresh streams over those bytes, or extra references to the objects held.
 */
#include "xps/XpsObjectModel.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace xps {

// Reading starts wherever the stream stands, so a caller that has just written to it must seek
// back first. If a read fails, `bytes` still holds what arrived before the failure.
HRESULT ReadWholeStream(IStream* stream, std::string& bytes) {
  bytes.clear();
  if (!stream) return E_POINTER;
  char buffer[65536];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
    if (FAILED(hr)) return hr;
    bytes.append(buffer, read);
    // A read of zero bytes is what ends the loop, not a short one, so a stream that returns less
    // than the buffer size is still read to its end.
    if (read == 0) return S_OK;
  }
}

std::u16string PartNameText(IOpcPartUri* partUri) {
  if (!partUri) return {};
  BSTR raw = nullptr;
  if (FAILED(partUri->GetRawUri(&raw)) || !raw) return {};
  // The length comes from the BSTR itself rather than from a search for a terminator. The text is
  // copied before the BSTR is freed.
  std::u16string text(raw, SysStringLen(raw));
  SysFreeString(raw);
  return text;
}

namespace {

// Copies the bytes into a new stream for each call, so callers have separate read positions and
// writing to one stream cannot change the shared bytes. TRUE lets the stream free its memory on
// its last release.
HRESULT StreamOver(const std::shared_ptr<const std::string>& bytes, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) return hr;
  if (!bytes->empty()) {
    hr = stream->Write(bytes->data(), static_cast<ULONG>(bytes->size()), nullptr);
    if (FAILED(hr)) return hr;
  }
  // The write left the position at the end; without this seek the caller's first read would find
  // nothing.
  LARGE_INTEGER zero{};
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  *out = stream.Detach();
  return S_OK;
}

class PartUri : public com::ComObject<IOpcPartUri, IOpcUri> {
 public:
  explicit PartUri(std::u16string name) : name_(std::move(name)) {}
  STDMETHODIMP GetRawUri(BSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
    return *uri ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::u16string name_;
};

// Checks a name segment by segment. "/a//b" gives "a" from index 1 to 2, then an empty segment at
// index 3, and is refused. In "/a" no further slash is found, so the segment runs to the end,
// `start` becomes 3, past the size of 2, and the loop stops.
bool ConformingPartName(std::u16string_view name) {
  if (name.size() < 2 || name.front() != u'/' || name.back() == u'/') return false;
  std::size_t start = 1;
  while (start <= name.size()) {
    std::size_t end = name.find(u'/', start);
    if (end == std::u16string_view::npos) end = name.size();
    const std::u16string_view segment = name.substr(start, end - start);
    // The last test refuses names such as "/a." as well, where a segment merely ends in a dot.
    if (segment.empty() || segment == u"." || segment == u".." || segment.back() == u'.') return false;
    for (char16_t c : segment)
      if (c < 0x20 || c == u'\\' || c == u'?' || c == u'#') return false;
    start = end + 1;
  }
  return true;
}

class OpcFactory : public com::ComObject<IOpcFactory> {
 public:
  // The output is nulled before the name is examined, so a refused name leaves the caller with
  // null. The new object already carries the one reference that passes to the caller.
  STDMETHODIMP CreatePartUri(LPCWSTR text, IOpcPartUri** partUri) override {
    if (!partUri) return E_POINTER;
    *partUri = nullptr;
    if (!text) return E_POINTER;
    std::u16string name(text);
    if (!ConformingPartName(name)) {
      TRACE_ERROR("not a part name: \"%s\"", win32::Utf16ToUtf8(name).c_str());
      return OPC_E_NONCONFORMING_URI;
    }
    *partUri = new (std::nothrow) PartUri(std::move(name));
    return *partUri ? S_OK : E_OUTOFMEMORY;
  }
};

// One resource: its bytes, its name and a kind-specific value.
template <class I>
class Resource : public com::ComObject<I> {
 public:
  // The bytes are shared and const, so they stay fixed for the resource's life. `name` must not be
  // null: GetPartName uses it unchecked, and the factory methods turn a null name away before they
  // get here.
  Resource(std::shared_ptr<const std::string> bytes, CComPtr<IOpcPartUri> name)
      : bytes_(std::move(bytes)), name_(std::move(name)) {}
  STDMETHODIMP GetStream(IStream** stream) override { return StreamOver(bytes_, stream); }
  STDMETHODIMP GetPartName(IOpcPartUri** partUri) override {
    if (!partUri) return E_POINTER;
    *partUri = name_.p;
    name_.p->AddRef();
    return S_OK;
  }

 protected:
  std::shared_ptr<const std::string> bytes_;
  CComPtr<IOpcPartUri> name_;
};

class FontResource : public Resource<IXpsOMFontResource> {
 public:
  FontResource(std::shared_ptr<const std::string> bytes, CComPtr<IOpcPartUri> name, XPS_FONT_EMBEDDING embedding)
      : Resource(std::move(bytes), std::move(name)), embedding_(embedding) {}
  STDMETHODIMP GetEmbeddingOption(XPS_FONT_EMBEDDING* embedding) override {
    if (!embedding) return E_POINTER;
    *embedding = embedding_;
    return S_OK;
  }

 private:
  XPS_FONT_EMBEDDING embedding_;
};

class ImageResource : public Resource<IXpsOMImageResource> {
 public:
  ImageResource(std::shared_ptr<const std::string> bytes, CComPtr<IOpcPartUri> name, XPS_IMAGE_TYPE type)
      : Resource(std::move(bytes), std::move(name)), type_(type) {}
  STDMETHODIMP GetImageType(XPS_IMAGE_TYPE* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }

 private:
  XPS_IMAGE_TYPE type_;
};

using ColorProfileResource = Resource<IXpsOMColorProfileResource>;
using RemoteDictionaryResource = Resource<IXpsOMRemoteDictionaryResource>;

// An append-only list, which holds a reference to its items. The mutex covers the vector in all
// three methods, since an append may move its storage while another thread is reading.
template <class Collection, class Item>
class ResourceCollection : public com::ComObject<Collection> {
 public:
  STDMETHODIMP GetCount(UINT32* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(UINT32 index, Item** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    std::lock_guard<std::mutex> lock(lock_);
    // Valid indexes run from 0 to count - 1; with one item, index 1 is already out of bounds and
    // `item` stays null.
    if (index >= items_.size()) return E_BOUNDS;
    *item = items_[index].p;
    (*item)->AddRef();
    return S_OK;
  }
  STDMETHODIMP Append(Item* item) override {
    if (!item) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    // Duplicates are not looked for: the same item appended twice takes two places.
    items_.emplace_back(item);
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::vector<CComPtr<Item>> items_;
};

// The four collections are made once and live as long as this object. Getters return the same
// collection on repeated calls, so what one holder appends is seen by the others.
class PartResources : public com::ComObject<IXpsOMPartResources> {
 public:
  PartResources()
      : fonts_(Take(new ResourceCollection<IXpsOMFontResourceCollection, IXpsOMFontResource>)),
        images_(Take(new ResourceCollection<IXpsOMImageResourceCollection, IXpsOMImageResource>)),
        profiles_(Take(new ResourceCollection<IXpsOMColorProfileResourceCollection, IXpsOMColorProfileResource>)),
        dictionaries_(
            Take(new ResourceCollection<IXpsOMRemoteDictionaryResourceCollection, IXpsOMRemoteDictionaryResource>)) {}
  STDMETHODIMP GetFontResources(IXpsOMFontResourceCollection** out) override { return Give(fonts_, out); }
  STDMETHODIMP GetImageResources(IXpsOMImageResourceCollection** out) override { return Give(images_, out); }
  STDMETHODIMP GetColorProfileResources(IXpsOMColorProfileResourceCollection** out) override {
    return Give(profiles_, out);
  }
  STDMETHODIMP GetRemoteDictionaryResources(IXpsOMRemoteDictionaryResourceCollection** out) override {
    return Give(dictionaries_, out);
  }

 private:
  // Attach takes over the reference a new object starts with. Assigning the raw pointer instead
  // would add a second one and the collection would never be freed.
  template <class T>
  static CComPtr<T> Take(T* object) {
    CComPtr<T> p;
    p.Attach(object);
    return p;
  }
  // Converts the concrete collection to the interface the caller asked for, and adds the reference
  // that the caller must release.
  template <class T, class U>
  static HRESULT Give(const CComPtr<T>& held, U** out) {
    if (!out) return E_POINTER;
    *out = held.p;
    held.p->AddRef();
    return S_OK;
  }
  CComPtr<ResourceCollection<IXpsOMFontResourceCollection, IXpsOMFontResource>> fonts_;
  CComPtr<ResourceCollection<IXpsOMImageResourceCollection, IXpsOMImageResource>> images_;
  CComPtr<ResourceCollection<IXpsOMColorProfileResourceCollection, IXpsOMColorProfileResource>> profiles_;
  CComPtr<ResourceCollection<IXpsOMRemoteDictionaryResourceCollection, IXpsOMRemoteDictionaryResource>> dictionaries_;
};

class Page : public com::ComObject<IXpsOMPage> {
 public:
  Page(std::string markup, CComPtr<IOpcPartUri> name, CComPtr<IXpsOMPartResources> resources, XPS_SIZE size)
      : markup_(std::move(markup)), name_(std::move(name)), resources_(std::move(resources)), size_(size) {}
  STDMETHODIMP GetPageDimensions(XPS_SIZE* size) override {
    if (!size) return E_POINTER;
    *size = size_;
    return S_OK;
  }
  STDMETHODIMP GetPartName(IOpcPartUri** partUri) override {
    if (!partUri) return E_POINTER;
    *partUri = name_.p;
    name_.p->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetPartResources(IXpsOMPartResources** resources) override {
    if (!resources) return E_POINTER;
    *resources = resources_.p;
    // CreatePageFromStream fills in an empty set when it is given none, so pages made there take
    // the S_OK path.
    if (*resources) (*resources)->AddRef();
    return *resources ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  // The BOOL is ignored, as the markup goes out exactly as stored. On failure the target may
  // already hold the first part of it.
  STDMETHODIMP Write(ISequentialStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    std::size_t done = 0;
    while (done < markup_.size()) {
      // At most 1 MiB goes out per call: 2,500,000 bytes are offered as 1,048,576, 1,048,576 and
      // 402,848 when the stream takes all it is given. After a partial write the next chunk starts
      // at the first byte not taken.
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(markup_.size() - done, 1u << 20));
      ULONG written = 0;
      const HRESULT hr = stream->Write(markup_.data() + done, chunk, &written);
      if (FAILED(hr)) return hr;
      // A stream that reports success but takes nothing would otherwise keep this loop running
      // forever.
      if (written == 0) return STG_E_MEDIUMFULL;
      done += written;
    }
    return S_OK;
  }

 private:
  std::string markup_;
  CComPtr<IOpcPartUri> name_;
  CComPtr<IXpsOMPartResources> resources_;
  XPS_SIZE size_;
};

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Parses markup with the xml layer's parser (no network, the default nesting bound); the root's
// local name must be `root`. The parser's message goes into `error`.
std::unique_ptr<xmlDoc, XmlDocFree> ParseMarkup(const std::string& bytes, const char* root, std::string& error) {
  // The parser takes the size as an int, so a larger size has to be stopped before the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    error = "markup too large";
    return nullptr;
  }
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) {
    error = "out of memory";
    return nullptr;
  }
  // The flags keep the parser from printing its messages; the last error is still recorded in the
  // context and is read from there.
  std::unique_ptr<xmlDoc, XmlDocFree> doc(xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()),
                                                            nullptr, nullptr,
                                                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    // This error belongs to the context, so its text and line number must be copied out before the
    // context is freed.
    const xmlError* last = xmlCtxtGetLastError(context);
    error = last && last->message ? last->message : "not well-formed XML";
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    if (last) error += " (line " + std::to_string(last->line) + ")";
    xmlFreeParserCtxt(context);
    return nullptr;
  }
  // The document does not belong to the context and outlives it; `doc` frees it later.
  xmlFreeParserCtxt(context);
  const xmlNode* element = xmlDocGetRootElement(doc.get());
  if (!element || xmlStrcmp(element->name, reinterpret_cast<const xmlChar*>(root)) != 0) {
    error = std::string("the root element is not ") + root;
    return nullptr;
  }
  return doc;
}

// A FixedPage length attribute: the number as written (NaN when missing or not a number).
FLOAT LengthAttribute(const xmlNode* element, const char* name) {
  // xmlGetProp returns an allocated copy, which has to go back through xmlFree.
  xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
  if (!value) return std::nanf("");
  const char* text = reinterpret_cast<const char*>(value);
  char* end = nullptr;
  const double number = std::strtod(text, &end);
  // The whole value must be a number: "204.16" passes, "12px" stops at the "p" and gives NaN, and
  // "" gives NaN because nothing was consumed. This is worked out before xmlFree, since `text` and
  // `end` point into `value`.
  const bool whole = end != text && *end == '\0';
  xmlFree(value);
  return whole ? static_cast<FLOAT>(number) : std::nanf("");
}

// Fills a private string and hands it over on success, so a failed read leaves the caller's
// `bytes` as it was.
HRESULT ReadContent(IStream* stream, std::shared_ptr<const std::string>& bytes) {
  auto content = std::make_shared<std::string>();
  const HRESULT hr = ReadWholeStream(stream, *content);
  if (FAILED(hr)) {
    TRACE_ERROR("a resource stream cannot be read (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  bytes = std::move(content);
  return S_OK;
}

// Holds no state of its own. The methods that take a stream share one order: null the output,
// check the arguments, read the stream, then build the object, so arguments refused with E_POINTER
// or E_INVALIDARG leave the stream unread.
class ObjectFactory : public com::ComObject<IXpsOMObjectFactory> {
 public:
  STDMETHODIMP CreatePartResources(IXpsOMPartResources** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) PartResources;
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP CreateFontResource(IStream* stream, XPS_FONT_EMBEDDING embedding, IOpcPartUri* partUri,
                                  BOOL obfuscatedSource, IXpsOMFontResource** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!stream || !partUri) return E_POINTER;
    if (embedding < XPS_FONT_EMBEDDING_NORMAL || embedding > XPS_FONT_EMBEDDING_RESTRICTED_UNOBFUSCATED ||
        obfuscatedSource)
      return E_INVALIDARG;
    std::shared_ptr<const std::string> bytes;
    if (const HRESULT hr = ReadContent(stream, bytes); FAILED(hr)) return hr;
    *out = new (std::nothrow) FontResource(std::move(bytes), partUri, embedding);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP CreateImageResource(IStream* stream, XPS_IMAGE_TYPE type, IOpcPartUri* partUri,
                                   IXpsOMImageResource** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!stream || !partUri) return E_POINTER;
    if (type < XPS_IMAGE_TYPE_JPEG || type > XPS_IMAGE_TYPE_JXR) return E_INVALIDARG;
    std::shared_ptr<const std::string> bytes;
    if (const HRESULT hr = ReadContent(stream, bytes); FAILED(hr)) return hr;
    *out = new (std::nothrow) ImageResource(std::move(bytes), partUri, type);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP CreateColorProfileResource(IStream* stream, IOpcPartUri* partUri,
                                          IXpsOMColorProfileResource** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!stream || !partUri) return E_POINTER;
    std::shared_ptr<const std::string> bytes;
    if (const HRESULT hr = ReadContent(stream, bytes); FAILED(hr)) return hr;
    *out = new (std::nothrow) ColorProfileResource(std::move(bytes), partUri);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // The part resources argument is ignored.
  STDMETHODIMP CreateRemoteDictionaryResourceFromStream(IStream* stream, IOpcPartUri* partUri, IXpsOMPartResources*,
                                                        IXpsOMRemoteDictionaryResource** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!stream || !partUri) return E_POINTER;
    std::shared_ptr<const std::string> bytes;
    if (const HRESULT hr = ReadContent(stream, bytes); FAILED(hr)) return hr;
    std::string error;
    // The parse is just a check: the tree is dropped at once and the resource keeps the bytes as
    // read.
    if (!ParseMarkup(*bytes, "ResourceDictionary", error)) {
      TRACE_ERROR("the resource dictionary %s is not valid markup: %s",
                  win32::Utf16ToUtf8(PartNameText(partUri)).c_str(), error.c_str());
      return XPS_E_INVALID_MARKUP;
    }
    *out = new (std::nothrow) RemoteDictionaryResource(std::move(bytes), partUri);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP CreatePageFromStream(IStream* stream, IOpcPartUri* partUri, IXpsOMPartResources* resources, BOOL,
                                    IXpsOMPage** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!stream || !partUri) return E_POINTER;
    std::string markup;
    if (const HRESULT hr = ReadWholeStream(stream, markup); FAILED(hr)) {
      TRACE_ERROR("the page stream cannot be read (0x%08X)", static_cast<unsigned>(hr));
      return hr;
    }
    std::string error;
    auto doc = ParseMarkup(markup, "FixedPage", error);
    if (!doc) {
      TRACE_ERROR("the page %s is not valid markup: %s", win32::Utf16ToUtf8(PartNameText(partUri)).c_str(),
                  error.c_str());
      return XPS_E_INVALID_MARKUP;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    // `root` points into `doc`, so both lengths are taken while `doc` is alive. A missing or
    // malformed length does not fail the call; the page then reports NaN for it.
    const XPS_SIZE size{LengthAttribute(root, "Width"), LengthAttribute(root, "Height")};
    CComPtr<IXpsOMPartResources> held(resources);
    if (!held) {
      // A page made without resources gets its own empty set, to which its holder can append
      // later.
      if (const HRESULT hr = CreatePartResources(&held); FAILED(hr)) return hr;
    }
    *out = new (std::nothrow) Page(std::move(markup), partUri, std::move(held), size);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

// QueryInterface adds the caller's reference and `factory` drops its own on return. If `riid` is
// not supported, that drop destroys the object and the error goes back to the caller.
HRESULT CreateObjectFactory(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  CComPtr<IXpsOMObjectFactory> factory;
  factory.Attach(new (std::nothrow) ObjectFactory);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}

HRESULT CreateOpcFactory(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  CComPtr<IOpcFactory> factory;
  factory.Attach(new (std::nothrow) OpcFactory);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}

// The variable exists so that its initializer runs the registration during static initialization;
// its value is not read here.
[[maybe_unused]] const bool g_objectFactoryRegistered =
    com::RegisterBuiltInClass(CLSID_XpsOMObjectFactory, &CreateObjectFactory);
[[maybe_unused]] const bool g_opcFactoryRegistered = com::RegisterBuiltInClass(CLSID_OpcFactory, &CreateOpcFactory);

}  // namespace
}  // namespace xps
