// Test double of the COM library: makes CoInitializeEx fail, through the hook that CoInitializeEx
// offers (com::SetCoInitializeHook in com/ComBase.h).
//
//   com::FakeCoInitializeFailure failing(E_OUTOFMEMORY);
//   ... code under test: every CoInitializeEx of the process returns E_OUTOFMEMORY ...
//
// One at a time; the previous hook comes back when the object goes.
#pragma once

#include <atomic>

#include "com/ComBase.h"

namespace com {

class FakeCoInitializeFailure {
 public:
  explicit FakeCoInitializeFailure(HRESULT failure) {
    Failure().store(failure);
    previous_ = SetCoInitializeHook(&Hook);
  }
  ~FakeCoInitializeFailure() { SetCoInitializeHook(previous_); }
  FakeCoInitializeFailure(const FakeCoInitializeFailure&) = delete;
  FakeCoInitializeFailure& operator=(const FakeCoInitializeFailure&) = delete;

 private:
  static std::atomic<HRESULT>& Failure() {
    static std::atomic<HRESULT> failure{S_OK};
    return failure;
  }
  static HRESULT Hook(DWORD) { return Failure().load(); }

  CoInitializeHook previous_ = nullptr;
};

}  // namespace com
