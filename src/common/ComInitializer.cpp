/*
 * Initialises COM on the calling thread and balances a successful call once, either early through
 * Uninitialize or in the destructor.
 */
#include "common/ComInitializer.h"

#include "com/ComBase.h"
#include "trace/Trace.h"
#include "win32/WinError.h"

ComInitializer::ComInitializer() {
  const HRESULT hr = CoInitialize(nullptr);
  // S_FALSE, for COM already initialised in the same model, also counts: it too needs a
  // CoUninitialize.
  initialized = SUCCEEDED(hr) ? 1 : 0;
  usable = (SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE) ? 1 : 0;
  TRACE_VERBOSE("ComInitializer: COM usable %s", usable ? "TRUE" : "FALSE");
}

ComInitializer::~ComInitializer() { Uninitialize(); }

void ComInitializer::Uninitialize() {
  if (initialized) CoUninitialize();
  initialized = 0;
}
