// The COM server of a framework filter DLL: its class factory, the class-object lookup behind
// DllGetClassObject and the answer of DllCanUnloadNow. Each DLL links the framework and supplies
// its own class identifier and filter object (FilterDllEntry.h).
#pragma once

#include "com/Unknwn.h"
#include "inc/UnknownBase.h"

class PipelineFilterBase;

// Supplied by each filter DLL.
extern const CLSID kFilterClassId;
PipelineFilterBase* NewFilterObject();

// The module's lock count: changed only by LockServer.
LONG FilterModuleLockCount();
// Filter and factory objects of this module that are alive. They keep the module loaded, so that
// CoFreeUnusedLibrariesEx, called by a filter itself at the end of its job, never unloads code
// that still runs.
LONG FilterModuleLiveObjects();
void FilterModuleObjectCreated();
void FilterModuleObjectDestroyed();

// S_FALSE while LockServer locks are held or objects of the module are alive, else S_OK.
HRESULT FilterModuleCanUnloadNow();

class FilterClassFactory : public UnknownBase<IClassFactory> {
 public:
  FilterClassFactory();
  ~FilterClassFactory() override;

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
  STDMETHODIMP LockServer(BOOL fLock) override;
};

HRESULT GetFilterClassObject(REFCLSID rclsid, REFIID riid, void** ppv, REFCLSID ownClsid);
