/*
 * Moves XPS parts from one filter's thread to the next and lets a cancelled job release whoever is
 * waiting. Sent parts enter a queue through the consumer object and leave it in the same order
 * through the provider object built on the same queue. Both sides sleep on one condition variable,
 * which the queue registers with the job's shared state when it is constructed. Closing the sender
 * lets the receiver drain what is left and then see the end.
 */
#include "xps/PartQueue.h"

#include <new>

#include "com/ComObject.h"
#include "win32/WideText.h"
#include "xps/PrintStreams.h"
#include "xps/XpsPackage.h"
#include "xps/XpsParts.h"

namespace xps {

void JobState::Cancel() {
  // The flag is set before the waiters are woken, because a wait goes back to sleep unless its
  // condition already sees the cancellation.
  cancelled_.store(true);
  std::set<std::pair<std::condition_variable*, std::mutex*>> waiters;
  {
    std::lock_guard<std::mutex> lock(lock_);
    waiters = waiters_;
  }
  for (auto [waiter, mutex] : waiters) {
    // Taking the waiter's own mutex closes the gap between its last look at the flag and its going
    // to sleep; without it the notification could fall in that gap and be lost.
    std::lock_guard<std::mutex> lock(*mutex);
    waiter->notify_all();
  }
}

void JobState::AddWaiter(std::condition_variable* waiter, std::mutex* lock) {
  std::lock_guard<std::mutex> guard(lock_);
  waiters_.emplace(waiter, lock);
}

bool JobState::ClaimPartName(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(lock_);
  return names_.insert(PartNameKey(win32::Utf16ToUtf8(name))).second;
}

PartQueue::PartQueue(std::shared_ptr<JobState> job, std::size_t capacity) : job_(std::move(job)), capacity_(capacity) {
  job_->AddWaiter(&changed_, &lock_);
}

HRESULT PartQueue::Push(IUnknown* part) {
  if (!part) return E_POINTER;
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [&] { return job_->IsCancelled() || closed_ || capacity_ == 0 || parts_.size() < capacity_; });
  if (job_->IsCancelled()) return XPS_E_PRINT_CANCELLED;
  if (closed_) return E_UNEXPECTED;
  parts_.emplace_back(part);
  // Senders and receivers share the condition variable, so notify_one could wake just another
  // sender and leave the receiver asleep.
  changed_.notify_all();
  return S_OK;
}

HRESULT PartQueue::Pop(IUnknown** part) {
  if (!part) return E_POINTER;
  *part = nullptr;
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [&] { return job_->IsCancelled() || closed_ || !parts_.empty(); });
  if (job_->IsCancelled()) return XPS_E_PRINT_CANCELLED;
  // An empty queue at this point means it was closed. With two parts left at Close, two calls
  // still deliver them and the third gives S_OK with null.
  if (parts_.empty()) return S_OK;
  *part = parts_.front().Detach();
  parts_.pop_front();
  changed_.notify_all();
  return S_OK;
}

void PartQueue::Close() {
  std::lock_guard<std::mutex> lock(lock_);
  closed_ = true;
  changed_.notify_all();
}

HRESULT NewEmptyPart(JobState& job, const WCHAR* uri, REFIID riid, void** object, IPrintWriteStream** stream) {
  if (!object || !stream) return E_POINTER;
  *object = nullptr;
  *stream = nullptr;
  if (!uri || !*uri) return E_INVALIDARG;
  if (job.IsCancelled()) return XPS_E_PRINT_CANCELLED;
  PartKind kind;
  std::string contentType;
  if (riid == IID_IFixedPage) {
    kind = PartKind::Page;
    contentType = kContentTypePage;
  } else if (riid == IID_IPartImage) {
    kind = PartKind::Image;
    contentType = "image/png";
  } else {
    return E_NOINTERFACE;
  }
  const std::u16string name(uri);
  // Validity is tested first, so a malformed name is not claimed. Both a malformed and a taken
  // name give E_INVALIDARG.
  if (!IsValidPartName(win32::Utf16ToUtf8(name)) || !job.ClaimPartName(name)) return E_INVALIDARG;
  CComPtr<IUnknown> part;
  const HRESULT hr = CreateEmptyPartWithStream(kind, name, contentType, &part, stream);
  if (FAILED(hr)) return hr;
  return part->QueryInterface(riid, object);
}

namespace {

class QueueProvider final : public com::ComObject<IXpsDocumentProvider> {
 public:
  QueueProvider(std::shared_ptr<PartQueue> queue, std::shared_ptr<JobState> job)
      : queue_(std::move(queue)), job_(std::move(job)) {}
  STDMETHODIMP GetXpsPart(IUnknown** part) override {
    if (!part) return E_POINTER;
    return queue_->Pop(part);
  }

 private:
  std::shared_ptr<PartQueue> queue_;
  std::shared_ptr<JobState> job_;
};

class QueueConsumer final : public com::ComObject<IXpsDocumentConsumer> {
 public:
  QueueConsumer(std::shared_ptr<PartQueue> queue, std::shared_ptr<JobState> job)
      : queue_(std::move(queue)), job_(std::move(job)) {}
  STDMETHODIMP SendXpsUnknown(IUnknown* part) override { return queue_->Push(part); }
  STDMETHODIMP SendXpsDocument(IXpsDocument* part) override { return queue_->Push(part); }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence* part) override { return queue_->Push(part); }
  STDMETHODIMP SendFixedDocument(IFixedDocument* part) override { return queue_->Push(part); }
  STDMETHODIMP SendFixedPage(IFixedPage* part) override { return queue_->Push(part); }
  STDMETHODIMP CloseSender() override {
    queue_->Close();
    return S_OK;
  }
  STDMETHODIMP GetNewEmptyPart(const WCHAR* uri, REFIID riid, void** object, IPrintWriteStream** stream) override {
    return NewEmptyPart(*job_, uri, riid, object, stream);
  }

 private:
  std::shared_ptr<PartQueue> queue_;
  std::shared_ptr<JobState> job_;
};

}  // namespace

// Returns null when memory runs out; otherwise the caller owns the object's first reference and
// takes it with Attach.
IXpsDocumentProvider* CreateQueueProvider(std::shared_ptr<PartQueue> queue, std::shared_ptr<JobState> job) {
  return new (std::nothrow) QueueProvider(std::move(queue), std::move(job));
}

IXpsDocumentConsumer* CreateQueueConsumer(std::shared_ptr<PartQueue> queue, std::shared_ptr<JobState> job) {
  return new (std::nothrow) QueueConsumer(std::move(queue), std::move(job));
}

}  // namespace xps
