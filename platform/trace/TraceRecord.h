// One trace as written by a trace site: what the trace layer hands to a capture (see
// trace/TraceCapture.h) besides formatting it as a line.
#pragma once

#include <string>

#include "win32/WinTypes.h"

namespace trace {

struct TraceRecord {
  std::string provider;
  UCHAR level;
  ULONG flags;
  std::string file;  // the source file's name, without its folder
  int line;
  std::string function;
  std::string message;  // UTF-8
};

}  // namespace trace
