#include "PageResources.h"

#include <vector>

#include "CXDException.h"
#include "SequentialReadAdapter.h"
#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "trace/Trace.h"

namespace {

constexpr std::u16string_view kStaticResource = u"{StaticResource ";

std::u16string BaseName(IXMLDOMNode* node) {
  CComBSTR name;
  const HRESULT hr = node->get_baseName(&name);
  if (FAILED(hr)) throw CXDException(hr);
  return name ? std::u16string(name, name.Length()) : std::u16string();
}

std::vector<CComPtr<IXMLDOMNode>> Select(IXMLDOMNode* node, const char16_t* query) {
  CComPtr<IXMLDOMNodeList> list;
  HRESULT hr = node->selectNodes(CComBSTR(query), &list);
  if (FAILED(hr)) throw CXDException(hr);
  std::vector<CComPtr<IXMLDOMNode>> nodes;
  long length = 0;
  if (!list || FAILED(list->get_length(&length))) return nodes;
  for (long i = 0; i < length; ++i) {
    CComPtr<IXMLDOMNode> item;
    hr = list->get_item(i, &item);
    if (FAILED(hr)) throw CXDException(hr);
    if (item) nodes.push_back(item);
  }
  return nodes;
}

}  // namespace

HRESULT LoadPageMarkup(IPrintReadStream* stream, IXMLDOMDocument2** document) {
  if (!stream || !document) return E_POINTER;
  *document = nullptr;
  CComPtr<ISequentialStream> adapter;
  adapter.Attach(new SequentialReadAdapter(stream));
  CComPtr<IXMLDOMDocument2> dom;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                reinterpret_cast<void**>(&dom));
  if (FAILED(hr)) return hr;
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  source.punkVal = adapter;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = dom->load(source, &loaded);
  if (FAILED(hr)) return hr;
  if (loaded != VARIANT_TRUE) return E_FAIL;
  *document = dom.Detach();
  return S_OK;
}

std::u16string ResolvePartName(const std::u16string& base, const std::u16string& reference) {
  std::u16string ref = reference;
  for (char16_t& c : ref)
    if (c == u'\\') c = u'/';
  std::u16string joined;
  if (!ref.empty() && ref[0] == u'/') {
    joined = ref;
  } else {
    const std::size_t slash = base.rfind(u'/');
    joined = (slash == std::u16string::npos ? std::u16string(u"/") : base.substr(0, slash + 1)) + ref;
  }
  std::vector<std::u16string> segments;
  std::size_t start = 1;
  while (start <= joined.size()) {
    std::size_t end = joined.find(u'/', start);
    if (end == std::u16string::npos) end = joined.size();
    const std::u16string segment = joined.substr(start, end - start);
    if (segment == u"..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != u".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::u16string name;
  for (const auto& segment : segments) name += u"/" + segment;
  return name.empty() ? u"/" : name;
}

std::u16string PageResources::ResolveImageName(const std::u16string& value) const {
  std::u16string source = value;
  if (source.size() >= kStaticResource.size() && std::u16string_view(source).substr(0, kStaticResource.size()) == kStaticResource) {
    // The closing brace is taken as given and dropped; the key is not trimmed.
    const std::u16string key = source.substr(kStaticResource.size(), source.size() - kStaticResource.size() - 1);
    const auto entry = imageBrushSources.find(key);
    if (entry == imageBrushSources.end()) return {};
    source = entry->second;
  }
  if (source.empty()) return {};
  return ResolvePartName(pageUri, source);
}

bool PageResources::IsKImage(const std::u16string& value) const {
  const std::u16string name = ResolveImageName(value);
  return !name.empty() && kImages.count(name) > 0;
}

bool PageResources::IsUvImage(const std::u16string& value) const {
  const std::u16string name = ResolveImageName(value);
  return !name.empty() && uvImages.count(name) > 0;
}

void PageResources::ReadImageBrushResources(IXMLDOMDocument2* document) {
  imageBrushSources.clear();
  for (const auto& resources : Select(document, u"*/*")) {
    if (BaseName(resources) != u"FixedPage.Resources") continue;
    for (const auto& dictionary : Select(resources, u"*")) {
      if (BaseName(dictionary) != u"ResourceDictionary") continue;
      for (const auto& brush : Select(dictionary, u"*")) {
        if (BaseName(brush) != u"ImageBrush") continue;
        CComPtr<IXMLDOMNamedNodeMap> attributes;
        HRESULT hr = brush->get_attributes(&attributes);
        if (FAILED(hr)) throw CXDException(hr);
        if (!attributes) continue;
        std::u16string source, key;
        bool hasSource = false, hasKey = false;
        long count = 0;
        attributes->get_length(&count);
        for (long i = 0; i < count; ++i) {
          CComPtr<IXMLDOMNode> attribute;
          hr = attributes->get_item(i, &attribute);
          if (FAILED(hr)) throw CXDException(hr);
          if (!attribute) continue;
          const std::u16string name = BaseName(attribute);
          CComBSTR text;
          hr = attribute->get_text(&text);
          if (FAILED(hr)) throw CXDException(hr);
          const std::u16string value = text ? std::u16string(text, text.Length()) : std::u16string();
          if (name == u"ImageSource") {
            source = value;
            hasSource = true;
          } else if (name == u"Key") {
            key = value;
            hasKey = true;
          }
        }
        if (hasSource && hasKey) imageBrushSources[key] = source;  // a brush without a source is skipped
      }
    }
  }
}

HRESULT PageResources::CollectPageResources(IFixedPage* page) {
  kImages.clear();
  uvImages.clear();
  imageBrushSources.clear();
  pageUri.clear();
  if (!page) return E_POINTER;
  CComBSTR uri;
  HRESULT hr = page->GetUri(&uri);
  if (FAILED(hr)) return hr;
  if (uri) pageUri.assign(uri, uri.Length());
  CComPtr<IPrintReadStream> stream;
  hr = page->GetStream(&stream);
  if (FAILED(hr)) return hr;
  CComPtr<IXMLDOMDocument2> document;
  hr = LoadPageMarkup(stream, &document);
  if (FAILED(hr)) return hr;
  ReadImageBrushResources(document);
  return S_OK;
}
