/*
 * Runs one procedure on its own thread and ends it by cooperation, never by force. Start creates
 * the lock, the events and the thread; the procedure reports its progress through SetRunning and
 * SetExited, sleeps in WaitForWork or PauseUnlessStopping, and leaves once IsRunning turns false.
 * Stop clears the running flag, wakes both kinds of sleep and waits for the thread. The flags
 * running and exited are shared between the threads under the worker lock.
 */
#include "WorkerThread.h"

#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Thread.h"
#include "win32/Wait.h"

namespace {
constexpr DWORD kStopStepMs = 1000;
}

// Closes the two events that Stop keeps for a later Start; it does not end the thread, which is
// left to Stop.
CWorkerThread::~CWorkerThread() {
  m_lock.Close();
  if (m_stateEvent) CloseHandle(m_stateEvent);
  if (m_stopEvent) CloseHandle(m_stopEvent);
}

DWORD CWorkerThread::ThreadEntry(LPVOID self) {
  auto* worker = static_cast<CWorkerThread*>(self);
  return worker->m_procedure(worker);
}

bool CWorkerThread::Start(ThreadProcedure procedure) {
  m_running = false;
  m_exited = false;
  m_thread = nullptr;
  m_started = false;
  m_procedure = procedure;
  m_lock.Open("");
  TRACE_VERBOSE("CWorkerThread::Start: worker lock %s", m_lock.IsOpen() ? "open" : "not open");
  m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_eventOk = m_event != nullptr;
  if (!m_stateEvent) m_stateEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_stopEvent) m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The event is manual-reset and still set from an earlier Stop; without this a restarted
  // worker's pauses would all end at once.
  if (m_stopEvent) ResetEvent(m_stopEvent);
  if (!m_eventOk) TRACE_ERROR("CWorkerThread::Start: CreateEvent failed (error %u)", GetLastError());
  if (!m_lock.IsOpen() || !m_eventOk || !procedure) return false;

  // Held until Start returns, so a procedure that calls SetRunning at once waits until m_thread
  // and m_started are set.
  WorkerLockHold hold(*this);
  if (m_running) return true;
  DWORD threadId = 0;
  m_thread = CreateThread(nullptr, 0, &CWorkerThread::ThreadEntry, this, 0, &threadId);
  if (!m_thread || threadId == 0) {
    TRACE_ERROR("CWorkerThread::Start: CreateThread failed (error %u)", GetLastError());
    if (m_thread) CloseHandle(m_thread);
    m_thread = nullptr;
    return false;
  }
  m_started = true;
  TRACE_INFO("CWorkerThread::Start: thread id %u", threadId);
  return true;
}

// Returns only after the procedure has called SetExited, so it must do so on every path out, and
// Stop must not be called from the worker itself.
void CWorkerThread::Stop() {
  TRACE_VERBOSE("CWorkerThread::Stop");
  if (m_thread) {
    if (m_stopEvent) SetEvent(m_stopEvent);
    // Until the procedure has set exited, ask again at every step: a procedure that had not yet
    // set running when the stop came would otherwise set it afterwards and never end.
    for (;;) {
      {
        WorkerLockHold hold(*this);
        if (m_exited) break;
        if (m_running) {
          m_running = false;
          // Wakes a worker blocked in WaitForWork, which has no time-out of its own.
          if (m_event) SetEvent(m_event);
        }
      }
      TRACE_VERBOSE("CWorkerThread::Stop: waiting for the thread to exit");
      // One step: ends early when the thread has ended.
      WaitForSingleObject(m_thread, kStopStepMs);
    }
    // The procedure has set exited and only returns now.
    WaitForSingleObject(m_thread, INFINITE);
  }
  m_lock.Close();
  if (m_event) CloseHandle(m_event);
  m_event = nullptr;
  m_eventOk = false;
  if (m_thread) CloseHandle(m_thread);
  m_thread = nullptr;
  m_started = false;
}

// False when the thread was not started or has already exited. The state event is auto-reset and
// releases one waiter per signal; another waiter sees the change at its next step, within about
// 1000 ms.
bool CWorkerThread::WaitUntilRunning() {
  if (!m_started) return false;
  for (;;) {
    {
      WorkerLockHold hold(*this);
      if (m_running) return true;
      if (m_exited) return false;
    }
    // One step: ends early when the procedure sets running or exited.
    if (m_stateEvent)
      WaitForSingleObject(m_stateEvent, kStopStepMs);
    else
      Sleep(kStopStepMs);
  }
}

// True means only "look again": Stop wakes it too, so check IsRunning afterwards. Signals sent
// before the wait merge into one, so take all queued work per wake-up.
bool CWorkerThread::WaitForWork() {
  if (!m_event) return true;
  return WaitForSingleObject(m_event, INFINITE) == WAIT_OBJECT_0;
}

void CWorkerThread::SignalWork() {
  if (m_event) SetEvent(m_event);
}

// True when the whole time has passed, false when Stop came: a pause of 2000 ms with a Stop after
// 300 ms returns false at about 300 ms.
bool CWorkerThread::PauseUnlessStopping(DWORD milliseconds) {
  if (!m_stopEvent) {
    Sleep(milliseconds);
    return true;
  }
  return WaitForSingleObject(m_stopEvent, milliseconds) == WAIT_TIMEOUT;
}

void CWorkerThread::SetRunning() {
  WorkerLockHold hold(*this);
  m_running = true;
  if (m_stateEvent) SetEvent(m_stateEvent);
}

bool CWorkerThread::IsRunning() {
  WorkerLockHold hold(*this);
  return m_running;
}

// Both flags change under one hold, so nobody sees a worker that is running and exited.
void CWorkerThread::SetExited() {
  WorkerLockHold hold(*this);
  m_running = false;
  m_exited = true;
  if (m_stateEvent) SetEvent(m_stateEvent);
}

bool CWorkerThread::HasExited() {
  WorkerLockHold hold(*this);
  return m_exited;
}
