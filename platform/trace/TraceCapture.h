// Test seam of the tracing: while a TraceCapture lives, every trace site of the process is enabled
// and every trace is recorded in it (besides going where VLQ07_TRACE sends it), so a test can
// check that an error trace was written:
//
//   trace::TraceCapture capture;
//   ... code under test ...
//   EXPECT_TRUE(capture.HasError());
//
// It is test support: it builds into platform_trace_testsupport, which no product links.
// It sees the traces of the code linked into the same module as the test (the test program and
// the static libraries in it). Traces of a plug-in loaded at run time are checked through
// VLQ07_TRACE and VLQ07_TRACE_FILE instead.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "trace/TraceRecord.h"

namespace trace {

class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<TraceRecord> Records() const;
  // The records at error level or worse (error and critical).
  std::vector<TraceRecord> Errors() const;
  bool HasError() const { return !Errors().empty(); }
  // Whether some record's message contains the text.
  bool Contains(std::string_view text) const;
  void Clear();

  // The sink the captures install: every trace written while one is alive.
  static void Deliver(const TraceRecord& record);

 private:
  mutable std::mutex lock_;
  std::vector<TraceRecord> records_;
};

}  // namespace trace
