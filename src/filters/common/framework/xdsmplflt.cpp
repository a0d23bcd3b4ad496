/*
 * Keeps what the host gives a filter and prepares the job's print-ticket store from it.
 * InitializeFilter has to succeed first: ReadPipelineProperties answers E_PENDING without a
 * property bag, and signals go nowhere without a manager control. The shutdown call, the end of
 * the part loop and the destructor share one atomic flag, so FilterFinished goes out at most once.
 */
#include "xdsmplflt.h"

#include "CXDException.h"
#include "FilterClassFactory.h"
#include "com/Variant.h"
#include "trace/Trace.h"

PipelineFilterBase::PipelineFilterBase() : UnknownBase<IPrintPipelineFilter>(IID_IPrintPipelineFilter) {
  FilterModuleObjectCreated();
}

PipelineFilterBase::~PipelineFilterBase() {
  // Signalled while managerControl is still held, for an object that was never shut down. The
  // members are emptied by hand so that the module count drops only after the host's interfaces
  // are released.
  SignalFilterFinished();
  printerName.clear();
  ticketManager.Reset();
  propertyBag.Release();
  managerControl.Release();
  communicator.Release();
  FilterModuleObjectDestroyed();
}

STDMETHODIMP PipelineFilterBase::InitializeFilter(IInterFilterCommunicator* pINegotiation,
                                                  IPrintPipelinePropertyBag* pIPropertyBag,
                                                  IPrintPipelineManagerControl* pIPipelineControl) {
  if (!pINegotiation || !pIPropertyBag || !pIPipelineControl) {
    // Goes to the control kept from an earlier successful call, not to the argument; on a first
    // call nobody is told.
    RequestPipelineShutdown(E_POINTER);
    TRACE_ERROR("InitializeFilter: a null %s", !pINegotiation   ? "communicator"
                                               : !pIPropertyBag ? "property bag"
                                                                : "manager control");
    return E_POINTER;
  }
  // CComPtr assignment takes the new reference before it drops the old one, so the same pointer
  // again changes nothing.
  managerControl = pIPipelineControl;
  communicator = pINegotiation;
  propertyBag = pIPropertyBag;
  return S_OK;
}

STDMETHODIMP PipelineFilterBase::ShutdownOperation() {
  SignalFilterFinished();
  return S_OK;
}

void PipelineFilterBase::SignalFilterFinished() {
  // The flag is taken before the call, so a shutdown racing the end of the part loop signals
  // once; it is taken only while a control is held, so the destructor's signal is not lost.
  IPrintPipelineManagerControl* control = managerControl.p;
  if (!control) return;
  // The exchange returns the old value, so of two racing threads only one reads false and goes on
  // to the call.
  if (filterFinished.exchange(true, std::memory_order_relaxed)) return;
  control->FilterFinished();
}

void PipelineFilterBase::RequestPipelineShutdown(HRESULT hr) {
  if (managerControl) managerControl->RequestShutdown(hr, nullptr);
}

HRESULT PipelineFilterBase::ReadPipelineProperties() {
  if (!propertyBag) return E_PENDING;
  VARIANT ticket, name, token;
  VariantInit(&ticket);
  VariantInit(&name);
  VariantInit(&token);
  struct Clear {
    // Clears the three variants on each return path. They were initialised before the first read,
    // so a variant that was never filled is cleared harmlessly.
    VARIANT* v[3];
    ~Clear() {
      for (VARIANT* x : v) VariantClear(x);
    }
  } clear{{&ticket, &name, &token}};
  HRESULT hr = propertyBag->GetProperty(u"PerUserPrintTicket", &ticket);
  if (SUCCEEDED(hr)) hr = propertyBag->GetProperty(u"PrinterName", &name);
  if (SUCCEEDED(hr)) hr = propertyBag->GetProperty(u"UserSecurityToken", &token);
  if (FAILED(hr)) {
    TRACE_ERROR("a job property cannot be read: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  std::u16string printer;
  // A value that is not a string leaves the name empty instead of failing here.
  if (name.vt == VT_BSTR && name.bstrVal) printer.assign(name.bstrVal, SysStringLen(name.bstrVal));
  CComPtr<IPrintReadStreamFactory> factory;
  CComPtr<IPrintReadStream> stream;
  if (ticket.vt != VT_UNKNOWN || !ticket.punkVal) {
    hr = E_INVALIDARG;
  } else {
    hr = ticket.punkVal->QueryInterface(IID_PPV_ARGS(&factory));
    if (SUCCEEDED(hr)) hr = factory->GetStream(&stream);
  }
  if (SUCCEEDED(hr)) {
    // Without VT_BYREF the ticket store gets a null token. Clearing such a variant does not close
    // the handle.
    const HANDLE userToken = (token.vt & VT_BYREF) ? static_cast<HANDLE>(token.byref) : nullptr;
    hr = ticketManager.Initialize(stream, printer.c_str(), userToken);
  }
  // Stored even when the ticket setup failed.
  printerName = printer;
  if (FAILED(hr)) TRACE_ERROR("the job's print ticket cannot be set up: 0x%08X", static_cast<unsigned>(hr));
  return hr;
}
