/*
 * Throws failed HRESULTs as exceptions and turns caught exceptions back into HRESULTs, tracing at
 * both ends.
 */
#include "common/system/HrError.h"

#include <exception>
#include <new>

#include "trace/Trace.h"

void ThrowHrError(HRESULT hr, const char* file, int line) {
  // Traced under the caller's source file and line.
  trace::Provider& provider = trace::ModuleProvider();
  if (provider.IsEnabled(TRACE_LEVEL_ERROR, TRACE_FLAG_ERROR))
    provider.Write(TRACE_LEVEL_ERROR, TRACE_FLAG_ERROR, file ? file : "", line, "ThrowHrError", "failed with 0x%08X",
                   static_cast<unsigned>(hr));
  throw QZV::hr_error{hr};
}

HRESULT HresultFromCaughtException() noexcept {
  HRESULT hr = E_UNEXPECTED;
  try {
    // Rethrows the exception being handled so that the handlers below can sort it by type. Without
    // a current exception this would terminate the program.
    throw;
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would also match and give E_FAIL.
    hr = E_OUTOFMEMORY;
  } catch (const QZV::hr_error& error) {
    hr = error.hr;
  } catch (const std::exception& error) {
    TRACE_ERROR("caught exception: %s", error.what());
    hr = E_FAIL;
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  TRACE_ERROR("failure caught at an entry point: 0x%08X", static_cast<unsigned>(hr));
  return hr;
}
