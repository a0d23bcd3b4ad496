// The entry points of the page-preparation filter DLL: its class factory, DllGetClassObject and
// DllCanUnloadNow (which counts live filter and factory objects as well as server locks).
#include <new>

#include "EscapeSaxHandler.h"
#include "FilterDllEntry.h"
#include "PagePrepFilter.h"
#include "com/ComBase.h"
#include "inc/Vlq07Export.h"
#include "trace/Trace.h"
#include "win32/Module.h"

VLQ07_FILTER_TRACE_PROVIDER("vlq07PagePrep",
                            {0x28714CBB, 0x18EF, 0x4243, {0xA4, 0xEA, 0x5E, 0xD3, 0x2D, 0xE9, 0x00, 0x3B}})

namespace {

// DllGetClassObject serves this class only and refuses other identifiers.
const CLSID kPagePrepClassId = {0xC521A662, 0x449A, 0x4A87, {0xB5, 0x1D, 0x83, 0x43, 0x63, 0xB8, 0xE2, 0xF3}};

// The factory counts itself for as long as it lives, so DllCanUnloadNow answers S_FALSE while a
// client still holds one.
class PagePrepClassFactory : public UnknownBase<IClassFactory> {
 public:
  PagePrepClassFactory() : UnknownBase<IClassFactory>(IID_IClassFactory) { PagePrepObjectCreated(); }
  ~PagePrepClassFactory() override { PagePrepObjectDestroyed(); }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    PagePrepFilter* filter = nullptr;
    // Exceptions must not cross the COM boundary, so a failed construction is turned into an
    // HRESULT; *ppv is already null by then.
    try {
      filter = new PagePrepFilter();
    } catch (...) {
      return HresultOfCaughtException();
    }
    const HRESULT hr = filter->QueryInterface(riid, ppv);
    // QueryInterface has taken the caller's reference, so the one from creation is dropped. If the
    // interface was refused, this release destroys the filter.
    filter->Release();
    return hr;
  }

  // The first lock counts the module as in use, the last unlock ends that.
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      if (_locks++ == 0) PagePrepObjectCreated();
    } else if (_locks > 0 && --_locks == 0) {
      PagePrepObjectDestroyed();
    }
    return S_OK;
  }

 private:
  std::atomic<LONG> _locks{0};
};

}  // namespace

BOOL DllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ::trace::ModuleProvider().Register();
  if (reason == DLL_PROCESS_DETACH) ::trace::ModuleProvider().Unregister();
  return TRUE;
}
VLQ07_DLL_ENTRY(DllMain)

extern "C" VLQ07_EXPORT HRESULT DllCanUnloadNow() { return PagePrepObjectCount() != 0 ? S_FALSE : S_OK; }

// The out pointer is cleared before the class is checked, so a refused request leaves null behind.
extern "C" VLQ07_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) {
    TRACE_ERROR("dllentry %d: no out pointer", __LINE__);
    return E_POINTER;
  }
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, kPagePrepClassId)) {
    TRACE_ERROR("dllentry %d: class not available", __LINE__);
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  PagePrepClassFactory* factory = new (std::nothrow) PagePrepClassFactory();
  if (!factory) {
    TRACE_ERROR("dllentry %d: out of memory", __LINE__);
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  // As in CreateInstance, only the caller's reference remains, and a refused interface destroys
  // the factory here.
  factory->Release();
  if (FAILED(hr)) TRACE_ERROR("dllentry %d: 0x%08X", __LINE__, static_cast<unsigned>(hr));
  return hr;
}
