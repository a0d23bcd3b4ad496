#include "win32/ThreadPool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"
#include "win32/WinError.h"

namespace win32 {

namespace {

constexpr std::size_t kMaxThreads = 256;

class Pool {
 public:
  void Submit(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    // An idle thread for every waiting item: wake one; otherwise add a thread.
    if (m_idle >= m_tasks.size() || m_threads >= kMaxThreads) {
      m_wake.notify_one();
      return;
    }
    ++m_threads;
    std::thread([this] { Run(); }).detach();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_wake.wait(lock, [this] { return !m_tasks.empty(); });
      --m_idle;
      std::function<void()> task = std::move(m_tasks.front());
      m_tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // the task's captures go before the thread waits again
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  std::size_t m_threads = 0;
  std::size_t m_idle = 0;
};

// Never destroyed: its threads outlive static destruction.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

// A registered wait: the object, a cancel event, and whether a callback runs now.
class WaitRegistration final : public KernelObject {
 public:
  HANDLE object = nullptr;  // the registration's own duplicate of the object's handle
  HANDLE cancel = nullptr;
  std::atomic<bool> calling{false};
  std::thread thread;  // the waiting thread; joined or let go by UnregisterWait
  std::mutex threadMutex;
  ~WaitRegistration() override {
    if (thread.joinable()) thread.detach();  // never unregistered: the process is ending
    if (object) CloseHandle(object);
    if (cancel) CloseHandle(cancel);
  }
};

}  // namespace

void SubmitToThreadPool(std::function<void()> task) { ThePool().Submit(std::move(task)); }

}  // namespace win32

BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE Function, PVOID Context, ULONG Flags) {
  (void)Flags;  // every thread of the pool may run long: a busy pool grows
  if (!Function) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win32::SubmitToThreadPool([Function, Context] { Function(Context); });
  return TRUE;
}

BOOL RegisterWaitForSingleObject(HANDLE* phNewWaitObject, HANDLE hObject, WAITORTIMERCALLBACK Callback, PVOID Context,
                                 ULONG dwMilliseconds, ULONG dwFlags) {
  if (!phNewWaitObject || !Callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto wait = std::make_shared<win32::WaitRegistration>();
  if (!DuplicateHandle(GetCurrentProcess(), hObject, GetCurrentProcess(), &wait->object, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return FALSE;
  wait->cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wait->cancel) return FALSE;
  HANDLE handle = win32::InsertHandle(wait);
  if (!handle) return FALSE;
  const bool once = (dwFlags & WT_EXECUTEONLYONCE) != 0;
  const bool onPool = (dwFlags & (WT_EXECUTEINPERSISTENTTHREAD | WT_EXECUTEINWAITTHREAD)) == 0;
  std::lock_guard<std::mutex> started(wait->threadMutex);
  wait->thread = std::thread([wait, Callback, Context, dwMilliseconds, once, onPool] {
    for (;;) {
      const HANDLE objects[2] = {wait->cancel, wait->object};
      const DWORD result = WaitForMultipleObjects(2, objects, FALSE, dwMilliseconds);
      if (result != WAIT_OBJECT_0 + 1 && result != WAIT_ABANDONED_0 + 1 && result != WAIT_TIMEOUT) return;
      const BOOLEAN timedOut = result == WAIT_TIMEOUT;
      if (WaitForSingleObject(wait->cancel, 0) == WAIT_OBJECT_0) return;
      wait->calling = true;
      if (onPool) {
        win32::SubmitToThreadPool([wait, Callback, Context, timedOut] {
          Callback(Context, timedOut);
          wait->calling = false;
        });
      } else {
        Callback(Context, timedOut);
        wait->calling = false;
      }
      if (once) return;
    }
  });
  *phNewWaitObject = handle;
  return TRUE;
}

BOOL UnregisterWait(HANDLE WaitHandle) {
  auto wait = win32::ReferenceHandleAs<win32::WaitRegistration>(WaitHandle);
  if (!wait) return win32::ReportInvalidHandle();
  SetEvent(wait->cancel);
  CloseHandle(WaitHandle);
  // The waiting thread ends at once unless a callback runs: then it is let go to end by itself
  // (also when the callback itself unregisters), otherwise it is joined, so that no thread of the
  // wait outlives it.
  const bool calling = wait->calling;
  std::lock_guard<std::mutex> lock(wait->threadMutex);
  if (wait->thread.joinable()) {
    if (calling || wait->thread.get_id() == std::this_thread::get_id())
      wait->thread.detach();
    else
      wait->thread.join();
  }
  if (calling) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  return TRUE;
}
