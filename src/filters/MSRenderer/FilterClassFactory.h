// The renderer module's COM server: the class factory of the renderer filter, and the answers of
// DllGetClassObject and DllCanUnloadNow. The module's object count counts every live factory,
// every live filter and each factory's lock (a factory counts once however often it is locked).
#pragma once

#include <atomic>

#include "com/Unknwn.h"
#include "inc/UnknownBase.h"

// The renderer's class: {D5360AB8-B6B9-40FB-9320-73F1EDBDC41D}.
inline constexpr CLSID CLSID_MSRendererFilter = {
    0xD5360AB8, 0xB6B9, 0x40FB, {0x93, 0x20, 0x73, 0xF1, 0xED, 0xBD, 0xC4, 0x1D}};

class FilterClassFactory : public UnknownBase<IClassFactory> {
 public:
  FilterClassFactory();
  ~FilterClassFactory() override;

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
  STDMETHODIMP LockServer(BOOL fLock) override;

 private:
  std::atomic<LONG> lockCount{0};
};

// DllGetClassObject's answer: the factory for the renderer's class only.
HRESULT GetRendererClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// DllCanUnloadNow's answer: S_OK when no factory, filter or lock is alive, else S_FALSE.
HRESULT RendererCanUnloadNow();
