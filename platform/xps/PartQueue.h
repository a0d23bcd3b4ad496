// The joint between two filters of XPS parts: a bounded queue that the earlier filter's
// IXpsDocumentConsumer fills and the later filter's IXpsDocumentProvider empties. A full queue
// holds the sender, an empty one the receiver; cancelling the job releases both, and every
// further call gives HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "com/ComPtr.h"
#include "xps/filterpipeline.h"

namespace xps {

constexpr HRESULT XPS_E_PRINT_CANCELLED = HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED);

// The job's cancellation state, and the part names the job uses (GetNewEmptyPart refuses a name
// that is taken).
class JobState {
 public:
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }
  // Registers a wait that Cancel must release.
  void AddWaiter(std::condition_variable* waiter, std::mutex* lock);
  // True when the name was free (and is now taken).
  bool ClaimPartName(const std::u16string& name);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex lock_;
  std::set<std::pair<std::condition_variable*, std::mutex*>> waiters_;
  std::set<std::string> names_;
};

class PartQueue {
 public:
  // capacity 0: unbounded (the sequential mode, where the receiver starts after the sender ends).
  PartQueue(std::shared_ptr<JobState> job, std::size_t capacity);
  HRESULT Push(IUnknown* part);
  // S_OK with a part; S_OK with null once the sender closed and the queue is empty.
  HRESULT Pop(IUnknown** part);
  void Close();

 private:
  std::shared_ptr<JobState> job_;
  std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<CComPtr<IUnknown>> parts_;
  bool closed_ = false;
};

// The receiving end: GetXpsPart over the queue.
IXpsDocumentProvider* CreateQueueProvider(std::shared_ptr<PartQueue> queue, std::shared_ptr<JobState> job);
// The sending end: the Send calls and CloseSender over the queue, GetNewEmptyPart for new parts.
IXpsDocumentConsumer* CreateQueueConsumer(std::shared_ptr<PartQueue> queue, std::shared_ptr<JobState> job);

// GetNewEmptyPart as every consumer answers it.
HRESULT NewEmptyPart(JobState& job, const WCHAR* uri, REFIID riid, void** object, IPrintWriteStream** stream);

}  // namespace xps
