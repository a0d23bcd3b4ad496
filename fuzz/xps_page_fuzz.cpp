// One page over any bytes, chosen by the first byte:
// - the object-model page over any markup: accepted only when well-formed with the expected root,
//   it gives its dimensions and writes its markup back byte for byte;
// - the remote dictionary over the same bytes;
// - a pipeline page whose markup is the input, or whose one image resource is the input (its
//   content type chosen by the first byte too), made an object-model page as the renderer makes
//   it and drawn by the rasterization service at a low DPI, the bitmap no larger than the cap
//   below. Every failure is an HRESULT; a drawn bitmap has the size asked for.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "FuzzMachineRoot.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "filters/MSRenderer/FixedPageConversion.h"
#include "filters/MSRenderer/XpsRasterizationService.h"
#include "imaging/XpsRasterization.h"
#include "xps/PropertyBag.h"
#include "xps/XpsObjectModel.h"
#include "xps/XpsPackage.h"
#include "xps/XpsParts.h"

namespace {

CComPtr<IXpsOMObjectFactory> objects;
CComPtr<IOpcFactory> names;
CComPtr<IPrintPipelinePropertyBag> bag;

// The drawn page's DPI and the largest side of its bitmap: small enough for many runs a second.
constexpr float kDpi = 12.0f;
constexpr double kMaxSide = 256;

CComPtr<IStream> StreamOf(std::string_view bytes) {
  CComPtr<IStream> stream;
  FUZZ_CHECK(CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK);
  FUZZ_CHECK(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr) == S_OK);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

void Page(std::string_view markup, const char16_t* partName) {
  CComPtr<IOpcPartUri> name;
  FUZZ_CHECK(names->CreatePartUri(partName, &name) == S_OK);
  CComPtr<IXpsOMPartResources> resources;
  FUZZ_CHECK(objects->CreatePartResources(&resources) == S_OK);
  CComPtr<IXpsOMPage> page;
  if (objects->CreatePageFromStream(StreamOf(markup), name, resources, FALSE, &page) != S_OK) return;
  FUZZ_CHECK(page != nullptr);
  XPS_SIZE size{};
  page->GetPageDimensions(&size);
  CComPtr<IStream> out;
  FUZZ_CHECK(CreateStreamOnHGlobal(nullptr, TRUE, &out) == S_OK);
  FUZZ_CHECK(page->Write(out, FALSE) == S_OK);
  LARGE_INTEGER zero{};
  out->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string written;
  FUZZ_CHECK(xps::ReadWholeStream(out, written) == S_OK);
  FUZZ_CHECK(written == markup);
}

void Dictionary(std::string_view markup) {
  CComPtr<IOpcPartUri> name;
  FUZZ_CHECK(names->CreatePartUri(u"/Resources/r.dict", &name) == S_OK);
  CComPtr<IXpsOMPartResources> resources;
  FUZZ_CHECK(objects->CreatePartResources(&resources) == S_OK);
  CComPtr<IXpsOMRemoteDictionaryResource> dictionary;
  objects->CreateRemoteDictionaryResourceFromStream(StreamOf(markup), name, resources, &dictionary);
}

// The bitmap side of a page side in page units (1/96 inch) at kDpi, at least 1 and at most
// kMaxSide pixels.
UINT Pixels(FLOAT units) {
  const double pixels = static_cast<double>(units) * kDpi / 96.0;
  if (!std::isfinite(pixels) || pixels < 1) return 1;
  return static_cast<UINT>(std::ceil(std::min(pixels, kMaxSide)));
}

// The image types a page may name, and the page that fills itself with the image.
struct ImageType {
  const char* extension;
  const char* contentType;
};
constexpr ImageType kImageTypes[] = {
    {"png", "image/png"}, {"jpg", "image/jpeg"}, {"tif", "image/tiff"}, {"wdp", "image/vnd.ms-photo"}};

std::string ImagePageMarkup(const std::string& imageName) {
  return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"96\" Height=\"96\" xml:lang=\"en-US\">"
         "<Path Data=\"M 0,0 L 96,0 96,96 0,96 Z\"><Path.Fill><ImageBrush ImageSource=\"" +
         imageName +
         "\" Viewbox=\"0,0,96,96\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,96,96\" ViewportUnits=\"Absolute\"/>"
         "</Path.Fill></Path></FixedPage>";
}

void Rasterized(std::string_view bytes, std::uint8_t pick) {
  constexpr char16_t kPageName[] = u"/Documents/1/Pages/1.fpage";
  std::string markup(bytes);
  std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> related;
  if (pick & 8) {
    const ImageType& type = kImageTypes[(pick >> 4) % 4];
    const std::string name = std::string("/Documents/1/Resources/image.") + type.extension;
    CComPtr<IUnknown> part;
    part.Attach(xps::CreatePart(xps::PartKind::Image, std::u16string(name.begin(), name.end()), type.contentType,
                                xps::PartContent::FromBytes(std::string(bytes))));
    related.emplace_back(std::u16string(name.begin(), name.end()), part);
    markup = ImagePageMarkup(name);
  }
  CComPtr<IFixedPage> fixedPage;
  fixedPage.Attach(xps::CreateFixedPage(kPageName, xps::PartContent::FromBytes(markup), nullptr, std::move(related)));
  CComPtr<IXpsOMPage> page;
  try {
    page = CreatePageFromFixedPage(fixedPage, objects, names);
  } catch (HRESULT hr) {
    FUZZ_CHECK(FAILED(hr));
    return;
  }
  FUZZ_CHECK(page != nullptr);
  XPS_SIZE size{};
  if (FAILED(page->GetPageDimensions(&size))) return;
  const UINT width = Pixels(size.width), height = Pixels(size.height);
  XpsRasterizationService service;
  service.LoadRasterizationFactory(bag);
  const auto mode = pick & 0x40 ? XPSRAS_RENDERING_MODE_ALIASED : XPSRAS_RENDERING_MODE_ANTIALIASED;
  try {
    CComPtr<IWICBitmap> bitmap = service.RasterizePage(page, kDpi, kDpi, width, height, mode, mode);
    FUZZ_CHECK(bitmap != nullptr);
    UINT drawnWidth = 0, drawnHeight = 0;
    FUZZ_CHECK(SUCCEEDED(bitmap->GetSize(&drawnWidth, &drawnHeight)));
    FUZZ_CHECK(drawnWidth == width && drawnHeight == height);
  } catch (HRESULT hr) {
    FUZZ_CHECK(FAILED(hr));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseOwnMachineRoot("xps-page");
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  FUZZ_CHECK(CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&objects)) == S_OK);
  FUZZ_CHECK(CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&names)) == S_OK);
  // The bag offers both rasterization factories, as the pipeline host's does.
  imaging::RegisterXpsRasterizationClasses();
  bag.Attach(xps::CreatePropertyBag());
  for (auto [name, clsid] : {std::pair{u"MS_IXpsRasterizationFactory", CLSID_XpsRasterizationFactory},
                             std::pair{u"MS_IXpsRasterizationFactory2", CLSID_XpsRasterizationFactory2}}) {
    CComPtr<IUnknown> factory;
    FUZZ_CHECK(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&factory)) == S_OK);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UNKNOWN;
    value.punkVal = factory;
    FUZZ_CHECK(bag->AddProperty(name, &value) == S_OK);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t pick = input.Byte();
  if (pick & 4)
    Rasterized(input.Rest(), pick);
  else if (pick & 1)
    Dictionary(input.Rest());
  else
    Page(input.Rest(), pick & 2 ? u"/Documents/1/Pages/1.K.0000.fpage" : u"/Documents/1/Pages/1.fpage");
  return 0;
}
