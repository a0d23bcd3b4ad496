/*
 * Pairs a successful CoInitializeEx with one CoUninitialize, using a flag to remember whether this
 * object owes that call.
 */
#include "common/system/CoInitializeGuard.h"

#include "com/ComBase.h"
#include "trace/Trace.h"

CoInitializeGuard::CoInitializeGuard() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, already initialised, counts as success and must be balanced too.
  if (SUCCEEDED(hr)) {
    initialized = true;
  } else if (hr != RPC_E_CHANGED_MODE) {
    TRACE_ERROR("CoInitializeEx failed with 0x%08X", static_cast<unsigned>(hr));
    throw hr;
  }
}

CoInitializeGuard::~CoInitializeGuard() {
  if (initialized) CoUninitialize();
}
