// Any page bytes through the SAX reader and the blocking filter's content handler, with the page's
// side, orientation and areas chosen by the first byte: the parse answers with an HRESULT, and
// markup it writes loads again, in the namespace of the input page's element.
#include <cstdint>
#include <string>

#include "BlockingSaxHandler.h"
#include "FuzzInput.h"
#include "TopcoatMasks.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/Stream.h"
#include "xml/msxml6.h"
#include "xps/PrintStreams.h"

namespace {

CComPtr<IStream> StreamOf(const std::string& bytes) {
  CComPtr<IStream> stream;
  FUZZ_CHECK(SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)));
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// The namespace of the document element; false when the text does not load.
bool RootNamespace(const std::string& bytes, std::u16string& ns) {
  CComPtr<IXMLDOMDocument2> dom;
  FUZZ_CHECK(SUCCEEDED(dom.CoCreateInstance(CLSID_DOMDocument60)));
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  CComPtr<IStream> stream = StreamOf(bytes);
  source.punkVal = stream;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (FAILED(dom->load(source, &loaded)) || loaded != VARIANT_TRUE) return false;
  CComPtr<IXMLDOMElement> root;
  if (FAILED(dom->get_documentElement(&root)) || !root) return false;
  CComBSTR uri;
  root->get_namespaceURI(&uri);
  ns = uri ? std::u16string(uri.m_str, uri.Length()) : std::u16string();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  FUZZ_CHECK(initialised);
  fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::string markup(input.Rest());

  std::string written;
  bool closed = false;
  CComPtr<IPrintWriteStream> stream;
  FUZZ_CHECK(SUCCEEDED(xps::CreateCollectingWriteStream(
      [&](std::string&& bytes) {
        written = std::move(bytes);
        closed = true;
      },
      &stream)));
  std::u16string paths = (flags & 1) ? u"<Path Data=\"M 0,0 L 1,0 1,1 z\" Fill=\"#FFFFFFFF\"/>\n" : u"";
  std::u16string mask = (flags & 2) ? TopcoatMask(1, (flags >> 4) & 3) : std::u16string();
  std::optional<FixedPageSize> pageSize;
  if (flags & 4) pageSize = FixedPageSize{u"336.000000", u"215.039993"};
  CComPtr<ISAXContentHandler> handler;
  handler.Attach(new BlockingSaxHandler(paths, mask, stream, flags & 8, pageSize, (flags >> 6) & 3));
  CComPtr<ISAXXMLReader> reader;
  FUZZ_CHECK(SUCCEEDED(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                                        reinterpret_cast<void**>(&reader))));
  FUZZ_CHECK(SUCCEEDED(reader->putContentHandler(handler)));
  CComPtr<IStream> source = StreamOf(markup);
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_UNKNOWN;
  in.punkVal = source;
  if (FAILED(reader->parse(in))) return 0;
  stream->Close();
  FUZZ_CHECK(closed);
  std::u16string inputNamespace, outputNamespace;
  if (!RootNamespace(markup, inputNamespace)) return 0;  // the reader took what the DOM refuses
  FUZZ_CHECK(RootNamespace(written, outputNamespace));
  FUZZ_CHECK(inputNamespace == outputNamespace);
  return 0;
}
