/*
 * Splits each page of a print job into panel pages (Color, K, UV) and sends on those with
 * something to print. The job id is read with the XPS document, the print engine and ribbon layout
 * with the document sequence, and the document index is counted with each fixed document; the page
 * step uses all of them, so it must come last. Each page is copied in full to its panel pages, cut
 * down by the panel writers and then sent. pageCounter links a page to its stored record and
 * numbers its panel parts.
 */
#include "SeparatorFilter.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "CXDException.h"
#include "com/ComBSTR.h"
#include "com/OleAuto.h"
#include "filters/common/JobEscapeRecords.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "filters/common/PrintTicketFeatureHandlers.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/WideText.h"

namespace {

constexpr ULONG kCopyBufferBytes = 8192;
constexpr std::u16string_view kPageExtension = u".fpage";

// Writes the whole buffer, call after call, until it is written or a call fails or stalls.
HRESULT WriteAll(IPrintWriteStream* stream, const BYTE* bytes, ULONG count) {
  while (count > 0) {
    ULONG written = 0;
    const HRESULT hr = stream->WriteBytes(bytes, count, &written);
    if (FAILED(hr)) return hr;
    // A successful call that wrote nothing would repeat for ever, and a count above the request
    // would wrap the unsigned remainder.
    if (written == 0 || written > count) return E_FAIL;
    bytes += written;
    count -= written;
  }
  return S_OK;
}

}  // namespace

// Tells whether the flag stored for this job and document equals 1. A missing record means false;
// other failures, a null bag among them, are thrown as CXDException, so they cannot pass for a
// flag that is off.
bool ReadPrintBlackImagePixels(IPrintPipelinePropertyBag* bag, LONG jobId, LONG documentIndex) {
  const std::u16string key = PagePrintFlagsRecord::MakeKey(kPrintBlackImagePixelsFlag, jobId, documentIndex);
  VARIANT v;
  VariantInit(&v);
  HRESULT hr = bag ? bag->GetProperty(key.c_str(), &v) : E_POINTER;
  if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) return false;
  // Converts in place, so a flag stored as another type, such as the text "1", is understood too.
  if (SUCCEEDED(hr)) hr = VariantChangeType(&v, &v, 0, VT_I4);
  const LONG value = SUCCEEDED(hr) ? v.lVal : 0;
  // The number is copied out beforehand, because clearing empties v. This also runs after a failed
  // conversion, to free what the bag handed over.
  VariantClear(&v);
  if (FAILED(hr)) {
    TRACE_ERROR(u"%ls cannot be read: 0x%08X", key.c_str(), static_cast<unsigned>(hr));
    throw CXDException(hr);
  }
  return value == 1;
}

HRESULT SeparatorFilter::ProcessFixedDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  // Counted before the document is passed on, so that its pages look up their flag under the new
  // index.
  ++documentIndex;
  return XpsDocumentFilter::ProcessFixedDocument(document);
}

// Keeps the job id, which later forms part of the keys for the page records and the black-image
// flag. Without a property bag the result is E_PENDING and the document is not sent on.
HRESULT SeparatorFilter::ProcessXpsDocument(IXpsDocument* document) {
  if (!document) return E_POINTER;
  // A job id stored as text ("1234") is taken as the number it spells.
  const HRESULT hr = propertyBag ? ReadBagInt32(propertyBag, u"PrintJobId", jobId, BagText::Parsed) : E_PENDING;
  if (FAILED(hr)) {
    TRACE_ERROR(u"PrintJobId cannot be read: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  return Consumer()->SendXpsDocument(document);
}

HRESULT SeparatorFilter::ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  // The job ticket has to be set first, since the request for the job scope below is answered from
  // it.
  HRESULT hr = ticketManager.SetJobTicket(sequence);
  if (FAILED(hr)) return hr;
  IXMLDOMDocument2* jobTicket = nullptr;
  hr = ticketManager.GetTicket(kPTJobScope, &jobTicket);
  if (FAILED(hr)) return hr;
  // The job's printer options as the first filter stored them (the printer is asked only for
  // what no record holds).
  PrinterSupplyAndOptions options(propertyBag);
  const LONG engine = options.GetPrintEngine();
  const LONG ribbon = static_cast<LONG>(options.GetRibbonTypeCode());
  LONG option = 0;
  hr = SplitRibbonPanelsPrintTicketHandler(jobTicket).Read(engine, &option);
  if (FAILED(hr)) {
    TRACE_ERROR(u"the job ticket has no split-panel option for print engine %d: 0x%08X", static_cast<int>(engine),
                static_cast<unsigned>(hr));
    return hr;
  }
  // The fields change only once the ticket option has been read, so a failure above leaves the
  // former engine, option and layout in place.
  splitRibbonOption = option;
  printEngine = engine;
  BuildRibbonPanelInfo(&panelLayout, ribbon, splitRibbonOption);
  return Consumer()->SendFixedDocumentSequence(sequence);
}

HRESULT SeparatorFilter::ProcessFixedPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  if (!writer) return E_PENDING;
  CComBSTR uri;
  HRESULT hr = page->GetUri(&uri);
  if (SUCCEEDED(hr)) hr = ticketManager.SetPageTicket(page);
  if (FAILED(hr)) {
    TRACE_ERROR(u"the page cannot be read: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  const std::u16string pageUri = uri ? std::u16string(uri, uri.Length()) : std::u16string();
  // The page's index in the job's page count; page preparation numbers the job's pages in the
  // same order, so the counter of pages done finds this page's record whatever the page's name.
  const LONG index = static_cast<LONG>(pageCounter);
  PipelinePropertyBagKeys keys(propertyBag);
  // A value of 0 or 1 means the front side and 2 or more the back. Through the cast a negative
  // value becomes very large and counts as the back side too.
  backSide = static_cast<ULONG>(keys.GetPageValue(jobId, index)) > 1;
  BuildPanelMap();

  PageResources resources;
  const HRESULT collected = resources.CollectPageResources(page);
  // Incomplete resources do not stop the page: the result is kept apart from hr, and the writers
  // work with what was collected.
  if (FAILED(collected))
    TRACE_WARNING(u"the resources of %ls are incomplete: 0x%08X", pageUri.c_str(), static_cast<unsigned>(collected));

  PanelPageMap panelPages;
  // The order matters: the panel pages must exist before anything is copied into them, and the
  // markup must be copied before the writers rewrite it. After a failed step the remaining ones
  // are skipped.
  hr = CreatePanelPages(page, panelPages);
  if (SUCCEEDED(hr)) hr = CopyPageParts(page, panelPages);
  if (SUCCEEDED(hr)) hr = CopyPagePrintTicket(page, panelPages);
  if (SUCCEEDED(hr)) hr = CopyPageMarkup(page, panelPages);
  if (SUCCEEDED(hr)) hr = WritePanelContents(panelPages, resources);
  if (SUCCEEDED(hr)) hr = SendPanelPages(panelPages);
  if (FAILED(hr)) {
    TRACE_ERROR(u"the page %s failed: 0x%08X", pageUri.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  // Raised only when the page is finished, because the same value must serve the record lookup and
  // the names of all its panel parts.
  ++pageCounter;
  return S_OK;
}

// Takes the number at the start of the last name segment and makes it zero-based:
// "/Documents/1/Pages/3.fpage" gives "3.fpage", atol stops at the dot, and the result is 2. A name
// without a slash, or with only a leading one, gives 0; a segment without a number gives -1.
LONG SeparatorFilter::PageIndexFromUri(const std::u16string& uri) {
  const std::size_t slash = uri.rfind(u'/');
  if (slash == std::u16string::npos || slash == 0) return 0;
  const std::string segment = win32::Utf16ToUtf8(uri.substr(slash + 1));
  const long value = std::atol(segment.c_str());
  if (value == 0) {
    TRACE_ERROR(u"the page name %s carries no page number", uri.c_str());
    return -1;
  }
  return static_cast<LONG>(value - 1);
}

// Rebuilt for each page, since front and back may print different panels. Color is always entered,
// and SendPanelPages relies on that for its last choice. Only the keys matter; the values stay
// empty.
void SeparatorFilter::BuildPanelMap() {
  panelNames.clear();
  panelNames[u"Color"] = u"";
  const PanelTraits& side = CurrentSide();
  if (side.HasBlack) panelNames[u"K"] = u"";
  if (side.HasSpecial) panelNames[u"UV"] = u"";
}

// With page "/Documents/1/Pages/1.fpage", panel K and counter 0 the name is
// "/Documents/1/Pages/1.K.0000.fpage". The counter keeps the names apart even if two input pages
// share a name. An ending other than ".fpage", compared with case, stays in the base.
std::u16string SeparatorFilter::MakePanelPartName(const std::u16string& uri, const std::u16string& panel) {
  std::u16string base = uri;
  if (base.size() >= kPageExtension.size() &&
      std::u16string_view(base).substr(base.size() - kPageExtension.size()) == kPageExtension)
    base.resize(base.size() - kPageExtension.size());
  return win32::FormatWide(u"%ls.%ls.%04d.fpage", base.c_str(), panel.c_str(), static_cast<int>(pageCounter));
}

HRESULT SeparatorFilter::CreatePanelPages(IFixedPage* page, PanelPageMap& panelPages) {
  CComBSTR uri;
  HRESULT hr = page->GetUri(&uri);
  if (FAILED(hr)) return hr;
  const std::u16string pageUri = uri ? std::u16string(uri, uri.Length()) : std::u16string();
  CComPtr<IXpsDocumentConsumer> consumer = Consumer();
  for (const auto& [panel, unused] : panelNames) {
    const std::u16string name = MakePanelPartName(pageUri, panel);
    void* object = nullptr;
    CComPtr<IPrintWriteStream> stream;
    hr = consumer->GetNewEmptyPart(name.c_str(), IID_IFixedPage, &object, &stream);
    CComPtr<IFixedPage> panelPage;
    // Attached before hr is checked, so an object handed out along with a failure is released too.
    panelPage.Attach(static_cast<IFixedPage*>(object));
    if (FAILED(hr)) {
      TRACE_ERROR(u"the panel page %s cannot be made: 0x%08X", name.c_str(), static_cast<unsigned>(hr));
      return hr;
    }
    if (!panelPage) return E_POINTER;
    // Nothing is written through this stream; CopyPageMarkup opens its own with GetWriteStream.
    if (stream) stream->Close();
    panelPages[panel] = PanelPage{panelPage, false};
  }
  return S_OK;
}

HRESULT SeparatorFilter::CopyPageParts(IFixedPage* page, PanelPageMap& panelPages) {
  for (auto& [panel, panelPage] : panelPages) {
    // Each panel page needs a full pass over the input page's parts, so the iterator is fetched
    // anew and reset for each.
    CComPtr<IXpsPartIterator> parts;
    HRESULT hr = page->GetXpsPartIterator(&parts);
    if (FAILED(hr)) return hr;
    if (!parts) return E_POINTER;
    parts->Reset();
    while (!parts->IsDone()) {
      CComBSTR partUri;
      CComPtr<IUnknown> part;
      hr = parts->Current(&partUri, &part);
      if (SUCCEEDED(hr)) hr = panelPage.page->SetPagePart(part);
      if (FAILED(hr)) return hr;
      parts->Next();
    }
  }
  return S_OK;
}

// A page without a ticket is accepted and its panel pages go without one, but a ticket that exists
// and cannot be set fails the page.
HRESULT SeparatorFilter::CopyPagePrintTicket(IFixedPage* page, PanelPageMap& panelPages) {
  CComPtr<IPartPrintTicket> ticket;
  if (FAILED(page->GetPrintTicket(&ticket)) || !ticket) {
    TRACE_WARNING(u"the page has no print ticket: its panel pages get none");
    return S_OK;
  }
  for (auto& [panel, panelPage] : panelPages) {
    const HRESULT hr = panelPage.page->SetPrintTicket(ticket);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Reads the input markup once and writes each block to all panel pages, after every output stream
// has been opened.
HRESULT SeparatorFilter::CopyPageMarkup(IFixedPage* page, PanelPageMap& panelPages) {
  CComPtr<IPrintReadStream> input;
  HRESULT hr = page->GetStream(&input);
  if (FAILED(hr)) return hr;
  if (!input) return E_POINTER;
  std::vector<CComPtr<IPrintWriteStream>> outputs;
  for (auto& [panel, panelPage] : panelPages) {
    CComPtr<IPrintWriteStream> output;
    hr = panelPage.page->GetWriteStream(&output);
    if (FAILED(hr)) return hr;
    if (!output) return E_POINTER;
    outputs.push_back(output);
  }
  std::vector<BYTE> buffer(kCopyBufferBytes);
  for (;;) {
    ULONG read = 0;
    BOOL end = FALSE;
    hr = input->ReadBytes(buffer.data(), kCopyBufferBytes, &read, &end);
    if (FAILED(hr)) return hr;
    if (read > kCopyBufferBytes) return E_FAIL;
    if (read > 0) {
      for (auto& output : outputs) {
        hr = WriteAll(output, buffer.data(), read);
        if (FAILED(hr)) return hr;
      }
    }
    // Tested after the write, since the last block may arrive together with the end flag.
    if (end) break;
    if (read == 0) return E_FAIL;  // a stream that neither gives bytes nor ends would never finish
  }
  // The copies are complete only from here on; the panel writers parse them in the next step.
  for (auto& output : outputs) output->Close();
  return S_OK;
}

HRESULT SeparatorFilter::WritePanelContents(PanelPageMap& panelPages, const PageResources& resources) {
  const LONG engine = printEngine;
  if (auto k = panelPages.find(u"K"); k != panelPages.end()) {
    // Mark() can only set this flag, so it is cleared before the writer runs. The Color and UV
    // pages are handled the same way.
    k->second.hasContent = false;
    const HRESULT hr = KPanelWriter(k->second, resources, panelLayout, backSide).WritePanelMarkup();
    if (FAILED(hr)) return hr;
    if (engine == 1) k->second.hasContent = true;  // a retransfer side always prints its K panel
  }
  // An index still below zero is looked up as document 0. An unreadable flag leaves this method as
  // an exception, not as an HRESULT.
  const bool printBlackImagePixels =
      ReadPrintBlackImagePixels(propertyBag, jobId, documentIndex < 0 ? 0 : documentIndex);
  if (auto color = panelPages.find(u"Color"); color != panelPages.end()) {
    color->second.hasContent = false;
    const HRESULT hr = ColorPanelWriter(color->second, resources, panelLayout, backSide, engine, printBlackImagePixels)
                           .WritePanelMarkup();
    if (FAILED(hr)) return hr;
  }
  if (auto uv = panelPages.find(u"UV"); uv != panelPages.end()) {
    uv->second.hasContent = false;
    return UvPanelWriter(uv->second, resources).WritePanelMarkup();
  }
  return S_OK;
}

HRESULT SeparatorFilter::SendPanelPages(PanelPageMap& panelPages) {
  CComPtr<IXpsDocumentConsumer> consumer = Consumer();
  bool sent = false;
  for (auto& [panel, panelPage] : panelPages) {
    // An unmarked page is passed over here, though it may still be chosen below if no page was
    // sent.
    if (!panelPage.hasContent) continue;
    const HRESULT hr = consumer->SendFixedPage(panelPage.page);
    if (FAILED(hr)) return hr;
    sent = true;
  }
  if (sent) return S_OK;
  // Nothing printable: the side still gets one page, the colour page where the side prints
  // colour, else its black page; a side with neither gets the colour page, which always exists.
  auto chosen = panelPages.end();
  // For a side without a K page the search gives end(), which lets the next line fall back to
  // Color.
  if (!CurrentSide().HasColor) chosen = panelPages.find(u"K");
  if (chosen == panelPages.end()) chosen = panelPages.find(u"Color");
  if (chosen == panelPages.end()) return E_FAIL;
  return consumer->SendFixedPage(chosen->second.page);
}
