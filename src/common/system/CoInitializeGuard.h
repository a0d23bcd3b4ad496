// The COM scope of one call: initialises COM apartment-threaded on the calling thread for the
// lifetime of the object. A thread already running in the other model is accepted as it is; any
// other failure is traced and thrown as the bare HRESULT (a plain 32-bit integer), so that it
// leaves the caller's own catch-all reporting as a failure of the call itself.
#pragma once

#include "win32/WinError.h"

class CoInitializeGuard {
 public:
  CoInitializeGuard();
  // Uninitialises COM only when the constructor initialised it.
  ~CoInitializeGuard();
  CoInitializeGuard(const CoInitializeGuard&) = delete;
  CoInitializeGuard& operator=(const CoInitializeGuard&) = delete;

 private:
  bool initialized = false;
};
