/*
 * Reads identifying numbers out of part names and page sizes out of page markup, and builds the
 * texts that generated layer pages are made of. The name functions work on text alone and answer 0
 * when they find no number, whereas GetFixedPageSize loads the page into a DOM and throws on
 * failure. Its raw texts are meant to pass through MarkupPageSize, which makes them fit for
 * LayerPageMarkup.
 */
#include "PageGeometry.h"

#include <charconv>
#include <cmath>
#include <string>

#include "CXDException.h"
#include "SequentialReadAdapter.h"
#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "filters/common/PanelPartName.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"

namespace {

// The C runtime's conversion of a token: its leading integer, 0 when it has none.
LONG LeadingInteger(std::u16string_view token) {
  // A view need not end in a null character, which wcstol relies on, hence the copy.
  const std::u16string text(token);
  return wcstol(text.c_str(), nullptr, 10);
}

void ThrowIfPageSizeFailed(HRESULT hr, const char16_t* what) {
  if (SUCCEEDED(hr)) return;
  TRACE_ERROR(u"GetFixedPageSize: %s failed: 0x%08X", what, static_cast<unsigned>(hr));
  throw CXDException(hr);
}

std::u16string AttributeText(IXMLDOMNamedNodeMap* attributes, const char16_t* name) {
  CComPtr<IXMLDOMNode> node;
  CComBSTR attributeName(name);
  const HRESULT hr = attributes->getNamedItem(attributeName, &node);
  ThrowIfPageSizeFailed(hr, name);
  // A missing attribute comes back as S_FALSE, which counts as success, so the check above does
  // not catch it.
  if (hr == S_FALSE || !node) {
    TRACE_ERROR(u"GetFixedPageSize: the page has no %s", name);
    throw CXDException(E_FAIL);
  }
  VARIANT value;
  VariantInit(&value);
  ThrowIfPageSizeFailed(node->get_nodeValue(&value), name);
  std::u16string text;
  // The text is copied with its stored length before VariantClear frees the string.
  if (value.vt == VT_BSTR && value.bstrVal) text.assign(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return text;
}

}  // namespace

LONG PageKeyFromUri(std::u16string_view uri) {
  // A counter too large for a LONG is not accepted here. This form goes first because the tail
  // rule sees only four digits: a name ending "123456.fpage" would give 3456 there.
  if (const auto name = ParsePanelPartName(uri); name && name->counter <= 0x7FFFFFFFu)
    return static_cast<LONG>(name->counter);
  const std::u16string_view tail = uri.size() > 10 ? uri.substr(uri.size() - 10) : uri;
  // Position 4 leaves room for exactly four characters before the dot: "0034.fpage" gives 34,
  // while "034.fpage" has nine characters and gives 0.
  if (tail.size() != 10 || tail.find(u'.') != 4) return 0;
  return LeadingInteger(tail);
}

LONG DocumentNumberFromUri(std::u16string_view uri) {
  // "/Documents/" is 11 characters long. Only the position counts; the prefix itself is not
  // compared.
  if (uri.size() <= 11) return 0;
  const std::u16string_view rest = uri.substr(11);
  return LeadingInteger(rest.substr(0, rest.find(u'/')));
}

LONG PageNumberFromUri(std::u16string_view uri) {
  const std::size_t slash = uri.rfind(u'/');
  const std::u16string_view rest = slash == std::u16string_view::npos ? uri : uri.substr(slash + 1);
  return LeadingInteger(rest.substr(0, rest.find(u'.')));
}

FixedPageSize GetFixedPageSize(IFixedPage* page) {
  if (!page) throw CXDException(E_POINTER);
  CComPtr<IPrintReadStream> stream;
  ThrowIfPageSizeFailed(page->GetStream(&stream), u"GetStream");
  CComPtr<ISequentialStream> adapter;
  try {
    adapter.Attach(new SequentialReadAdapter(stream));
  } catch (const std::bad_alloc&) {
    throw CXDException(E_OUTOFMEMORY);
  }
  CComPtr<IXMLDOMDocument2> dom;
  ThrowIfPageSizeFailed(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                         reinterpret_cast<void**>(&dom)),
                        u"DOMDocument60");
  VARIANT source;
  VariantInit(&source);
  // The variant borrows the adapter without adding a reference, so it is not cleared; the smart
  // pointer keeps the adapter alive during the load.
  source.vt = VT_UNKNOWN;
  source.punkVal = adapter;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ThrowIfPageSizeFailed(dom->load(source, &loaded), u"load");
  // Markup that does not parse can leave load with a success code, so the flag has to be tested as
  // well.
  if (loaded != VARIANT_TRUE) {
    TRACE_ERROR(u"GetFixedPageSize: the page markup does not load");
    throw CXDException(E_FAIL);
  }
  CComPtr<IXMLDOMElement> root;
  const HRESULT hr = dom->get_documentElement(&root);
  ThrowIfPageSizeFailed(hr, u"documentElement");
  if (!root) throw CXDException(E_FAIL);
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  ThrowIfPageSizeFailed(root->get_attributes(&attributes), u"attributes");
  if (!attributes) throw CXDException(E_FAIL);
  FixedPageSize size;
  size.width = AttributeText(attributes, u"Width");
  size.height = AttributeText(attributes, u"Height");
  return size;
}

std::u16string FormatLayerDimension(float value) { return win32::FormatWide(u"%f", static_cast<double>(value)); }

std::u16string MarkupDimension(const std::u16string& text, const std::u16string& fallback) {
  const std::string narrow = win32::Utf16ToUtf8(text);
  double value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  // from_chars ignores the locale and accepts no leading blank. It does read "inf" and "nan",
  // which isfinite rejects, while "1e999" fails as out of range.
  if (error == std::errc() && std::isfinite(value)) {
    // Reading to the end keeps the original spelling; otherwise only the number survives, so
    // "100abc" becomes "100.000000" and stray characters cannot reach the markup.
    if (end == narrow.data() + narrow.size()) return text;
    return win32::FormatWide(u"%f", value);
  }
  TRACE_WARNING(u"the page dimension '%s' is no number; %s is used", text.c_str(), fallback.c_str());
  return fallback;
}

FixedPageSize MarkupPageSize(const FixedPageSize& size, bool portrait) {
  const std::u16string longEdge = FormatLayerDimension(kCardPageLongEdge);
  const std::u16string shortEdge = FormatLayerDimension(kCardPageShortEdge);
  return {MarkupDimension(size.width, portrait ? shortEdge : longEdge),
          MarkupDimension(size.height, portrait ? longEdge : shortEdge)};
}

std::u16string LayerPageMarkup(const FixedPageSize& size, const std::u16string& content) {
  return u"<FixedPage Width=\"" + size.width + u"\" Height=\"" + size.height +
         u"\" xml:lang=\"und\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><Canvas>" + content +
         u"</Canvas></FixedPage>";
}

// A point maps to x' = x*m11 + y*m21 + offsetX and y' = x*m12 + y*m22 + offsetY. On a landscape
// page of height 204.16, the upright corner (0,0) lands at (0,204.16) and (204.16,0) at (0,0).
// Landscape is tested first, so duplexType matters only for portrait pages.
CardSideMatrix CardSideTransform(bool portrait, const std::u16string& width, const std::u16string& height,
                                 LONG duplexType) {
  if (!portrait) return {0, -1, 1, 0, u"0", height};
  if (duplexType == 2) return {-1, 0, 0, -1, width, height};
  return {};
}
