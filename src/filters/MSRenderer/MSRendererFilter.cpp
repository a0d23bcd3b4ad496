// The renderer filter's COM face and its job loop.
#include "filters/MSRenderer/MSRendererFilter.h"

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

#include "com/ComBSTR.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "filters/MSRenderer/RendererSettings.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

namespace {

// Shared by filters, factories and factory locks. It is atomic because COM objects may be made and
// released on different threads.
std::atomic<LONG> moduleObjects{0};

[[noreturn]] void Fail(HRESULT hr, const char* what) {
  TRACE_ERROR("%s (0x%08X)", what, static_cast<unsigned>(hr));
  throw static_cast<HRESULT>(hr);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Fail(hr, what);
}

// Works on its own copy and folds only A to Z; other letters stay as they are.
std::u16string LowerCase(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// Expects a name already in lower case: "NUL" would not match.
bool IsNullDeviceName(const std::u16string& lowerName) { return lowerName == u"nul" || lowerName == u"nul:"; }

// The HRESULT a job-ending exception gives the pipeline.
HRESULT HresultOfJobFailure() {
  // Must be called inside a catch block, where the bare throw raises the current exception again.
  // The handlers for bad_alloc and runtime_error have to precede the one for std::exception, their
  // base.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    TRACE_ERROR("the job ends: out of memory");
    return E_OUTOFMEMORY;
  } catch (const QZV::hr_error& e) {
    // An hr_error that carries S_OK ends the job early but as a success: it is returned as it is
    // and not traced as a failure.
    if (e.hr != S_OK) TRACE_ERROR("the job ends with 0x%08X", static_cast<unsigned>(e.hr));
    return e.hr;
  } catch (HRESULT hr) {
    TRACE_ERROR("the job ends with 0x%08X", static_cast<unsigned>(hr));
    // A bare HRESULT that is thrown counts as a failure in any case, so a success code such as
    // S_FALSE turns into E_UNEXPECTED.
    return FAILED(hr) ? hr : E_UNEXPECTED;
  } catch (const std::runtime_error& e) {
    // Archive, imaging, colour-trap and file-system failures: cards were not written.
    TRACE_ERROR("the job ends: %s", e.what());
    return E_FAIL;
  } catch (const std::exception& e) {
    TRACE_ERROR("the job ends: %s", e.what());
    return E_FAIL;
  } catch (...) {
    TRACE_ERROR("the job ends with an unknown failure");
    return E_UNEXPECTED;
  }
}

}  // namespace

LONG RendererModuleObjectCount() { return moduleObjects.load(); }
void RendererModuleObjectCreated() { ++moduleObjects; }
void RendererModuleObjectDestroyed() { --moduleObjects; }

// The answer to the rasterizer's question whether to go on: S_OK while the job runs, and the
// cancel code once ShutdownOperation has called Stop.
STDMETHODIMP RasterizerCancelCallback::Continue() {
  if (Running()) return S_OK;
  TRACE_ERROR("the rasterization is cancelled");
  return HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED);
}

MSRendererFilter::MSRendererFilter() : UnknownBase<IPrintPipelineFilter>(IID_IPrintPipelineFilter) {
  cancelCallback = new RasterizerCancelCallback();
  // Holds until a document sequence part replaces printerOptions as a whole.
  printerOptions.ribbonTypeCode = 999999;
  // Counted last: if the allocation above throws, the destructor does not run, and an earlier
  // count would never be taken back.
  RendererModuleObjectCreated();
}

MSRendererFilter::~MSRendererFilter() {
  RendererModuleObjectDestroyed();
  if (cancelCallback) cancelCallback->Release();
}

STDMETHODIMP MSRendererFilter::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                                IPrintPipelineManagerControl* control) {
  if (!communicator || !bag || !control) {
    TRACE_ERROR("InitializeFilter: a null argument");
    return E_POINTER;
  }
  try {
    // A repeated call starts without the stream pointers of the previous one.
    reader.Release();
    writer.Release();
    flush.Release();
    CComPtr<IUnknown> readerObject;
    Check(communicator->RequestReader(reinterpret_cast<void**>(&readerObject)), "RequestReader failed");
    CComPtr<IUnknown> writerObject;
    Check(communicator->RequestWriter(reinterpret_cast<void**>(&writerObject)), "RequestWriter failed");
    if (!readerObject || !writerObject) Fail(E_POINTER, "the pipeline gave no reader or writer");
    Check(readerObject->QueryInterface(IID_IXpsDocumentProvider, reinterpret_cast<void**>(&reader)),
          "the reader is no XPS document provider");
    Check(writerObject->QueryInterface(IID_IPrintWriteStream, reinterpret_cast<void**>(&writer)),
          "the writer is no print write stream");
    Check(writerObject->QueryInterface(IID_IPrintWriteStreamFlush, reinterpret_cast<void**>(&flush)),
          "the writer cannot be flushed");
    // Set after all the checks. When the first initialisation fails, the bag is still empty and
    // RunRendererJob refuses to start, even if the reader had been obtained.
    propertyBag = bag;
    return S_OK;
  } catch (...) {
    return HresultOfJobFailure();
  }
}

STDMETHODIMP MSRendererFilter::ShutdownOperation() {
  TRACE_WARNING("ShutdownOperation: the job is cancelled");
  // Only raises the stop flag. A running job sees it at the next turn of its part loop or when the
  // rasterizer calls Continue; a job not yet started sees it after its first part is read.
  cancelCallback->Stop();
  return S_OK;
}

STDMETHODIMP MSRendererFilter::StartOperation() {
  HRESULT hr = S_OK;
  try {
    RunRendererJob();
  } catch (...) {
    hr = HresultOfJobFailure();
  }
  // Outside the try block, so the stream is closed after success, failure and cancel alike. The
  // writer is null when no initialisation got that far.
  if (writer) writer->Close();
  return hr;
}

void MSRendererFilter::RunRendererJob() {
  if (!reader || !propertyBag) Fail(E_UNEXPECTED, "StartOperation before InitializeFilter");
  // Declared before the COM pointers: locals are destroyed in reverse order, so the pointers are
  // released while COM is still initialised.
  CoInitializeGuard com;
  CComPtr<IXpsOMObjectFactory> objectFactory;
  Check(CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&objectFactory)),
        "the XPS object-model factory cannot be created");
  CComPtr<IOpcFactory> opcFactory;
  Check(CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&opcFactory)),
        "the OPC factory cannot be created");
  const std::shared_ptr<FilterPrintTickets> tickets = CreateFilterPrintTickets(propertyBag);
  ClearCard();

  CComPtr<IUnknown> part;
  Check(reader->GetXpsPart(&part), "GetXpsPart failed");
  // A null part marks the end of the job. The handlers build on each other: the XPS document part
  // gives the job id, the sequence reads the job settings with it, and the document fills the
  // manifests from those settings.
  while (cancelCallback->Running() && part) {
    CComPtr<IFixedPage> page;
    CComPtr<IFixedDocument> document;
    CComPtr<IFixedDocumentSequence> sequence;
    CComPtr<IXpsDocument> xpsDocument;
    if (SUCCEEDED(part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&page))) && page) {
      RenderFixedPage(page, *tickets, objectFactory, opcFactory);
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocument, reinterpret_cast<void**>(&document))) && document) {
      HandleFixedDocumentPart(document, *tickets);
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocumentSequence, reinterpret_cast<void**>(&sequence)))) {
      HandleFixedDocumentSequencePart(sequence, *tickets);
    } else if (SUCCEEDED(part->QueryInterface(IID_IXpsDocument, reinterpret_cast<void**>(&xpsDocument)))) {
      HandleXpsDocumentPart();
    }
    // Emptied before the next read, so that a null answer is seen as the end and the finished part
    // is not held any longer.
    part.Release();
    const HRESULT hr = reader->GetXpsPart(&part);
    if (FAILED(hr)) {
      // A read that fails once the job is stopped counts as part of the cancel, so the job reports
      // the cancel code below and not the read's error.
      if (!cancelCallback->Running()) break;
      Fail(hr, "GetXpsPart failed");
    }
  }
  if (!cancelCallback->Running()) {
    // A cancelled job writes nothing more; its records still go.
    TRACE_WARNING("the job is cancelled: the collected card is not emitted");
    ClearCard();
    CleanupJobProperties(static_cast<LONG>(printJobId), propertyBag);
    throw static_cast<HRESULT>(HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED));
  }
  TRACE_INFO("the job's parts are read: the last card follows");
  // No later part can complete the card still being collected, so it is emitted here, before the
  // job's records are removed.
  EmitCard(currentCard, lastDuplexType);
  CleanupJobProperties(static_cast<LONG>(printJobId), propertyBag);
}

void MSRendererFilter::HandleXpsDocumentPart() {
  LONG jobId = 0;
  Check(ReadBagInt32(propertyBag, u"PrintJobId", jobId), "PrintJobId cannot be read");
  printJobId = static_cast<ULONG>(jobId);

  VARIANT value;
  VariantInit(&value);
  HRESULT hr = propertyBag->GetProperty(u"PrinterHandle", &value);
  // The handle travels as a bare by-reference pointer, which VariantClear does not close or free.
  // Any other variant type gives a null handle. The result is checked only after the variant is
  // cleared, so a failure leaks nothing.
  HANDLE printer = value.vt == VT_BYREF ? value.byref : nullptr;
  VariantClear(&value);
  Check(hr, "PrinterHandle cannot be read");
  DWORD needed = 0;
  // The first call has no buffer and only asks for the size, so ERROR_INSUFFICIENT_BUFFER is the
  // expected outcome and other errors end the job. If 900 bytes are needed, the second call gets a
  // buffer of 900.
  if (!GetPrinterW(printer, 2, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    Fail(HRESULT_FROM_WIN32(GetLastError()), "GetPrinterW failed");
  std::vector<BYTE> buffer(needed ? needed : sizeof(PRINTER_INFO_2W));
  if (!GetPrinterW(printer, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed))
    Fail(HRESULT_FROM_WIN32(GetLastError()), "GetPrinterW failed");
  // The strings of the structure lie inside `buffer`, so the names are copied into members while
  // it is alive.
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  portName = info->pPortName ? info->pPortName : u"";
  serverName = info->pServerName ? info->pServerName : u"";
  sharedPrinter = !portName.empty() && portName.find(u'{') != std::u16string::npos;
  // Also turns portName into lower case in place, which the null-device test on the next line
  // relies on: "NUL:" has become "nul:" by then.
  fileOutput = IsFileOutputPort(portName);
  nullPort = fileOutput && IsNullDeviceName(portName);
  TRACE_INFO(u"job %u on port %s (file output %d)", static_cast<unsigned>(printJobId), portName.c_str(),
             fileOutput ? 1 : 0);
}

bool MSRendererFilter::IsFileOutputPort(std::u16string& name) {
  if (name.empty()) return false;
  name = LowerCase(name);
  if (IsNullDeviceName(name)) return true;
  DWORD needed = 0, count = 0;
  if (!EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    Fail(HRESULT_FROM_WIN32(GetLastError()), "EnumPortsW failed");
  // With no ports `needed` is 0, the second call is skipped and count stays 0.
  std::vector<BYTE> buffer(needed);
  count = 0;
  if (needed && !EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &count))
    Fail(HRESULT_FROM_WIN32(GetLastError()), "EnumPortsW failed");
  const std::size_t element = name.find_last_of(u"\\/");
  // A dot before the last separator belongs to a folder: "c:\jobs.zip\card" has no extension,
  // while "c:\jobs\card.zip" has ".zip".
  const std::size_t dot = name.rfind(u'.');
  const std::u16string extension =
      dot == std::u16string::npos || (element != std::u16string::npos && dot < element) ? u"" : name.substr(dot);
  if (extension != u".zip" && extension != u".xps") return false;
  const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i)
    if (LowerCase(ports[i].pPortName ? ports[i].pPortName : u"") != name) return true;
  return false;
}

void MSRendererFilter::HandleFixedDocumentSequencePart(IFixedDocumentSequence* sequence, FilterPrintTickets& tickets) {
  if (!sequence) Fail(E_POINTER, "no document sequence");
  // The job ticket is updated first, because ReadRendererJobSettings below takes its values from
  // `tickets`.
  tickets.UpdateJobPrintTicket(sequence);
  CComBSTR uri;
  // The name itself is not used, but a sequence that cannot give one ends the job.
  Check(sequence->GetUri(&uri), "the sequence's name cannot be read");
  PrinterSupplyAndOptions options(propertyBag);
  printerOptions = options.GatherPrinterSupplyAndOptions();
  // Needs the printer options gathered just above and the job id, which is the one from the XPS
  // document part if that came earlier.
  jobSettings = ReadRendererJobSettings(tickets, printerOptions, static_cast<LONG>(printJobId));
  cardSettings = jobSettings;
  outputsWritten = 0;
}

void MSRendererFilter::HandleFixedDocumentPart(IFixedDocument* document, FilterPrintTickets& tickets) {
  if (!document) Fail(E_POINTER, "no fixed document");
  tickets.UpdateDocumentPrintTicket(document);
  CComBSTR uri;
  Check(document->GetUri(&uri), "the document's name cannot be read");
  documentSettings = ReadRendererDocumentSettings(tickets);
  // Both sides start each document with empty manifest data. The K images take the monochrome
  // long-edge resolution and Color.png the colour one: with a short edge of 300, monochrome 1200
  // and colour 600, K.png is listed as 300 by 1200 and Color.png as 300 by 600.
  for (SideManifestData* manifest : {&frontManifest, &backManifest}) {
    *manifest = SideManifestData{};
    for (const char* k : {"K.png", "K2.png", "K3.png", "K4.png", "K5.png"})
      SetResolutionEntry(manifest->resolutions, k, jobSettings.shortEdgeDpi, jobSettings.monochromeLongEdgeDpi);
    SetResolutionEntry(manifest->resolutions, "Color.png", jobSettings.shortEdgeDpi, jobSettings.colorLongEdgeDpi);
  }
}
