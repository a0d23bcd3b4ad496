// Any bytes as an image part through the classifier: a class (never both), or a thrown HRESULT
// for a palette or conversion the imaging layer refuses; memory stays bounded by the row scan.
#include <cstdint>
#include <string>

#include "CXDException.h"
#include "FuzzInput.h"
#include "PageResources.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "xps/XpsParts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  FUZZ_CHECK(initialised);
  static IWICImagingFactory* factory = [] {
    IWICImagingFactory* f = nullptr;
    CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                     reinterpret_cast<void**>(&f));
    return f;
  }();
  FUZZ_CHECK(factory != nullptr);
  CComPtr<IUnknown> part;
  part.Attach(xps::CreatePart(xps::PartKind::Image, u"/Resources/image.png", "image/png",
                              xps::PartContent::FromBytes(std::string(reinterpret_cast<const char*>(data), size))));
  CComPtr<IPartImage> image;
  FUZZ_CHECK(SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&image))));
  try {
    const ImageClass result = ClassifyImagePart(image, factory);
    FUZZ_CHECK(!(result.kImage && result.uvImage));
  } catch (const CXDException& e) {
    FUZZ_CHECK(FAILED(e.Hr()));
  }
  return 0;
}
