// The filter framework's exception: one HRESULT and nothing else. Framework routines throw it;
// every COM method of the framework catches it (with every other exception) at its boundary.
#pragma once

#include "win32/WinError.h"

class CXDException {
 public:
  explicit CXDException(HRESULT hr) : hr_(hr) {}
  HRESULT Hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// Inside a catch (...) block of a framework COM method: the HRESULT of the exception being
// handled. A CXDException, a QZV::hr_error and a bare HRESULT (thrown by CoInitializeGuard) give
// the HRESULT they carry, an allocation failure E_OUTOFMEMORY, another standard exception E_FAIL,
// anything else E_UNEXPECTED.
HRESULT HresultFromFilterException() noexcept;
