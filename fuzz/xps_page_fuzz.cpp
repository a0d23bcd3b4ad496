// The object-model page over any markup, and the remote dictionary over the same bytes: the
// markup is accepted only when well-formed with the expected root, a page gives its dimensions,
// and it writes its markup back byte for byte. The first byte picks which of the two reads the
// rest, and, for a page, the part name it gets.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "xps/XpsObjectModel.h"

namespace {

CComPtr<IXpsOMObjectFactory> objects;
CComPtr<IOpcFactory> names;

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  FUZZ_CHECK(CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&objects)) == S_OK);
  FUZZ_CHECK(CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&names)) == S_OK);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t pick = input.Byte();
  if (pick & 1)
    Dictionary(input.Rest());
  else
    Page(input.Rest(), pick & 2 ? u"/Documents/1/Pages/1.K.0000.fpage" : u"/Documents/1/Pages/1.fpage");
  return 0;
}
