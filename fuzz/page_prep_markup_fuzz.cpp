// Any page bytes through the real SAX reader and the escape handler into a memory stream: the
// parse succeeds or fails with an HRESULT, and output of a page that parsed reloads as XML.
#include <cstdint>
#include <string>

#include "EscapeSaxHandler.h"
#include "FuzzInput.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/Variant.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"
#include "xps/PrintStreams.h"
#include "xps/PropertyBag.h"

// Feeds the page text to a SAX reader whose content handler writes to a collecting stream, then
// parses the collected bytes with a DOM. The first byte only sets handler options; the rest is the
// page. Order matters at the end: the handler is detached and the output closed before the
// collected text is examined.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  FUZZ_CHECK(initialised);
  fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::string page(input.Rest());

  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  // The callback captures this string by reference, so it is declared before the stream and
  // outlives it.
  std::string written;
  CComPtr<IPrintWriteStream> output;
  FUZZ_CHECK(
      SUCCEEDED(xps::CreateCollectingWriteStream([&](std::string&& bytes) { written = std::move(bytes); }, &output)));
  MagStripeFontResources fonts;
  fonts.PageUri = u"/Documents/1/Pages/1.fpage";
  fonts.FontTrackMap[u"/Documents/1/Resources/Fonts/t2.ttf"] = 1;
  CComPtr<EscapeSaxHandler> handler;
  handler.Attach(new EscapeSaxHandler(output, bag, 1, 0, 0, fonts, flags & 3, (flags & 4) != 0));

  CComPtr<ISAXXMLReader> reader;
  FUZZ_CHECK(SUCCEEDED(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader,
                                        reinterpret_cast<void**>(&reader))));
  reader->putContentHandler(handler);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  // SysAllocString stops at the first null character, so page text behind an embedded zero is not
  // parsed.
  source.bstrVal = SysAllocString(win32::Utf8ToUtf16(page).c_str());
  const HRESULT hr = reader->parse(source);
  VariantClear(&source);
  reader->putContentHandler(nullptr);
  output->Close();
  if (FAILED(hr)) return 0;

  // The CComPtr keeps the handler alive after it is detached, so its element count can still be
  // read; a successful parse must have closed each element.
  FUZZ_CHECK(handler->OpenElements() == 0);
  if (written.empty()) return 0;
  CComPtr<IXMLDOMDocument2> dom;
  FUZZ_CHECK(SUCCEEDED(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                        reinterpret_cast<void**>(&dom))));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  dom->loadXML(CComBSTR(win32::Utf8ToUtf16(written).c_str()), &loaded);
  FUZZ_CHECK(loaded == VARIANT_TRUE);
  return 0;
}
