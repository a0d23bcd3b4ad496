// Apartments and process security: CoInitializeEx, CoUninitialize, CoInitializeSecurity.
#include <atomic>

#include "com/ComBase.h"

namespace {

struct ThreadApartment {
  unsigned count = 0;  // successful CoInitializeEx calls not yet balanced
  bool apartmentThreaded = false;
};

thread_local ThreadApartment t_apartment;
std::atomic<com::CoInitializeHook> g_hook{nullptr};
std::atomic<bool> g_securityInitialized{false};

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  // The hook runs before the thread's state is touched, so a failure it returns leaves the count
  // as it was and the caller owes no CoUninitialize.
  if (com::CoInitializeHook hook = g_hook.load()) {
    const HRESULT hr = hook(dwCoInit);
    if (FAILED(hr)) return hr;
  }
  const bool apartmentThreaded = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
  ThreadApartment& apartment = t_apartment;
  if (apartment.count == 0) {
    apartment.apartmentThreaded = apartmentThreaded;
    apartment.count = 1;
    return S_OK;
  }
  // A refused change of model adds nothing to the count, so this result must not be balanced by
  // CoUninitialize.
  if (apartment.apartmentThreaded != apartmentThreaded) return RPC_E_CHANGED_MODE;
  ++apartment.count;
  return S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& apartment = t_apartment;
  // At zero an unsigned decrement would wrap to 4294967295, and IsThreadInitialized would then
  // report true.
  if (apartment.count > 0) --apartment.count;
}

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD, void*,
                             DWORD, void*) {
  bool expected = false;
  // The exchange succeeds for the one caller that finds false, even when threads race; later
  // callers get RPC_E_TOO_LATE.
  return g_securityInitialized.compare_exchange_strong(expected, true) ? S_OK : RPC_E_TOO_LATE;
}

HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) {
  return pProxy ? S_OK : E_INVALIDARG;
}

namespace com {

bool IsThreadInitialized() { return t_apartment.count > 0; }

// Returns the hook that was installed before, so the caller can put it back.
CoInitializeHook SetCoInitializeHook(CoInitializeHook hook) { return g_hook.exchange(hook); }

}  // namespace com
