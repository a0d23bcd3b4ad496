// Any page bytes through the three panel writers with fixed resources and every side: a writer
// answers with an HRESULT, and markup it writes loads again.
#include <cstdint>
#include <string>

#include "CXDException.h"
#include "FuzzInput.h"
#include "PanelPageWriter.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "xps/XpsParts.h"

namespace {

// Runs the K, colour and UV panel writers in turn over the same markup, with the first byte
// choosing the ribbon layout and the colour writer's options. Each writer works on a page of its
// own, and its result is read back from that same page. A returned failure and a thrown
// CXDException both end in hr, and either one skips the reload.
std::string ReadAll(IFixedPage* page) {
  CComPtr<IPrintReadStream> stream;
  if (FAILED(page->GetStream(&stream)) || !stream) return {};
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ULONG read = 0;
    BOOL end = FALSE;
    if (FAILED(stream->ReadBytes(buffer, sizeof buffer, &read, &end))) break;
    bytes.append(buffer, read);
    if (end || read == 0) break;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  FUZZ_CHECK(initialised);
  fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::string markup(input.Rest());

  PageResources resources;
  resources.pageUri = u"/Documents/1/Pages/1.fpage";
  resources.kImages = {u"/Documents/1/Resources/k.png"};
  resources.uvImages = {u"/Documents/1/Resources/uv.png"};
  resources.imageBrushSources = {{u"K", u"../Resources/k.png"}, {u"UV", u"../Resources/uv.png"}};
  RibbonPanelInfo layout;
  layout.front.HasColor = flags & 1;
  layout.front.HasBlack = flags & 2;
  layout.front.HasSpecial = flags & 4;
  // Both sides get the same panels, so three bits describe the whole ribbon: flags 5 means colour
  // and special without black, front and back.
  layout.back = layout.front;

  for (int panel = 0; panel < 3; ++panel) {
    CComPtr<IFixedPage> page;
    // The page is built anew for each panel, so a writer starts from the input markup and not from
    // the previous writer's output.
    page.Attach(xps::CreateFixedPage(resources.pageUri, xps::PartContent::FromBytes(markup), nullptr, {}));
    PanelPage panelPage{page, false};
    HRESULT hr;
    try {
      if (panel == 0)
        hr = KPanelWriter(panelPage, resources, layout, false).WritePanelMarkup();
      else if (panel == 1)
        hr = ColorPanelWriter(panelPage, resources, layout, false, (flags >> 3) & 1, flags & 16).WritePanelMarkup();
      else
        hr = UvPanelWriter(panelPage, resources).WritePanelMarkup();
    } catch (const CXDException& e) {
      hr = e.Hr();
      // An exception must carry a failure code; a success code here would send an unfinished page
      // on to the reload.
      FUZZ_CHECK(FAILED(hr));
    }
    if (FAILED(hr)) continue;
    CComPtr<IPrintReadStream> written;
    FUZZ_CHECK(SUCCEEDED(page->GetStream(&written)) && written);
    CComPtr<IXMLDOMDocument2> again;
    FUZZ_CHECK(SUCCEEDED(LoadPageMarkup(written, &again)));
  }
  return 0;
}
