// Threads' message loops for plain windows: GetMessageW and its kin over each thread's queue
// (win32/ThreadQueue.h), and messages sent to a plain window from another thread, which run on
// the window's thread inside its GetMessageW while the sender waits.
//
// Each thread that makes a window or reads its queue has a message state: whether it is in its
// loop (from its first GetMessageW until it takes WM_QUIT or ends) and the messages sent to it.
// A send to a thread out of its loop fails at once instead of waiting for a loop that may never
// come; leaving the loop fails the sends still waiting.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "trace/Trace.h"
#include "ui/Frontend.h"
#include "ui/MessageBox.h"
#include "ui/Window.h"
#include "ui/WindowTable.h"
#include "win32/Clock.h"
#include "win32/Thread.h"

namespace ui {

namespace {

struct MessageState;

struct SentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<MessageState> sender;
  bool done = false;
  DWORD error = 0;  // when it could not be delivered
  LRESULT result = 0;
};

struct MessageState {
  DWORD thread = 0;
  bool looping = false;
  std::condition_variable changed;  // a reply to this thread's send, or a message sent to it
  std::deque<std::shared_ptr<SentMessage>> incoming;
};

// One lock for every thread's state: sends are rare and short to queue.
std::mutex g_mutex;
// Never taken down: a thread that sent or took messages may end while the process ends.
std::map<DWORD, std::shared_ptr<MessageState>>& States() {
  static auto* states = new std::map<DWORD, std::shared_ptr<MessageState>>();
  return *states;
}

void Finish(SentMessage& sent, DWORD error, LRESULT result) {
  sent.done = true;
  sent.error = error;
  sent.result = result;
  sent.sender->changed.notify_all();
}

// Leaves the loop: what waits fails. Under g_mutex.
void LeaveLoop(MessageState& state) {
  state.looping = false;
  for (const auto& sent : state.incoming) Finish(*sent, ERROR_TIMEOUT, 0);
  state.incoming.clear();
}

// The calling thread's state, made on first use; at the thread's end it leaves its loop, its
// plain windows go and other threads no longer find it.
class OwnState {
 public:
  std::shared_ptr<MessageState> Get() {
    if (!m_state) {
      m_state = std::make_shared<MessageState>();
      m_state->thread = GetCurrentThreadId();
      std::lock_guard lock(g_mutex);
      States()[m_state->thread] = m_state;
    }
    return m_state;
  }
  ~OwnState() {
    if (!m_state) return;
    {
      std::lock_guard lock(g_mutex);
      LeaveLoop(*m_state);
      States().erase(m_state->thread);
    }
    RemoveWindowsOfThread(m_state->thread);
  }

 private:
  std::shared_ptr<MessageState> m_state;
};

thread_local OwnState t_state;

LRESULT CallProcedure(const Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  return w.windowProc ? w.windowProc(w.handle, msg, wParam, lParam) : DefWindowProcW(w.handle, msg, wParam, lParam);
}

// Runs the messages other threads sent to this one, in the order they came.
void HandleIncoming(MessageState& self) {
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard lock(g_mutex);
      if (self.incoming.empty()) return;
      sent = self.incoming.front();
      self.incoming.pop_front();
    }
    auto w = FindWindow(sent->window);
    const bool alive = w && w->kind == WindowKind::Plain && w->thread == self.thread;
    const LRESULT result = alive ? CallProcedure(*w, sent->message, sent->wParam, sent->lParam) : 0;
    std::lock_guard lock(g_mutex);
    Finish(*sent, alive ? 0 : ERROR_INVALID_WINDOW_HANDLE, result);
  }
}

bool SendAcross(const Window& w, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  std::shared_ptr<MessageState> self = t_state.Get();
  auto sent = std::make_shared<SentMessage>();
  *sent = SentMessage{w.handle, msg, wParam, lParam, self, false, 0, 0};
  {
    std::lock_guard lock(g_mutex);
    auto target = States().find(w.thread);
    if (target == States().end() || !target->second->looping) {
      TRACE_WARNING("message 0x%04X to window %p: its thread is not in its message loop", msg,
                    static_cast<void*>(w.handle));
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    target->second->incoming.push_back(sent);
    target->second->changed.notify_all();  // the target may itself wait for an answer
  }
  win32::WakeThread(w.thread);
  std::unique_lock lock(g_mutex);
  while (!sent->done) {
    if (self->looping && !self->incoming.empty()) {
      lock.unlock();
      HandleIncoming(*self);
      lock.lock();
      continue;
    }
    self->changed.wait(lock);
  }
  if (sent->error) {
    SetLastError(sent->error);
    return false;
  }
  result = sent->result;
  return true;
}

}  // namespace

void EnsureMessageState() {
  t_state.Get();
  win32::EnsureThreadQueue();
}

bool SendToPlainWindow(const Window& w, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (w.thread == GetCurrentThreadId()) {
    result = CallProcedure(w, msg, wParam, lParam);
    return true;
  }
  return SendAcross(w, msg, wParam, lParam, result);
}

}  // namespace ui

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hWnd && !ui::FindWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  if (hWnd || wMsgFilterMin || wMsgFilterMax) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  ui::EnsureMessageState();
  std::shared_ptr<ui::MessageState> self = ui::t_state.Get();
  {
    std::lock_guard lock(ui::g_mutex);
    self->looping = true;
  }
  // The front end's thread handles the windows' events while it waits (a post wakes it).
  const Vlq07UiFrontend* frontend = ui::Frontend();
  const bool pump = frontend && frontend->isFrontendThread && frontend->waitEvents && frontend->isFrontendThread();
  for (;;) {
    ui::HandleIncoming(*self);
    win32::ThreadMessage m;
    if (pump) {
      if (!win32::TakeThreadMessage(m, 0)) {
        frontend->waitEvents();
        continue;
      }
    } else if (!win32::TakeThreadMessage(m, INFINITE)) {
      continue;  // woken for a message sent to it
    }
    *lpMsg = MSG{static_cast<HWND>(m.window), m.message, m.wParam, m.lParam, GetTickCount(), POINT{0, 0}};
    if (m.message != WM_QUIT) return TRUE;
    std::lock_guard lock(ui::g_mutex);
    ui::LeaveLoop(*self);
    return FALSE;
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg || !lpMsg->hwnd) return 0;
  return SendMessageW(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

void PostQuitMessage(int nExitCode) {
  ui::EnsureMessageState();
  win32::PutThreadMessage(GetCurrentThreadId(), {nullptr, WM_QUIT, static_cast<WPARAM>(nExitCode), 0});
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) {
    ui::EnsureMessageState();
    return PostThreadMessageW(GetCurrentThreadId(), Msg, wParam, lParam);
  }
  auto w = ui::FindWindow(hWnd);
  if (!w) {
    // Another process's window: its process hands the message on.
    if (ui::IsMachineHandle(hWnd)) return ui::PostToMachineWindow(hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!win32::PutThreadMessage(w->thread, {hWnd, Msg, wParam, lParam})) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  ui::MessageBoxPosted(hWnd);
  if (w->topLevel) {
    const Vlq07UiFrontend* frontend = ui::Frontend();
    if (frontend && frontend->wake) frontend->wake();  // its thread may wait in the front end's events
  }
  return TRUE;
}
