// The WMI session of one install flow: COM on the flow's thread (as the COM scope records it),
// the locator and the "root\cimv2" services, and the "root\default" services of the registry
// provider once a flow opens them. The caller makes it on the flow's thread and deletes it after
// the flow; the flow connects it and releases it.
#pragma once

#include "com/ComPtr.h"
#include "common/ComInitializer.h"
#include "system/Wbemidl.h"
#include "win32/WinTypes.h"

class CWmiSession : public ComInitializer {
 public:
  CWmiSession() = default;

  // Enables the token's privileges (only traced), creates the locator and connects
  // "root\cimv2"; the failure of either of the last two is returned.
  HRESULT Connect();
  // Releases the services, the locator and the registry services, in that order, and balances
  // this object's COM initialisation; a later Connect starts over.
  void Release();

  CComPtr<IWbemLocator> locator;
  CComPtr<IWbemServices> services;          // "root\cimv2"
  CComPtr<IWbemServices> registryServices;  // "root\default" (StdRegProv)
};
