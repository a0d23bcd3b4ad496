// Message boxes: a "#32770" window in the machine's table with a static text and its buttons,
// waited for on the calling thread until a button is pressed or WM_CLOSE ends it.
#include "ui/MessageBox.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "system/Sessions.h"
#include "trace/Trace.h"
#include "ui/Frontend.h"
#include "ui/Window.h"
#include "ui/WindowTable.h"
#include "win32/Thread.h"

namespace ui {

namespace {

// Ids of the two buttons that only the last kind in the table below uses; Windows names them
// IDTRYAGAIN and IDCONTINUE.
constexpr int kTryAgain = 10;
constexpr int kContinue = 11;

// The buttons of each MB_TYPEMASK kind and what WM_CLOSE answers (0: the box ignores it).
struct BoxKind {
  std::vector<MessageBoxButton> buttons;
  int closeAnswer;
};

// The low four bits of the style are the index into the table, so the rows must stay in the order
// of the MB_ values, from MB_OK (0) to MB_CANCELTRYCONTINUE (6). A style of 0x50031 gives 1, the
// OK and Cancel row; a style of 7 lies past the seven rows and gives null.
const BoxKind* KindOf(UINT style) {
  static const BoxKind kinds[] = {
      {{{IDOK, u"OK"}}, IDOK},
      {{{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}, IDCANCEL},
      {{{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}}, 0},
      {{{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}}, IDCANCEL},
      {{{IDYES, u"&Yes"}, {IDNO, u"&No"}}, 0},
      {{{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}}, IDCANCEL},
      {{{IDCANCEL, u"Cancel"}, {kTryAgain, u"&Try Again"}, {kContinue, u"&Continue"}}, IDCANCEL},
  };
  const UINT kind = style & MB_TYPEMASK;
  return kind < std::size(kinds) ? &kinds[kind] : nullptr;
}

// Shared by the thread that waits in Wait and whichever threads deliver messages to BoxProc. The
// fields ended, result and helpPending change under g_lock; the others are filled before the box
// enters the map, except onFrontendThread, which is set when the box can already be reached and is
// atomic for that reason.
struct Box {
  HWND handle = nullptr;
  DWORD thread = 0;
  UINT style = 0;
  std::vector<MessageBoxButton> buttons;
  int closeAnswer = 0;
  MSGBOXCALLBACK help = nullptr;
  DWORD_PTR context = 0;
  std::atomic<bool> onFrontendThread{false};  // its caller waits by handling the front end's events
  bool ended = false;
  int result = 0;
  int helpPending = 0;
};

std::mutex g_lock;
// The map shares ownership, so a thread that has just looked a box up can finish with it even if
// Unmake erases the entry meanwhile.
std::map<HWND, std::shared_ptr<Box>>& Boxes() {
  static std::map<HWND, std::shared_ptr<Box>> boxes;
  return boxes;
}

std::shared_ptr<Box> BoxOf(HWND handle) {
  std::lock_guard guard(g_lock);
  auto it = Boxes().find(handle);
  return it == Boxes().end() ? nullptr : it->second;
}

// The box's thread looks again at what happened to it.
void Wake(const Box& box) {
  win32::WakeThread(box.thread);
  // A box on the front end's thread sleeps in waitEvents, not in the thread's queue, so it needs
  // the front end's own wake as well.
  if (box.onFrontendThread) {
    const Vlq07UiFrontend* frontend = Frontend();
    if (frontend && frontend->wake) frontend->wake();
  }
}

// Called under g_lock. BoxProc returns early for an ended box, so the first answer stands and a
// later press can't replace it.
void End(Box& box, int result) {
  box.ended = true;
  box.result = result;
}

INT_PTR BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  auto box = BoxOf(hwnd);
  if (!box) return FALSE;
  {
    // BoxOf has already released this lock; std::mutex is not recursive, so the lookup must stay
    // outside this block.
    std::lock_guard guard(g_lock);
    if (box->ended) return TRUE;
    switch (msg) {
      case WM_COMMAND: {
        const int id = LOWORD(wParam);
        bool known = false;
        // An id counts only if the box has that button: IDCANCEL sent to an MB_OK box is answered
        // FALSE and changes nothing.
        for (const MessageBoxButton& b : box->buttons) known = known || b.id == id;
        if (!known) return FALSE;
        if (id == IDHELP) {
          // Presses are counted, not flagged, so two presses before the box's thread looks give
          // two help calls.
          ++box->helpPending;
        } else {
          End(*box, id);
        }
        break;
      }
      case WM_CLOSE:
        if (!box->closeAnswer) return TRUE;  // a box without Cancel stays
        End(*box, box->closeAnswer);
        break;
      case WM_DESTROY: End(*box, 0); break;
      default: return FALSE;
    }
  }
  // Done after the lock is released. On the box's own thread no wake is needed: Wait looks at the
  // box again as soon as the message returns.
  if (box->thread != GetCurrentThreadId()) Wake(*box);
  return TRUE;
}

// The box's window: the caption, the text, the buttons.
std::shared_ptr<Box> MakeBox(const MSGBOXPARAMSW& p, const BoxKind& kind) {
  auto box = std::make_shared<Box>();
  box->thread = GetCurrentThreadId();
  box->style = p.dwStyle;
  box->buttons = kind.buttons;
  // Help goes after the kind's own buttons, on this box's copy, so the shared table stays as it
  // is.
  if (p.dwStyle & MB_HELP) box->buttons.push_back({IDHELP, u"Help"});
  box->closeAnswer = kind.closeAnswer;
  box->help = p.lpfnMsgBoxCallback;
  box->context = p.dwContextHelpId;
  HWND machine = NewMachineHandle();
  auto window = AddWindow(WindowKind::Dialog, nullptr, machine);
  box->handle = window->handle;
  window->text = p.lpszCaption ? p.lpszCaption : u"";
  auto text = AddWindow(WindowKind::Control, window->handle);
  text->id = kMessageBoxTextId;
  text->control.kind = DialogItemKind::Static;
  text->control.text = p.lpszText ? p.lpszText : u"";
  for (const MessageBoxButton& b : box->buttons) {
    auto button = AddWindow(WindowKind::Control, window->handle);
    button->id = b.id;
    button->control.kind = DialogItemKind::Button;
    button->control.text = b.text;
  }
  {
    // The box enters the map before the window gets its procedure, because BoxProc answers FALSE
    // for a handle it can't find there.
    std::lock_guard guard(g_lock);
    Boxes()[box->handle] = box;
  }
  window->dialogProc = BoxProc;
  // Without a machine handle the box stays local to this process. The entry is made last, when the
  // text and buttons it copies exist; if entering fails, the box still works here.
  if (machine) {
    TableWindow entry{machine,
                      GetCurrentProcessId(),
                      sys::CurrentSessionId(),
                      kMessageBoxClass,
                      window->text,
                      text->control.text,
                      p.dwStyle,
                      {}};
    for (const MessageBoxButton& b : box->buttons) entry.buttons.push_back({b.id, b.text});
    if (!EnterWindow(entry)) TRACE_WARNING("the message box is not seen by other processes");
  }
  return box;
}

// Withdrawn from the machine's table first, so that other processes stop finding the box before
// its window goes. Takes g_lock, so the caller must not hold it.
void Unmake(const Box& box) {
  WithdrawWindow(box.handle);
  RemoveWindow(box.handle);
  std::lock_guard guard(g_lock);
  Boxes().erase(box.handle);
}

void RunHelp(const Box& box) {
  if (!box.help) return;
  HELPINFO info{};
  info.cbSize = sizeof info;
  info.iContextType = HELPINFO_WINDOW;
  info.iCtrlId = IDHELP;
  info.hItemHandle = box.handle;
  info.dwContextId = box.context;
  box.help(&info);
}

// Waits on the box's thread: runs the help asked for and the messages posted to the thread's
// windows until the box ends. A WM_QUIT taken meanwhile is posted again after the box.
int Wait(Box& box, const Vlq07UiFrontend* frontend) {
  bool quit = false;
  WPARAM quitCode = 0;
  for (;;) {
    {
      std::unique_lock guard(g_lock);
      // Looked at before ended, and one press per round: with two Help presses and then OK, both
      // callbacks run before the wait is over.
      if (box.helpPending > 0) {  // a Help pressed before the button that ended the box runs too
        --box.helpPending;
        // The callback is the caller's code and may open a message box itself, which takes g_lock;
        // holding it here would deadlock.
        guard.unlock();
        RunHelp(box);
        continue;
      }
      if (box.ended) break;
    }
    win32::ThreadMessage m;
    if (box.onFrontendThread) {
      // Takes what is queued without waiting; only an empty queue leads into the front end's
      // events, and each return from them looks at the box again.
      if (!win32::TakeThreadMessage(m, 0)) {
        frontend->waitEvents();
        continue;
      }
    } else if (!win32::TakeThreadMessage(m, INFINITE)) {
      continue;  // woken to look at the box
    }
    if (m.window) {
      // A message for the box itself comes to BoxProc this way, as do those of the thread's other
      // windows, which keep working while the box is open.
      SendMessageW(static_cast<HWND>(m.window), m.message, m.wParam, m.lParam);
    } else if (m.message == WM_QUIT) {
      quit = true;
      quitCode = m.wParam;
    }
  }
  // Posted only now, since a WM_QUIT put back inside the loop would be taken again at once.
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  std::lock_guard guard(g_lock);
  return box.result;
}

}  // namespace

// The outputs are filled even for a box that has ended but is not yet unmade; the return value
// tells the two apart.
bool ReadMessageBox(HWND handle, UINT& style, std::vector<MessageBoxButton>& buttons) {
  auto box = BoxOf(handle);
  if (!box) return false;
  std::lock_guard guard(g_lock);
  style = box->style;
  buttons = box->buttons;
  return !box->ended;
}

void MessageBoxPosted(HWND window) {
  auto box = BoxOf(window);
  // Other boxes wait in the thread's queue, where the posted message itself ends the wait.
  if (box && box->onFrontendThread) Wake(*box);
}

}  // namespace ui

int MessageBoxIndirectW(const MSGBOXPARAMSW* lpmbp) {
  if (!lpmbp || lpmbp->cbSize != sizeof(MSGBOXPARAMSW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Checked before the answerer is asked, so an unknown kind of buttons fails the same way with or
  // without one.
  const ui::BoxKind* kind = ui::KindOf(lpmbp->dwStyle);
  if (!kind) {
    TRACE_ERROR("message box style 0x%08X has no kind of buttons", lpmbp->dwStyle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (ui::MessageBoxAnswerer answerer = ui::CurrentMessageBoxAnswerer())
    return answerer(ui::MessageBoxRecord{lpmbp->hwndOwner, lpmbp->lpszText ? lpmbp->lpszText : u"",
                                         lpmbp->lpszCaption ? lpmbp->lpszCaption : u"", lpmbp->dwStyle});
  // The queue must exist before MakeBox makes the window findable, or an early post would have
  // nowhere to go.
  win32::EnsureThreadQueue();
  const Vlq07UiFrontend* frontend = ui::Frontend();
  auto box = ui::MakeBox(*lpmbp, *kind);
  if (frontend) {
    if (!frontend->showMessageBox || !frontend->showMessageBox(box->handle)) {
      TRACE_WARNING("MessageBoxW: the box cannot be shown");
      // The box is already in the map and perhaps in the machine's table, so a failed show has to
      // take it out again.
      ui::Unmake(*box);
      SetLastError(ERROR_NOT_SUPPORTED);
      return 0;
    }
    // Known once the front end has its application object.
    box->onFrontendThread = frontend->isFrontendThread && frontend->isFrontendThread();
  }
  const int result = ui::Wait(*box, frontend);
  // The front end lets go of the box while its handle still names a window; Unmake then removes
  // that.
  if (frontend && frontend->closeMessageBox) frontend->closeMessageBox(box->handle);
  ui::Unmake(*box);
  return result;
}

// The parameters start zeroed, so there is no help callback: with MB_HELP the button is there, but
// pressing it does nothing.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  MSGBOXPARAMSW params{};
  params.cbSize = sizeof params;
  params.hwndOwner = hWnd;
  params.lpszText = lpText;
  params.lpszCaption = lpCaption;
  params.dwStyle = uType;
  return MessageBoxIndirectW(&params);
}
