/*
 * Rethrows the current exception to sort it by type; with none, throw terminates.
 */
#include "CXDException.h"

#include "common/system/HrError.h"

HRESULT HresultFromFilterException() noexcept {
  try {
    throw;
  } catch (const CXDException& e) {
    return e.Hr();
  } catch (HRESULT hr) {
    return hr;
  } catch (...) {
    return HresultFromCaughtException();
  }
}
