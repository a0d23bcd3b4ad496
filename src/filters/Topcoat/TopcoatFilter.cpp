/*
 * Reads the job, document and page tickets as the parts stream by, settles which extra layer pages
 * a card side needs, and sends them ahead of the page that started the side. Values flow
 * downwards: the job id and printer options come first, then the encode-only choice, then the
 * page's surface features, and together they form the input to DecideLayerPages. The results are
 * kept in members, so the parts must arrive in package order. Failing to take a ticket ends the
 * job, while a setting that cannot be read from it falls back to a default.
 */
#include "TopcoatFilter.h"

#include "CXDException.h"
#include "PageGeometry.h"
#include "com/ComBSTR.h"
#include "filters/common/AreaEscapeRecords.h"
#include "filters/common/JobEscapeRecords.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "trace/Trace.h"

// Without a property bag the call ends with E_PENDING, because the job id is the key under which
// page values, areas and lamination records are looked up later.
HRESULT TopcoatFilter::ProcessXpsDocument(IXpsDocument* document) {
  // A job id stored as text ("1234") is taken as the number it spells.
  const HRESULT hr = propertyBag ? ReadBagUInt32(propertyBag, u"PrintJobId", jobId, BagText::Parsed) : E_PENDING;
  if (FAILED(hr)) {
    TRACE_ERROR(u"PrintJobId cannot be read: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  // Makes the first page of a new job start a side even if it has the key the last job ended on.
  previousPageKey = -1;
  return Consumer()->SendXpsDocument(document);
}

HRESULT TopcoatFilter::ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  HRESULT hr = ticketManager.SetJobTicket(sequence);
  IXMLDOMDocument2* jobTicket = nullptr;
  if (SUCCEEDED(hr)) hr = ticketManager.GetTicket(kPTJobScope, &jobTicket);
  if (FAILED(hr)) {
    TRACE_ERROR(u"the job ticket cannot be taken: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  PrinterSupplyAndOptions options(propertyBag);
  // Has to come before the split option is read, because that handler needs the print engine.
  jobOptions = options.GatherPrinterSupplyAndOptions();

  LONG option = 0;
  if (FAILED(SplitRibbonPanelsPrintTicketHandler(jobTicket).Read(jobOptions.printEngine, &option))) option = 0;
  splitRibbonOption = option;
  if (FAILED(LaminationPrintTicketHandler(jobTicket).Read(&jobLamination))) jobLamination = LaminationSettings{};
  TRACE_INFO(u"job %u: split option %d, lamination %s", static_cast<unsigned>(jobId),
             static_cast<int>(splitRibbonOption), LaminationSettingsText(jobLamination).c_str());
  return Consumer()->SendFixedDocumentSequence(sequence);
}

HRESULT TopcoatFilter::ProcessFixedDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  HRESULT hr = ticketManager.SetDocumentTicket(document);
  IXMLDOMDocument2* documentTicket = nullptr;
  if (SUCCEEDED(hr)) hr = ticketManager.GetTicket(kPTDocumentScope, &documentTicket);
  if (FAILED(hr)) {
    TRACE_ERROR(u"the document ticket cannot be taken: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  // An unreadable choice becomes index 0, under which no side is left out as encode-only.
  if (FAILED(EncodeOnlyPrintTicketHandler(documentTicket).Read(&encodeOnly))) encodeOnly._index = 0;
  return Consumer()->SendFixedDocument(document);
}

HRESULT TopcoatFilter::ProcessFixedPage(IFixedPage* page) { return TopcoatPageStep(page); }

HRESULT TopcoatFilter::TopcoatPageStep(IFixedPage* page) {
  if (!page) return E_POINTER;
  CComBSTR uri;
  HRESULT hr = page->GetUri(&uri);
  if (FAILED(hr)) {
    TRACE_ERROR(u"the page's name cannot be read: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  const std::u16string_view name = uri ? std::u16string_view(uri, uri.Length()) : std::u16string_view();
  const LONG key = PageKeyFromUri(name);
  // Later pages of a side go straight on and their tickets are not read. The key is not reset
  // between documents, so page keys have to run on through the job, such as 0 and 1 in one
  // document and 2 in the next.
  if (key == previousPageKey) return Consumer()->SendFixedPage(page);
  // EmitLayerPage takes the page key from this member, so it is set before a layer is built.
  previousPageKey = key;

  hr = ticketManager.SetPageTicket(page);
  IXMLDOMDocument2* pageTicket = nullptr;
  if (SUCCEEDED(hr)) hr = ticketManager.GetTicket(kPTPageScope, &pageTicket);
  if (FAILED(hr)) {
    TRACE_ERROR(u"the ticket of %s cannot be taken: 0x%08X", uri.m_str, static_cast<unsigned>(hr));
    return hr;
  }
  ReadCardSurfaceFeatures(key, pageTicket);
  const LONG job = static_cast<LONG>(jobId);
  bool dtcPageSize = false;
  ImageOriginProperty(propertyBag).ReadPageSizeDtc(job, &dtcPageSize);
  LayerDecisionInput input;
  input.jobOptions = jobOptions;
  input.splitRibbonOption = splitRibbonOption;
  input.encodeOnly = encodeOnly;
  input.features = features;
  input.blockingAreas = BlockingEscapesRecord(propertyBag).Exists(job, key);
  const LONG card = PipelinePropertyBagKeys(propertyBag).CountPages(job, key);
  input.lamination = jobLamination;
  // Starts from the ticket's lamination; the card's own record is tried first, and card 0's serves
  // a card without one.
  if (!ReadLaminatorPageValues(propertyBag, job, card, &input.lamination))
    ReadLaminatorPageValues(propertyBag, job, 0, &input.lamination);
  if (jobOptions.laminatorStation1 && !jobOptions.laminatorStation2) input.lamination._station2Option = 0;

  const LayerDecision decision = DecideLayerPages(input);
  // The panel flags stay as the last decision that read the ribbon left them; the primer page
  // depends on them.
  if (decision.panelsRead) {
    sidePi = decision.sidePi;
    sideKi = decision.sideKi;
  }
  TRACE_INFO(u"%s: key %d, card %d, %u layer pages", uri.m_str, static_cast<int>(key), static_cast<int>(card),
             static_cast<unsigned>(decision.kinds.size()));
  for (LayerKind kind : decision.kinds) {
    // A failed layer ends the call before the side's panel page is sent.
    hr = EmitLayerPage(kind, page, dtcPageSize);
    if (FAILED(hr)) return hr;
  }
  return Consumer()->SendFixedPage(page);
}

void TopcoatFilter::ReadCardSurfaceFeatures(LONG key, IXMLDOMDocument2* pageTicket) {
  LONG orientation = 0;
  if (FAILED(PageOrientationPTHandler(pageTicket).Read(&orientation))) orientation = 0;
  features.orientation = orientation;
  features.duplexType = PipelinePropertyBagKeys(propertyBag).GetPageValue(static_cast<LONG>(jobId), key);
  ReadCardSurfaceFeatureOptions(pageTicket, &features);
}

HRESULT TopcoatFilter::EmitLayerPage(LayerKind kind, IFixedPage* source, bool dtcPageSize) {
  LayerContext context;
  context.bag = propertyBag;
  context.jobId = static_cast<LONG>(jobId);
  context.features = features;
  context.sidePi = sidePi;
  context.sideKi = sideKi;
  context.dtcPageSize = dtcPageSize;
  CComPtr<IFixedPage> layerPage;
  HRESULT hr = BuildLayerPage(kind, context, source, Consumer(), previousPageKey, &layerPage);
  if (SUCCEEDED(hr)) hr = Consumer()->SendFixedPage(layerPage);
  if (FAILED(hr)) TRACE_ERROR(u"the %s page cannot be written: 0x%08X", LayerWord(kind), static_cast<unsigned>(hr));
  return hr;
}
