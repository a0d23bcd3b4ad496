// The plug-in's one class factory: it makes whichever of the plug-in's objects answers the
// interface asked for (the user-interface object, the print-ticket provider, the document
// converter's object, in that order).
#pragma once

#include "com/ComObject.h"

class CClassFactory : public com::ComObject<IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL fLock) override;
};

// True for the three class identifiers the module serves.
bool IsPluginClass(REFCLSID clsid);
