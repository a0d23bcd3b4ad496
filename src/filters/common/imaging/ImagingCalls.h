// How the filters' imaging code reports a failed platform call: an error trace naming the call
// and its HRESULT, then the HRESULT itself thrown as the exception (a 32-bit signed value).
#pragma once

#include "trace/Trace.h"
#include "win32/WinError.h"

#define THROW_IF_FAILED_TRACED(call)                                                            \
  do {                                                                                          \
    const HRESULT hrCall_ = (call);                                                             \
    if (FAILED(hrCall_)) {                                                                      \
      TRACE_ERROR("%s failed: HRESULT = 0x%08x", #call, static_cast<unsigned>(hrCall_));       \
      throw static_cast<HRESULT>(hrCall_);                                                      \
    }                                                                                           \
  } while (0)
