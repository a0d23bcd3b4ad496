// The COM support library's exception: an HRESULT thrown by the wrappers (CComBSTR, ...) when an
// operation that cannot return a result fails, typically E_OUTOFMEMORY. It deliberately does not
// derive from std::exception: handlers that catch std::exception do not see it.
#pragma once

#include "win32/WinError.h"

class _com_error {
 public:
  explicit _com_error(HRESULT hr) noexcept : hr_(hr) {}
  HRESULT Error() const noexcept { return hr_; }

 private:
  HRESULT hr_;
};

[[noreturn]] inline void _com_issue_error(HRESULT hr) { throw _com_error(hr); }
