// Area records of any floats (NaN and infinities included) and any page size texts through the
// topcoat filter's layer pages: every builder either refuses, or writes markup that loads again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "TopcoatLayerPages.h"
#include "com/ComBase.h"
#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "com/SafeArray.h"
#include "com/Stream.h"
#include "filters/common/MarkupWriter.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"
#include "xps/PrintStreams.h"
#include "xps/PropertyBag.h"
#include "xps/XpsPackage.h"
#include "xps/XpsParts.h"

namespace {

// Turns one input into a property bag of float arrays, a source page and a LayerContext, then runs
// BuildLayerPage on them for four layer kinds. The leading bytes are cut in a fixed order: flags,
// two lengths, the width and height texts, then floats from what is left. StoreFloats fills the
// bag, the consumer hands out empty parts on request, and Loads parses each finished page. Bag,
// source page and consumer are shared by the four builds, so a later kind sees whatever an earlier
// one left in them.
class Consumer final : public com::ComObject<IXpsDocumentConsumer> {
 public:
  STDMETHODIMP SendXpsUnknown(IUnknown*) override { return S_OK; }
  STDMETHODIMP SendXpsDocument(IXpsDocument*) override { return S_OK; }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence*) override { return S_OK; }
  STDMETHODIMP SendFixedDocument(IFixedDocument*) override { return S_OK; }
  STDMETHODIMP SendFixedPage(IFixedPage*) override { return S_OK; }
  STDMETHODIMP CloseSender() override { return S_OK; }
  STDMETHODIMP GetNewEmptyPart(const WCHAR* uri, REFIID riid, void** object, IPrintWriteStream** stream) override {
    // Any interface other than IID_IPartImage gets a page part, so a request for a different kind
    // of part ends in the result of the closing QueryInterface.
    const bool image = riid == IID_IPartImage;
    CComPtr<IUnknown> part;
    const HRESULT hr = xps::CreateEmptyPartWithStream(image ? xps::PartKind::Image : xps::PartKind::Page, uri,
                                                      image ? "image/png" : xps::kContentTypePage, &part, stream);
    if (FAILED(hr)) return hr;
    return part->QueryInterface(riid, object);
  }
};

void StoreFloats(IPrintPipelinePropertyBag* bag, const std::u16string& key, const std::vector<float>& values) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
  FUZZ_CHECK(array);
  void* elements = nullptr;
  FUZZ_CHECK(SUCCEEDED(SafeArrayAccessData(array, &elements)));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes; the bag then gets an array without elements.
  if (!values.empty()) std::memcpy(elements, values.data(), values.size() * sizeof(float));
  // The access lock has to go before VariantClear, because a locked array cannot be destroyed.
  SafeArrayUnaccessData(array);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_R4;
  v.parray = array;
  FUZZ_CHECK(SUCCEEDED(AddOrReplaceProperty(bag, key.c_str(), v)));
  VariantClear(&v);
}

bool Loads(const std::string& bytes) {
  CComPtr<IXMLDOMDocument2> dom;
  FUZZ_CHECK(SUCCEEDED(dom.CoCreateInstance(CLSID_DOMDocument60)));
  CComPtr<IStream> stream;
  FUZZ_CHECK(SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)));
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER zero{};
  // Write leaves the position at the end of the stream, so without this rewind the parser would
  // find no bytes.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  // The pointer is borrowed without AddRef, so this VARIANT must not be cleared: that would
  // release a reference the CComPtr still owns.
  source.punkVal = stream;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // A parse failure can come back as S_FALSE, which SUCCEEDED accepts, so the loaded flag is
  // tested as well.
  return SUCCEEDED(dom->load(source, &loaded)) && loaded == VARIANT_TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  FUZZ_CHECK(initialised);
  fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::uint8_t widthLength = input.Byte() % 24;
  const std::uint8_t heightLength = input.Byte() % 24;
  std::string_view rest = input.Rest();
  // Cuts up to n bytes off the front; a short input gives a shorter or empty piece instead of
  // failing.
  const auto take = [&](std::size_t n) {
    const std::string_view piece = rest.substr(0, std::min(n, rest.size()));
    rest.remove_prefix(piece.size());
    return std::string(piece);
  };
  const std::string width = take(widthLength), height = take(heightLength);
  // The division drops up to three trailing bytes: 10 bytes left give 2 floats. They are copied
  // rather than cast because the text may not be aligned for float.
  std::vector<float> floats(rest.size() / sizeof(float));
  if (!floats.empty()) std::memcpy(floats.data(), rest.data(), floats.size() * sizeof(float));

  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  StoreFloats(bag, (flags & 1) ? u"BlockingEscapes_00000001_00000000" : u"TopcoatEscapes_~TA%_00000001_00000000",
              floats);
  if (flags & 2) StoreFloats(bag, u"TopcoatEscapes_~TR%_00000001_00000000", floats);

  // The size texts go into the source page escaped, as any page carries them.
  const std::string page = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"" +
                           win32::Utf16ToUtf8(EscapeXmlText(win32::Utf8ToUtf16(width))) + "\" Height=\"" +
                           win32::Utf16ToUtf8(EscapeXmlText(win32::Utf8ToUtf16(height))) + "\"/>";
  CComPtr<IFixedPage> source;
  source.Attach(
      xps::CreateFixedPage(u"/Documents/1/Pages/1.K.0000.fpage", xps::PartContent::FromBytes(page), nullptr, {}));
  CComPtr<IXpsDocumentConsumer> consumer;
  consumer.Attach(new Consumer());
  LayerContext context;
  context.bag = bag;
  context.jobId = 1;
  context.features.duplexType = (flags >> 2) & 3;
  context.features.orientation = (flags >> 4) & 1;
  context.features.frontPrintAndTopcoat = (flags >> 5) & 1;
  context.features.backRetransferPrint = (flags >> 6) & 1;
  context.features.frontRetransferPrint = (flags >> 7) & 1;
  // Bit 3 is also the high bit of duplexType, so sidePi is set exactly when duplexType is 2 or 3.
  // With flags 0x2C, duplexType is 3, orientation 0, frontPrintAndTopcoat 1 and sidePi true.
  context.sidePi = flags & 8;
  for (LayerKind kind : {TopcoatLayer, EraseLayer, InhibitorLayer, PrimerLayer}) {
    CComPtr<IFixedPage> made;
    if (FAILED(BuildLayerPage(kind, context, source, consumer, 0, &made))) continue;
    CComPtr<IPrintReadStream> stream;
    FUZZ_CHECK(SUCCEEDED(made->GetStream(&stream)) && stream);
    std::string bytes;
    FUZZ_CHECK(SUCCEEDED(xps::ReadWholeStream(stream, bytes)));
    FUZZ_CHECK(Loads(bytes));
  }
  return 0;
}
