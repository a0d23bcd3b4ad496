/*
 * Gathers what one fixed page says about its images and answers whether a paint value names a
 * black-and-white image or a UV marker image. CollectPageResources comes first: it sets pageUri,
 * loads the markup into a DOM, records the ImageBrush resources and then classifies the image
 * parts one by one, by palette first and by pixels otherwise. The queries turn a paint value into
 * a full part name through ResolveImageName and look it up in the sets. Stored and queried names
 * both go through ResolvePartName against the same pageUri, so changing that field in between
 * would make the lookups miss.
 */
#include "PageResources.h"

#include <vector>

#include "CXDException.h"
#include "PrintReadStreamAdapter.h"
#include "SequentialReadAdapter.h"
#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "imaging/ImageLimits.h"
#include "trace/Trace.h"

namespace {

// The trailing space belongs to the prefix, so the key starts directly behind it.
constexpr std::u16string_view kStaticResource = u"{StaticResource ";

std::u16string BaseName(IXMLDOMNode* node) {
  CComBSTR name;
  const HRESULT hr = node->get_baseName(&name);
  if (FAILED(hr)) throw CXDException(hr);
  return name ? std::u16string(name, name.Length()) : std::u16string();
}

// Copies the matches out of the DOM list into owning pointers. A missing list or an unreadable
// length counts as no match, whereas an item that cannot be fetched is thrown.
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

// Compares GUIDs by value, so a format outside the table, such as 48bppRGB, ends at 0.
// IsBlackWhitePalette then sees a depth other than 1 and leaves the image to the pixel scan.
UINT BitsPerPixel(const WICPixelFormatGUID& format) {
  struct Entry {
    const GUID* format;
    UINT bits;
  };
  static const Entry kFormats[] = {
      {&GUID_WICPixelFormat1bppIndexed, 1}, {&GUID_WICPixelFormatBlackWhite, 1}, {&GUID_WICPixelFormat8bppIndexed, 8},
      {&GUID_WICPixelFormat8bppGray, 8},    {&GUID_WICPixelFormat24bppRGB, 24},  {&GUID_WICPixelFormat24bppBGR, 24},
      {&GUID_WICPixelFormat32bppBGR, 32},   {&GUID_WICPixelFormat32bppBGRA, 32}, {&GUID_WICPixelFormat32bppPBGRA, 32},
  };
  for (const Entry& entry : kFormats)
    if (IsEqualGUID(format, *entry.format)) return entry.bits;
  return 0;
}

bool IsBlackWhitePalette(IWICImagingFactory* factory, IWICBitmapSource* bitmap) {
  WICPixelFormatGUID format{};
  HRESULT hr = bitmap->GetPixelFormat(&format);
  if (FAILED(hr)) throw CXDException(hr);
  const UINT bits = BitsPerPixel(format);
  CComPtr<IWICPalette> palette;
  hr = factory->CreatePalette(&palette);
  if (FAILED(hr)) throw CXDException(hr);
  hr = bitmap->CopyPalette(palette);
  // A format without a palette is an expected answer here, not a failure, so the depth decides: a
  // 1-bit format gives true, while 24bppBGR gives false and goes on to the pixel scan.
  if (hr == WINCODEC_ERR_PALETTEUNAVAILABLE) return bits == 1;
  if (FAILED(hr)) throw CXDException(hr);
  UINT count = 0;
  hr = palette->GetColorCount(&count);
  if (FAILED(hr)) throw CXDException(hr);
  // Tested before the colours are fetched because the array below holds exactly two. A 256-entry
  // palette that merely starts with black and white is therefore not accepted here.
  if (count != 2) return false;
  WICColor colors[2] = {};
  UINT actual = 0;
  hr = palette->GetColors(2, colors, &actual);
  if (FAILED(hr)) throw CXDException(hr);
  if (actual != 2) throw CXDException(E_FAIL);
  // WICColor keeps alpha in its top byte, so both entries must be opaque. Either order is
  // accepted; two equal entries are not.
  return (colors[0] == 0xFF000000 && colors[1] == 0xFFFFFFFF) || (colors[0] == 0xFFFFFFFF && colors[1] == 0xFF000000);
}

namespace {

// Counts of the three colours over the rows scanned so far.
struct PixelCounts {
  unsigned long long black = 0, grey = 0, white = 0, total = 0;
  // Set when the scan stops early. The counts then cover only part of the image, so ClassOf tests
  // this flag before it uses them.
  bool other = false;
};

// Adds a row of 24bppRGB pixels; false at the first pixel of another colour.
bool CountPixels(const BYTE* row, UINT width, PixelCounts& counts) {
  for (UINT x = 0; x < width; ++x) {
    // The byte order does not matter, since each of the three colours sought has equal channels:
    // D9 D9 D9 gives 0xD9D9D9 whether red or blue comes first.
    const unsigned value = row[3 * x] + row[3 * x + 1] * 256u + row[3 * x + 2] * 65536u;
    ++counts.total;
    if (value == 0)
      ++counts.black;
    else if (value == 0xD9D9D9)
      ++counts.grey;
    else if (value == 0xFFFFFF)
      ++counts.white;
    else {
      counts.other = true;
      return false;
    }
  }
  return true;
}

// Two colours must account for the whole image. Of 8 pixels, 3 black and 5 white make a K image,
// and 3 grey and 5 white a UV image; 1 black, 3 grey and 4 white make neither, as 1 + 4 and 3 + 4
// both miss 8. An entirely black image is K, since white may be 0.
ImageClass ClassOf(const PixelCounts& counts) {
  ImageClass result;
  if (counts.other || counts.total == 0 || counts.white == counts.total) return result;
  if (counts.black > 0 && counts.black + counts.white == counts.total) {
    result.kImage = true;
  } else if (counts.grey > 0 && counts.grey + counts.white == counts.total) {
    result.uvImage = true;
  }
  return result;
}

}  // namespace

ImageClass ClassifyImagePart(IPartImage* part, IWICImagingFactory* factory) {
  CComPtr<IPrintReadStream> stream;
  HRESULT hr = part->GetStream(&stream);
  if (FAILED(hr)) throw CXDException(hr);
  CComPtr<IStream> adapter;
  adapter.Attach(new PrintReadStreamAdapter(stream));
  CComPtr<IWICBitmapDecoder> decoder;
  CComPtr<IWICBitmapFrameDecode> frame;
  CComPtr<IWICBitmap> bitmap;
  UINT frames = 0;
  // Each step runs only if the one before succeeded, so hr keeps the first failure. A failure in
  // these four calls gives a colour image, while failures further down are thrown.
  hr = factory->CreateDecoderFromStream(adapter, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
  if (SUCCEEDED(hr)) hr = decoder->GetFrameCount(&frames);
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(hr)) hr = factory->CreateBitmapFromSource(frame, WICBitmapCacheOnDemand, &bitmap);
  if (FAILED(hr)) {
    // An image no decoder reads prints in colour.
    TRACE_WARNING(u"an image cannot be decoded (0x%08X): it counts as a colour image", static_cast<unsigned>(hr));
    return {};
  }
  if (frames > 1) TRACE_WARNING(u"an image has %u frames: the first is classified", frames);
  // The palette verdict comes before the scan, so an image with such a palette is K whatever its
  // pixels are, even if all of them are white.
  if (IsBlackWhitePalette(factory, bitmap)) return {true, false};

  WICPixelFormatGUID format{};
  hr = bitmap->GetPixelFormat(&format);
  if (FAILED(hr)) throw CXDException(hr);
  CComPtr<IWICFormatConverter> converter;
  hr = factory->CreateFormatConverter(&converter);
  if (FAILED(hr)) throw CXDException(hr);
  BOOL canConvert = FALSE;
  hr = converter->CanConvert(format, GUID_WICPixelFormat24bppRGB, &canConvert);
  if (FAILED(hr)) throw CXDException(hr);
  if (!canConvert) throw CXDException(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
  // The target format has three bytes per pixel and no alpha, the layout CountPixels reads.
  // Dithering is off, as it could mix in pixels of other colours and change the class.
  hr = converter->Initialize(bitmap, GUID_WICPixelFormat24bppRGB, WICBitmapDitherTypeNone, nullptr, 0.0,
                             WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) throw CXDException(hr);
  UINT width = 0, height = 0;
  hr = converter->GetSize(&width, &height);
  if (FAILED(hr)) throw CXDException(hr);
  // Widened before the multiplication, because a 32-bit product can wrap: 65536 x 65536 would
  // become 0 and pass the limit. The test also comes before the row buffer is allocated.
  if (static_cast<unsigned long long>(width) * height > static_cast<unsigned long long>(imaging::kMaxImagePixels)) {
    TRACE_WARNING(u"an image of %u x %u pixels is over the limit: it counts as a colour image", width, height);
    return {};
  }
  // One row at a time: the buffer never grows with the image's height.
  const UINT stride = static_cast<UINT>((24ull * width + 7) / 8);
  // The stride has no padding beyond whole bytes: a width of 5 gives (120 + 7) / 8 = 15 bytes, so
  // pixel x starts at 3 * x.
  std::vector<BYTE> row(stride);
  PixelCounts counts;
  for (UINT y = 0; y < height; ++y) {
    const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
    hr = converter->CopyPixels(&rect, stride, stride, row.data());
    if (FAILED(hr)) throw CXDException(hr);
    // One foreign pixel settles the class, so the remaining rows need not be converted.
    if (!CountPixels(row.data(), width, counts)) break;
  }
  return ClassOf(counts);
}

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
  // The variant only borrows the pointer. The adapter variable keeps the reference, so the variant
  // must not be cleared.
  source.punkVal = adapter;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = dom->load(source, &loaded);
  if (FAILED(hr)) return hr;
  // MSXML reports malformed markup with S_FALSE, which FAILED lets through, so the flag has to be
  // tested as well.
  if (loaded != VARIANT_TRUE) return E_FAIL;
  *document = dom.Detach();
  return S_OK;
}

// Seen from "/Documents/1/Pages/1.fpage", "../Resources/a.png" is joined to
// "/Documents/1/Pages/../Resources/a.png" and becomes "/Documents/1/Resources/a.png".
std::u16string ResolvePartName(const std::u16string& base, const std::u16string& reference) {
  std::u16string ref = reference;
  for (char16_t& c : ref)
    if (c == u'\\') c = u'/';
  std::u16string joined;
  if (!ref.empty() && ref[0] == u'/') {
    joined = ref;
  } else {
    // The base loses its file name but keeps the last slash. A base without a slash counts as
    // lying in the root.
    const std::size_t slash = base.rfind(u'/');
    joined = (slash == std::u16string::npos ? std::u16string(u"/") : base.substr(0, slash + 1)) + ref;
  }
  std::vector<std::u16string> segments;
  // Index 0 is taken to be the leading slash. Empty segments from doubled or trailing slashes are
  // dropped below.
  std::size_t start = 1;
  while (start <= joined.size()) {
    std::size_t end = joined.find(u'/', start);
    if (end == std::u16string::npos) end = joined.size();
    const std::u16string segment = joined.substr(start, end - start);
    if (segment == u"..") {
      // A ".." at the root has nothing to remove and is ignored, so "/../a.png" gives "/a.png".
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
  if (source.size() >= kStaticResource.size() &&
      std::u16string_view(source).substr(0, kStaticResource.size()) == kStaticResource) {
    // The closing brace is taken as given and dropped; the key is not trimmed.
    const std::u16string key = source.substr(kStaticResource.size(), source.size() - kStaticResource.size() - 1);
    const auto entry = imageBrushSources.find(key);
    if (entry == imageBrushSources.end()) return {};
    source = entry->second;
  }
  // ResolvePartName would turn an empty source into the name of the page's folder, so it is
  // stopped here.
  if (source.empty()) return {};
  return ResolvePartName(pageUri, source);
}

// Callers may pass colours too: "#ff000000" resolves to a name in the page's folder, which is not
// in the set unless an image part bears that name.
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
  // From the document node the first step is the root element and the second its direct children,
  // so resources nested deeper, such as those of a Canvas, are not read.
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
          // The base name has no prefix, so "x:Key" arrives here as "Key".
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
        // When a key occurs twice, the later brush wins. An empty ImageSource is stored and later
        // resolves to no image.
        if (hasSource && hasKey) imageBrushSources[key] = source;  // a brush without a source is skipped
      }
    }
  }
}

// COM must be initialized on the calling thread. Failures come out in two ways: as a returned
// HRESULT, or as a CXDException from reading the brushes or classifying an image, so callers have
// to handle both.
HRESULT PageResources::CollectPageResources(IFixedPage* page) {
  // Cleared before the null test, so that even a failed call leaves nothing of the previous page
  // behind.
  kImages.clear();
  uvImages.clear();
  imageBrushSources.clear();
  pageUri.clear();
  if (!page) return E_POINTER;
  CComBSTR uri;
  HRESULT hr = page->GetUri(&uri);
  if (FAILED(hr)) return hr;
  // Must be set before the part loop, which resolves the image names against it.
  if (uri) pageUri.assign(uri, uri.Length());
  CComPtr<IPrintReadStream> stream;
  hr = page->GetStream(&stream);
  if (FAILED(hr)) return hr;
  CComPtr<IXMLDOMDocument2> document;
  hr = LoadPageMarkup(stream, &document);
  if (FAILED(hr)) return hr;
  ReadImageBrushResources(document);

  CComPtr<IWICImagingFactory> factory;
  hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                        reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  CComPtr<IXpsPartIterator> parts;
  hr = page->GetXpsPartIterator(&parts);
  if (FAILED(hr)) return hr;
  if (!parts) return E_POINTER;
  parts->Reset();
  while (!parts->IsDone()) {
    CComBSTR partUri;
    CComPtr<IUnknown> part;
    hr = parts->Current(&partUri, &part);
    if (FAILED(hr)) return hr;
    CComPtr<IPartImage> image;
    hr = part ? part->QueryInterface(IID_PPV_ARGS(&image)) : E_NOINTERFACE;
    // E_NOINTERFACE marks a part that is no image, or a missing one, and skips it; another failure
    // is a real error.
    if (hr != E_NOINTERFACE) {
      if (FAILED(hr)) throw CXDException(hr);
      const ImageClass imageClass = ClassifyImagePart(image, factory);
      const std::u16string name = ResolvePartName(pageUri, partUri ? std::u16string(partUri, partUri.Length()) : u"");
      if (imageClass.kImage) kImages.insert(name);
      if (imageClass.uvImage) uvImages.insert(name);
    }
    // Stands outside the condition, so that skipped parts advance the iterator too; otherwise the
    // loop would not end.
    parts->Next();
  }
  return S_OK;
}
