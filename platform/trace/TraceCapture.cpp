/*
 * Collects trace records in memory for as long as a TraceCapture lives. Construction adds the
 * object to a shared list and raises the count that enables every trace site; Deliver, installed
 * as the sink, then copies each record into every listed capture.
 */
#include "trace/TraceCapture.h"

#include <algorithm>

#include "trace/Trace.h"

namespace trace {

namespace {

std::mutex& CapturesLock() {
  static std::mutex lock;
  return lock;
}

std::vector<TraceCapture*>& Captures() {
  static std::vector<TraceCapture*> captures;
  return captures;
}

}  // namespace

TraceCapture::TraceCapture() {
  std::lock_guard<std::mutex> lock(CapturesLock());
  Captures().push_back(this);
  // The sink is stored before the count rises, because a count above zero sends records to it.
  detail::g_captureSink.store(&TraceCapture::Deliver);
  ++detail::g_captures;
}

TraceCapture::~TraceCapture() {
  std::lock_guard<std::mutex> lock(CapturesLock());
  auto& captures = Captures();
  captures.erase(std::remove(captures.begin(), captures.end(), this), captures.end());
  --detail::g_captures;
}

void TraceCapture::Deliver(const TraceRecord& record) {
  // Held for the whole delivery, so no capture can be destroyed midway. The list lock is taken
  // before a capture's own lock; keep that order to avoid deadlock.
  std::lock_guard<std::mutex> lock(CapturesLock());
  for (TraceCapture* capture : Captures()) {
    std::lock_guard<std::mutex> own(capture->lock_);
    capture->records_.push_back(record);
  }
}

std::vector<TraceRecord> TraceCapture::Records() const {
  std::lock_guard<std::mutex> lock(lock_);
  return records_;
}

// Levels 1 and 2 qualify; level 0 is below them in number but means none.
std::vector<TraceRecord> TraceCapture::Errors() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<TraceRecord> errors;
  for (const auto& record : records_)
    if (record.level != TRACE_LEVEL_NONE && record.level <= TRACE_LEVEL_ERROR) errors.push_back(record);
  return errors;
}

bool TraceCapture::Contains(std::string_view text) const {
  std::lock_guard<std::mutex> lock(lock_);
  return std::any_of(records_.begin(), records_.end(),
                     [&](const TraceRecord& record) { return record.message.find(text) != std::string::npos; });
}

void TraceCapture::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  records_.clear();
}

}  // namespace trace
