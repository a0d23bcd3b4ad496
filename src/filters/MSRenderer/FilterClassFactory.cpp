/*
 * Hands out the renderer filter through COM: GetRendererClassObject makes a factory for the one
 * class it knows, and CreateInstance of that factory makes the filters. Both create the object,
 * query it for the wanted interface and then drop the creation reference, so a failed query
 * destroys the object. Factories and their locks raise the module's object count, which
 * RendererCanUnloadNow compares with 0.
 */
#include "filters/MSRenderer/FilterClassFactory.h"

#include "common/system/HrError.h"
#include "filters/MSRenderer/MSRendererFilter.h"
#include "trace/Trace.h"

namespace {

// The HRESULT of a failed construction.
HRESULT HresultOfConstruction() {
  // Must be called inside a catch block: the bare throw raises the current exception again and its
  // type picks the code. bad_alloc derives from std::exception, so its handler has to stand first.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const QZV::hr_error& e) {
    return e.hr;
  } catch (const std::exception&) {
    return E_FAIL;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace

FilterClassFactory::FilterClassFactory() : UnknownBase<IClassFactory>(IID_IClassFactory) {
  RendererModuleObjectCreated();
}

FilterClassFactory::~FilterClassFactory() { RendererModuleObjectDestroyed(); }

STDMETHODIMP FilterClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (pUnkOuter) {
    TRACE_ERROR("CreateInstance: aggregation is not supported");
    return CLASS_E_NOAGGREGATION;
  }
  if (!ppvObject) {
    TRACE_ERROR("CreateInstance: no out-pointer");
    return E_POINTER;
  }
  *ppvObject = nullptr;
  TRACE_INFO("CreateInstance: a renderer filter");
  MSRendererFilter* filter = nullptr;
  try {
    filter = new MSRendererFilter();
  } catch (...) {
    const HRESULT hr = HresultOfConstruction();
    TRACE_ERROR("CreateInstance: the filter cannot be made (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  const HRESULT hr = filter->QueryInterface(riid, ppvObject);
  if (FAILED(hr)) TRACE_ERROR("CreateInstance: the filter has no such interface (0x%08X)", static_cast<unsigned>(hr));
  filter->Release();
  return hr;
}

STDMETHODIMP FilterClassFactory::LockServer(BOOL fLock) {
  if (fLock) {
    // fetch_add returns the value before the step, so only 0 to 1 raises the module count. Lock,
    // lock, unlock leaves lockCount at 1 and the module counted once.
    if (lockCount.fetch_add(1) == 0) RendererModuleObjectCreated();
  } else {
    if (lockCount.fetch_sub(1) == 1) RendererModuleObjectDestroyed();
  }
  return S_OK;
}

HRESULT GetRendererClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) {
    TRACE_ERROR("DllGetClassObject: no out-pointer");
    return E_POINTER;
  }
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_MSRendererFilter)) {
    TRACE_ERROR("DllGetClassObject: the class is not the renderer's");
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  TRACE_INFO("DllGetClassObject: the renderer's class factory");
  FilterClassFactory* factory = new (std::nothrow) FilterClassFactory();
  if (!factory) {
    TRACE_ERROR("DllGetClassObject: out of memory");
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  if (FAILED(hr))
    TRACE_ERROR("DllGetClassObject: the factory has no such interface (0x%08X)", static_cast<unsigned>(hr));
  factory->Release();
  return hr;
}

HRESULT RendererCanUnloadNow() { return RendererModuleObjectCount() == 0 ? S_OK : S_FALSE; }
