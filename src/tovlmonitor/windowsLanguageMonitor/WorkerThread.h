// The base of the monitor's long-lived threads (print worker, state tracker, notification
// client): one thread, an auto-reset event that wakes it, a re-entrant lock and the running and
// exited flags. The thread procedure is given to Start; it sets running on entry, loops on
// WaitForWork while running stays set (read under the lock), and on its way out clears running and
// sets exited under the lock. Stop clears running, wakes the thread and waits, in one-second
// steps of the platform clock, until the procedure has set exited. A step ends early when the
// thread ends; a step of WaitUntilRunning ends early when the procedure sets running or exited.
#pragma once

#include "common/system/PrinterMutex.h"
#include "win32/WinTypes.h"

class CWorkerThread {
 public:
  using ThreadProcedure = DWORD (*)(CWorkerThread* worker);

  CWorkerThread() = default;
  virtual ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Opens the lock, creates the event and starts the thread running `procedure(this)`. False
  // (traced) when the lock, the event or the thread could not be made.
  virtual bool Start(ThreadProcedure procedure);
  void Stop();
  // True once the procedure has set running; false at once when the last Start did not create
  // the thread, or when the procedure has already ended.
  bool WaitUntilRunning();
  // True when the worker event was signalled (or there is no event); false when the wait failed.
  bool WaitForWork();

  // Wakes the thread (one wake for any number of calls before it waits).
  void SignalWork();
  // For the procedure: waits `milliseconds` on the platform clock, or less when Stop comes first
  // (then at once, as every later call). True when the whole time passed.
  bool PauseUnlessStopping(DWORD milliseconds);

  // The procedure's side of the flags, each under the worker lock.
  void SetRunning();
  bool IsRunning();
  void SetExited();
  bool HasExited();

  CPrinterMutex& WorkerLock() { return m_lock; }

 protected:
  HANDLE m_event = nullptr;
  bool m_eventOk = false;
  // Signalled by SetRunning and SetExited: wakes WaitUntilRunning (auto-reset).
  HANDLE m_stateEvent = nullptr;
  // Set by Stop, cleared by Start: ends the procedure's pauses (manual reset).
  HANDLE m_stopEvent = nullptr;
  CPrinterMutex m_lock;
  bool m_running = false;
  bool m_exited = false;
  HANDLE m_thread = nullptr;

 private:
  static DWORD ThreadEntry(LPVOID self);

  ThreadProcedure m_procedure = nullptr;
  bool m_started = false;  // the last Start created the thread
};

// Holds a worker's lock for a scope.
class WorkerLockHold {
 public:
  explicit WorkerLockHold(CWorkerThread& worker) : m_lock(worker.WorkerLock()) { m_lock.Lock(); }
  ~WorkerLockHold() { m_lock.Unlock(); }
  WorkerLockHold(const WorkerLockHold&) = delete;
  WorkerLockHold& operator=(const WorkerLockHold&) = delete;

 private:
  CPrinterMutex& m_lock;
};
