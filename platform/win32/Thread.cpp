/*
 * Runs Win32-style threads on detached POSIX threads, with a shared ThreadObject behind each
 * handle. CreateThread makes the object and its handle first, starts ThreadMain, and returns once
 * the new thread has recorded its id. ThreadMain then passes the suspend gate, runs the start
 * routine and stores its result. Start and suspension are guarded by the object's own mutex, the
 * end of the thread and its exit code by the kernel lock. A thread started elsewhere gets its
 * object the first time CurrentThreadObject is called on it.
 */
#include "win32/Thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "win32/WinError.h"

namespace win32 {

namespace {

// Code written for a 1 MiB Windows stack that asks for less (32 KiB, say) needs more here, where
// the C library and the sanitizers use more stack for the same work.
constexpr SIZE_T kSmallestStack = 256 * 1024;

// The handle and the running thread each hold a reference, so the object outlives whichever goes
// first.
class ThreadObject final : public KernelObject {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD suspendCount)
      : m_start(start), m_parameter(parameter), m_suspendCount(suspendCount) {}

  // A thread that CreateThread did not start, known from its first use of a thread handle.
  explicit ThreadObject(DWORD id) : m_id(id), m_started(true) {}

  bool IsWaitable() const override { return true; }
  // Looks at the flag and not at the exit code, so a start routine that returns 259, the value of
  // STILL_ACTIVE, still signals its handle.
  bool IsSignalled() override { return m_ended; }

  DWORD Id() const { return m_id; }

  void SetPriority(int priority) { m_priority.store(priority); }
  int Priority() const { return m_priority.load(); }

  DWORD ExitCode() {
    KernelLock lock;
    return m_ended ? m_exitCode : STILL_ACTIVE;
  }

  void Ended(DWORD exitCode) {
    KernelLock lock;
    // Code and flag change under one lock, so ExitCode() cannot see the thread as ended with the
    // old code.
    m_exitCode = exitCode;
    m_ended = true;
    lock.Changed();
  }

  DWORD Resume() {
    std::lock_guard<std::mutex> lock(m_mutex);
    DWORD previous = m_suspendCount;
    // A thread made with CREATE_SUSPENDED has count 1: the first call returns 1 and opens the
    // gate, a second returns 0 and changes nothing.
    if (m_suspendCount > 0 && --m_suspendCount == 0) m_gate.notify_all();
    return previous;
  }

  // In the new thread: records its id, then waits until it is not suspended.
  void Started() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_id = static_cast<DWORD>(::gettid());
    m_started = true;
    // Comes before the wait for the suspend count; otherwise CreateThread would block for good on
    // a suspended thread. The creator and the new thread share this condition variable for
    // different conditions, hence notify_all.
    m_gate.notify_all();
    m_gate.wait(lock, [&] { return m_suspendCount == 0; });
  }

  // In the creating thread: waits until the new thread knows its id.
  void WaitStarted() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_gate.wait(lock, [&] { return m_started; });
  }

  DWORD Run() { return m_start(m_parameter); }

 private:
  LPTHREAD_START_ROUTINE m_start = nullptr;
  LPVOID m_parameter = nullptr;
  std::mutex m_mutex;
  // Serves both m_started and m_suspendCount reaching 0, so each waiter tests its own condition.
  std::condition_variable m_gate;
  DWORD m_suspendCount = 0;
  // Written once, at construction or in Started(); Id() reads it without a lock, so CreateThread
  // calls WaitStarted() first.
  DWORD m_id = 0;
  bool m_started = false;
  std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};
  // Guarded by the kernel lock.
  bool m_ended = false;
  DWORD m_exitCode = STILL_ACTIVE;
};

// The calling thread's object; for a thread CreateThread did not start it is marked ended when
// the thread exits.
struct CurrentThread {
  std::shared_ptr<ThreadObject> object;
  bool foreign = false;
  ~CurrentThread() {
    // Threads from CreateThread are skipped here, since ThreadMain has already stored their real
    // exit code and 0 would overwrite it.
    if (object && foreign) object->Ended(0);
  }
};

thread_local CurrentThread t_current;

void* ThreadMain(void* argument) {
  // The argument is a heap-allocated shared_ptr that this thread now owns; moving it out and
  // deleting the holder leaves self as the thread's own reference.
  std::shared_ptr<ThreadObject> self = std::move(*static_cast<std::shared_ptr<ThreadObject>*>(argument));
  delete static_cast<std::shared_ptr<ThreadObject>*>(argument);
  // Set before the start routine runs, so CurrentThreadObject() finds this object and does not
  // make a second one.
  t_current.object = self;
  self->Started();
  self->Ended(self->Run());
  return nullptr;
}

bool IsThreadPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: return true;
    default: return false;
  }
}

}  // namespace

std::shared_ptr<KernelObject> CurrentThreadObject() {
  if (!t_current.object) {
    t_current.object = std::make_shared<ThreadObject>(static_cast<DWORD>(::gettid()));
    t_current.foreign = true;
  }
  return t_current.object;
}

}  // namespace win32

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread =
      std::make_shared<win32::ThreadObject>(lpStartAddress, lpParameter, (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0);
  // Done before the thread exists, so a failure here needs no running thread to be stopped.
  HANDLE handle = win32::InsertHandle(thread);
  if (!handle) return nullptr;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nothing joins these threads; their end is seen through the ThreadObject.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (dwStackSize != 0) {
    const SIZE_T page = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
    SIZE_T size = std::max(dwStackSize, win32::kSmallestStack);
    // Rounds up to whole pages: with 4096-byte pages, a request for 300000 becomes 303104, and one
    // for 32 KiB is first raised to 262144.
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  auto* argument = new std::shared_ptr<win32::ThreadObject>(thread);
  pthread_t id;
  const int rc = pthread_create(&id, &attr, win32::ThreadMain, argument);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // ThreadMain never ran, so the holder still belongs to this function.
    delete argument;
    CloseHandle(handle);
    // Set after CloseHandle, so that call cannot replace the error the caller reads.
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  thread->WaitStarted();
  if (lpThreadId) *lpThreadId = thread->Id();
  return handle;
}

DWORD ResumeThread(HANDLE hThread) {
  auto thread = win32::ReferenceHandleAs<win32::ThreadObject>(hThread);
  if (!thread) return static_cast<DWORD>(-1);
  return thread->Resume();
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = win32::ReferenceHandleAs<win32::ThreadObject>(hThread);
  if (!thread) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = thread->ExitCode();
  return TRUE;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  auto thread = win32::ReferenceHandleAs<win32::ThreadObject>(hThread);
  if (!thread) return FALSE;
  if (!win32::IsThreadPriority(nPriority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  thread->SetPriority(nPriority);
  return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
  auto thread = win32::ReferenceHandleAs<win32::ThreadObject>(hThread);
  return thread ? thread->Priority() : THREAD_PRIORITY_ERROR_RETURN;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetThreadId(HANDLE Thread) {
  auto thread = win32::ReferenceHandleAs<win32::ThreadObject>(Thread);
  return thread ? thread->Id() : 0;
}
