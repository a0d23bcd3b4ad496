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

// Whether an object of the interface answers the identifier (IUnknown or its own).
template <class Interface>
bool Answers(REFIID riid) {
  return riid == IID_IUnknown || riid == InterfaceId<Interface>::value;
}

// Makes a T and asks it for the interface; the factory's own reference goes at once, so an
// object that does not answer is gone and one that does lives on the reference it gave out. A T
// that cannot answer is not made: making the user-interface object starts the notification
// client, which a request for the print-ticket provider (each job's ticket in the spooler) must
// not pay for.
template <class T, class Interface>
HRESULT CreateAndQuery(REFIID riid, void** ppv) {
  if (!Answers<Interface>(riid)) return E_NOINTERFACE;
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
  HRESULT hr = CreateAndQuery<CUserInterface, IPrintOemUI>(riid, ppv);
  if (hr == E_NOINTERFACE) hr = CreateAndQuery<CPrintTicketProvider, IPrintOemPrintTicketProvider>(riid, ppv);
  if (hr == E_NOINTERFACE) hr = CreateAndQuery<COemUIMXDC, IPrintOemUIMXDC>(riid, ppv);
  if (FAILED(hr))
    TRACE_ERROR("CClassFactory::CreateInstance failed at line %d (0x%08X)", __LINE__, static_cast<unsigned>(hr));
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  LockPluginServer(fLock);
  return S_OK;
}
