// The exception that the shared code throws for a failed COM call, and the conversion of any
// caught exception into the HRESULT an entry point returns.
#pragma once

#include "win32/WinError.h"

namespace QZV {

// Holds one HRESULT; thrown by value, caught by reference at the entry points.
struct hr_error {
  HRESULT hr;
};

}  // namespace QZV

// Writes an error trace naming the caller's source file and line, then throws QZV::hr_error.
[[noreturn]] void ThrowHrError(HRESULT hr, const char* file, int line);

// The HRESULT of a failed Win32 step: the thread's last error, E_FAIL when there is none.
inline HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Passes a successful HRESULT through; a failing one goes to ThrowHrError with the given location.
inline HRESULT ThrowIfFailed(HRESULT hr, const char* file, int line) {
  if (FAILED(hr)) ThrowHrError(hr, file, line);
  return hr;
}
// ThrowIfFailed at the caller's source file and line.
#define THROW_IF_FAILED(expression) ThrowIfFailed((expression), __FILE__, __LINE__)

// To be called inside a catch (...) block of an entry point: the HRESULT for the exception being
// handled. std::bad_alloc gives E_OUTOFMEMORY, QZV::hr_error its HRESULT, any other std::exception
// E_FAIL and anything else (a bare integer HRESULT included) E_UNEXPECTED. The result is traced.
HRESULT HresultFromCaughtException() noexcept;
