// Where enabled trace lines go: appended to the file VLQ07_TRACE_FILE names, else standard error.
#pragma once

#include <string>

namespace trace {

// Writes one line (given without its line end) with a single write, so lines of several threads
// and processes never interleave.
void WriteTraceLine(const std::string& line);

}  // namespace trace
