/*
 * Runs a print job through a filter on the thread that calls StartOperation: reader and writer are
 * set up, the job properties are read, and then parts are fetched one at a time and dispatched by
 * the interface they answer. A failure or an exception becomes an HRESULT that ends the loop. The
 * loop then closes the sender if both preparations succeeded, requests a shutdown if the failure
 * was its own, and signals FilterFinished. Another thread may set filterFinished meanwhile; it is
 * tested between parts, so a part in progress completes.
 */
#include "xdrchflt.h"

#include "CXDException.h"
#include "com/ComBase.h"
#include "common/system/CoInitializeGuard.h"
#include "trace/Trace.h"

namespace {

constexpr DWORD kUnloadDelayMs = 120000;

// Runs a part operation so that no exception leaves it.
template <class F>
HRESULT Guarded(const char* what, F&& operation) {
  HRESULT hr;
  try {
    hr = operation();
  } catch (...) {
    hr = HresultFromFilterException();
  }
  if (FAILED(hr)) TRACE_ERROR("%s failed: 0x%08X", what, static_cast<unsigned>(hr));
  return hr;
}

}  // namespace

// Runs before the base destructor, so both pipeline ends are released before FilterFinished is
// signalled and the communicator is dropped.
XpsDocumentFilter::~XpsDocumentFilter() {
  writer.Release();
  reader.Release();
}

// Queries the untyped reader anew on each call. Null means no reader or one that is not a
// provider, which SetupReaderWriter uses as its check.
CComPtr<IXpsDocumentProvider> XpsDocumentFilter::Provider() const {
  CComPtr<IXpsDocumentProvider> provider;
  if (reader) reader->QueryInterface(IID_PPV_ARGS(&provider));
  return provider;
}

CComPtr<IXpsDocumentConsumer> XpsDocumentFilter::Consumer() const {
  CComPtr<IXpsDocumentConsumer> consumer;
  if (writer) writer->QueryInterface(IID_PPV_ARGS(&consumer));
  return consumer;
}

STDMETHODIMP XpsDocumentFilter::StartOperation() {
  HRESULT hr;
  try {
    // Constructed inside the try block, so a throwing initialisation still ends the job through
    // the catch below.
    CoInitializeGuard com;
    hr = RunPartLoop();
  } catch (...) {
    hr = HresultFromFilterException();
    // An exception bypasses the shutdown handling and signal of RunPartLoop, so both are done
    // here; a job already marked finished is not reported as failed.
    if (FAILED(hr) && !filterFinished.load(std::memory_order_relaxed)) RequestPipelineShutdown(hr);
    SignalFilterFinished();
  }
  if (FAILED(hr)) TRACE_ERROR("StartOperation failed: 0x%08X", static_cast<unsigned>(hr));
  return hr;
}

HRESULT XpsDocumentFilter::RunPartLoop() {
  HRESULT hr = Guarded("SetupReaderWriter", [&] { return SetupReaderWriter(); });
  if (SUCCEEDED(hr)) hr = Guarded("ReadPipelineProperties", [&] { return ReadPipelineProperties(); });
  if (SUCCEEDED(hr)) {
    CComPtr<IXpsDocumentProvider> provider = Provider();
    CComPtr<IXpsDocumentConsumer> consumer = Consumer();
    while (SUCCEEDED(hr)) {
      CComPtr<IUnknown> part;
      hr = provider->GetXpsPart(&part);
      if (FAILED(hr)) break;
      // Success with a null part means end of input. The flag is tested after the fetch, so a part
      // fetched after a shutdown is dropped unsent.
      if (!part || filterFinished.load(std::memory_order_relaxed)) {
        hr = Guarded("FinishParts", [&] { return FinishParts(); });
        break;
      }
      hr = DispatchPart(part);
    }
    // Reached after a failed part too, but not when setup or the properties failed.
    consumer->CloseSender();
  }
  if (FAILED(hr)) {
    // Must come before SignalFilterFinished below, which sets this same flag; otherwise each
    // failure would turn into S_OK.
    if (filterFinished.load(std::memory_order_relaxed)) {
      hr = S_OK;  // the job was ended by a shutdown
    } else {
      TRACE_ERROR("the part loop failed: 0x%08X", static_cast<unsigned>(hr));
      RequestPipelineShutdown(hr);
    }
  }
  SignalFilterFinished();
  CoFreeUnusedLibrariesEx(kUnloadDelayMs, 0);
  return hr;
}

// The first interface the part answers decides its kind; a part that answers none of the four goes
// on as unknown.
HRESULT XpsDocumentFilter::DispatchPart(IUnknown* part) {
  if (CComPtr<IXpsDocument> document; SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&document))) && document)
    return Guarded("ProcessXpsDocument", [&] { return ProcessXpsDocument(document); });
  if (CComPtr<IFixedDocumentSequence> sequence; SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&sequence))) && sequence)
    return Guarded("ProcessFixedDocumentSequence", [&] { return ProcessFixedDocumentSequence(sequence); });
  if (CComPtr<IFixedDocument> document; SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&document))) && document)
    return Guarded("ProcessFixedDocument", [&] { return ProcessFixedDocument(document); });
  if (CComPtr<IFixedPage> page; SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&page))) && page)
    return Guarded("ProcessFixedPage", [&] { return ProcessFixedPage(page); });
  return Guarded("SendXpsUnknown", [&] { return Consumer()->SendXpsUnknown(part); });
}

HRESULT XpsDocumentFilter::ProcessXpsDocument(IXpsDocument* document) {
  if (!document) return E_POINTER;
  return Consumer()->SendXpsDocument(document);
}

HRESULT XpsDocumentFilter::ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  // The ticket is taken first, so a sequence whose ticket is refused never reaches the next
  // filter.
  const HRESULT hr = ticketManager.SetJobTicket(sequence);
  if (FAILED(hr)) return hr;
  return Consumer()->SendFixedDocumentSequence(sequence);
}

HRESULT XpsDocumentFilter::ProcessFixedDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  const HRESULT hr = ticketManager.SetDocumentTicket(document);
  if (FAILED(hr)) return hr;
  return Consumer()->SendFixedDocument(document);
}

HRESULT XpsDocumentFilter::ProcessFixedPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  return Consumer()->SendFixedPage(page);
}

HRESULT XpsDocumentFilter::FinishParts() { return S_OK; }

HRESULT XpsDocumentFilter::SetupReaderWriter() {
  reader.Release();
  writer.Release();
  if (!communicator) return E_PENDING;
  void* input = nullptr;
  HRESULT hr = communicator->RequestReader(&input);
  // Attach takes over the reference the communicator handed out, without adding another.
  reader.Attach(static_cast<IUnknown*>(input));
  if (SUCCEEDED(hr)) {
    void* output = nullptr;
    hr = communicator->RequestWriter(&output);
    writer.Attach(static_cast<IUnknown*>(output));
  }
  if (FAILED(hr) || !reader || !writer) {
    reader.Release();
    writer.Release();
    return FAILED(hr) ? hr : E_POINTER;
  }
  // Both pointers exist but may be of the wrong kind. RunPartLoop requests a shutdown again for
  // this E_FAIL, so the control can see two requests.
  if (!Provider() || !Consumer()) {
    RequestPipelineShutdown(E_FAIL);
    return E_FAIL;
  }
  return S_OK;
}
