#include "ui/ClassFactory.h"

#include <new>

#include "filters/common/framework/CXDException.h"
#include "printdriver/PrinterUi.h"
#include "trace/Trace.h"
#include "ui/ModuleState.h"
#include "ui/OemUIMXDC.h"
#include "ui/PrintTicketProvider.h"
#include "ui/UserInterface.h"

namespace {

// Makes a T and asks it for the interface; the factory's own reference goes at once, so an
// object that does not answer is gone and one that does lives on the reference it gave out.
template <class T>
HRESULT CreateAndQuery(REFIID riid, void** ppv) {
  T* object = nullptr;
  try {
    object = new T();
  } catch (...) {
    const HRESULT hr = HresultFromFilterException();
    TRACE_ERROR("CClassFactory::CreateInstance failed at line %d (0x%08X)", __LINE__, static_cast<unsigned>(hr));
    return hr;
  }
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace

bool IsPluginClass(REFCLSID clsid) {
  return clsid == CLSID_OEMUI || clsid == CLSID_OEMPTPROVIDER || clsid == CLSID_OEMUIMXDC;
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  TRACE_VERBOSE("CClassFactory::CreateInstance");
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  HRESULT hr = CreateAndQuery<CUserInterface>(riid, ppv);
  if (hr == E_NOINTERFACE) hr = CreateAndQuery<CPrintTicketProvider>(riid, ppv);
  if (hr == E_NOINTERFACE) hr = CreateAndQuery<COemUIMXDC>(riid, ppv);
  if (FAILED(hr))
    TRACE_ERROR("CClassFactory::CreateInstance failed at line %d (0x%08X)", __LINE__, static_cast<unsigned>(hr));
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  LockPluginServer(fLock);
  return S_OK;
}
