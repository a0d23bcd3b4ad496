// The text of VLQ07_TRACE: which providers are enabled, at which level and with which flags.
// The grammar is described in trace/Trace.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "com/Unknwn.h"
#include "win32/WinTypes.h"

namespace trace {

struct TraceSetting {
  std::string selector;  // "*", a provider name in lower case, or a GUID in upper-case braces
  UCHAR level;
  ULONG flags;
};

struct TraceSettings {
  std::vector<TraceSetting> entries;
  std::vector<std::string> errors;  // one text per entry that was ignored

  // The level and flags the settings give a provider; false when no entry applies to it.
  bool Lookup(std::string_view name, const GUID& guid, UCHAR& level, ULONG& flags) const;
};

TraceSettings ParseTraceSettings(std::string_view text);

}  // namespace trace
