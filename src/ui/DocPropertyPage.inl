// Templates of DocPropertyPage.h.
#pragma once

#include <exception>
#include <new>

#include "filters/common/framework/CXDException.h"
#include "trace/Trace.h"

template <class Call>
HRESULT CallControl(const char* what, Call call) {
  try {
    return call();
  } catch (const std::exception& e) {
    TRACE_ERROR("%s: %s", what, e.what()[0] ? e.what() : "Unknown exception");
    return E_FAIL;
  }
}

template <class Make>
void CDocPropertyPage::Register(DWORD controlId, Make make) {
  HRESULT hr = S_OK;
  try {
    hr = AddControl(controlId, make());
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    _controls.clear();
    throw CXDException(hr);
  }
}
