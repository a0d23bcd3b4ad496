/*
 * Hands out a class object for the DLL's one class identifier, and that object creates the
 * filters. The lock count and the live-object count together decide whether the module may unload;
 * a factory counts as live from construction to destruction. Exceptions from creation become
 * HRESULTs before they reach the COM caller.
 */
#include "FilterClassFactory.h"

#include <atomic>
#include <new>

#include "CXDException.h"
#include "trace/Trace.h"
#include "xdsmplflt.h"

namespace {

std::atomic<LONG> moduleLockCount{0};

}  // namespace

LONG FilterModuleLockCount() { return moduleLockCount.load(); }

HRESULT FilterModuleCanUnloadNow() {
  return moduleLockCount.load() != 0 || FilterModuleLiveObjects() != 0 ? S_FALSE : S_OK;
}

FilterClassFactory::FilterClassFactory() : UnknownBase<IClassFactory>(IID_IClassFactory) {
  FilterModuleObjectCreated();
}

FilterClassFactory::~FilterClassFactory() { FilterModuleObjectDestroyed(); }

STDMETHODIMP FilterClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // The out pointer is already null, so this and the later early returns leave no stale pointer.
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  PipelineFilterBase* filter = nullptr;
  try {
    filter = NewFilterObject();
  } catch (...) {
    const HRESULT hr = HresultFromFilterException();
    TRACE_ERROR("the filter object cannot be made: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  if (!filter) return E_OUTOFMEMORY;
  const HRESULT hr = filter->QueryInterface(riid, ppvObject);
  // Drops the creation reference: after a successful query the caller's reference keeps the filter
  // alive, after a failed one the filter goes.
  filter->Release();
  return hr;
}

STDMETHODIMP FilterClassFactory::LockServer(BOOL fLock) {
  if (fLock)
    ++moduleLockCount;
  else
    --moduleLockCount;
  return S_OK;
}

HRESULT GetFilterClassObject(REFCLSID rclsid, REFIID riid, void** ppv, REFCLSID ownClsid) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, ownClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  FilterClassFactory* factory = nullptr;
  try {
    factory = new FilterClassFactory();
  } catch (...) {
    return HresultFromFilterException();
  }
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}
