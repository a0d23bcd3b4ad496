/*
 * Runs the WMI steps of an install flow in the order they depend on and undoes them afterwards.
 */
#include "WmiSession.h"

#include "WmiOperations.h"
#include "trace/Trace.h"

HRESULT CWmiSession::Connect() {
  const DWORD privileges = EnableAllTokenPrivileges();
  TRACE_INFO("CWmiSession::Connect: token privileges (error %u)", privileges);
  HRESULT hr = CreateWmiLocator(&locator);
  if (FAILED(hr)) {
    TRACE_ERROR("CWmiSession::Connect: no locator (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  hr = ConnectWmiNamespace(u"root\\cimv2", locator, &services);
  if (FAILED(hr)) TRACE_ERROR("CWmiSession::Connect: root\\cimv2 not connected (0x%08X)", static_cast<unsigned>(hr));
  return hr;
}

void CWmiSession::Release() {
  // Interface pointers must be dropped while COM is still initialised, so Uninitialize comes last.
  services = nullptr;
  locator = nullptr;
  registryServices = nullptr;
  Uninitialize();
}
