// Window classes and plain windows (RegisterClassExW, CreateWindowExW, DefWindowProcW), and plain
// windows as recipients of device notifications: WM_DEVICECHANGE sent to the window, which runs
// on the window's thread inside its GetMessageW while the record is valid.
#include <map>
#include <mutex>
#include <string>

#include "system/Dbt.h"
#include "trace/Trace.h"
#include "ui/Window.h"
#include "win32/WideString.h"

namespace ui {

namespace {

// Keeps a process-wide list of window classes and makes plain windows from them. RegisterClassExW
// adds a class under the list's lock; CreateWindowExW copies the class out, adds a window that
// carries its procedure, and sends WM_NCCREATE and WM_CREATE before it returns the handle.
// DefWindowProcW gives the default answers, working on the text stored with the window. Creating a
// window also installs, once per process, the resolver that turns a window handle into a recipient
// of device events.
struct WindowClass {
  ATOM atom = 0;
  std::u16string name;
  WNDPROC procedure = nullptr;
};

struct Classes {
  std::mutex lock;
  std::vector<WindowClass> classes;
  ATOM next = 0xC000;  // where Windows' string atoms begin
};

Classes& TheClasses() {
  static Classes classes;
  return classes;
}

// An atom travels in the pointer argument itself, as a value up to 0xFFFF: 0xC001 is an atom, not
// an address. Null passes this test too, so callers rule it out first.
bool IsAtom(LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF; }

// The class of a name or an atom; false when none. Under the classes' lock.
bool FindClassLocked(const Classes& c, LPCWSTR name, WindowClass& out) {
  if (!name) return false;
  for (const WindowClass& k : c.classes) {
    // The atom test decides first because an atom cannot be read as text. Names match without
    // regard to case.
    const bool match = IsAtom(name) ? k.atom == static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name))
                                    : lstrcmpiW(k.name.c_str(), name) == 0;
    if (match) {
      // Copied out, since the vector may move its elements once the lock is released.
      out = k;
      return true;
    }
  }
  return false;
}

bool FindClass(LPCWSTR name, WindowClass& out) {
  Classes& c = TheClasses();
  std::lock_guard guard(c.lock);
  return FindClassLocked(c, name, out);
}

// Holds just the handle and looks the window up at each delivery, so a recipient may outlive its
// window; delivery then ends in a warning.
class WindowRecipient final : public sys::DeviceEventRecipient {
 public:
  explicit WindowRecipient(HWND window) : m_window(window) {}
  void DeliverDeviceEvent(DWORD event, const DEV_BROADCAST_HDR* record) override {
    auto w = FindWindow(m_window);
    LRESULT result = 0;
    if (!w || !SendToPlainWindow(*w, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record), result))
      TRACE_WARNING("device event 0x%04X not delivered to window %p (%u)", event, static_cast<void*>(m_window),
                    w ? GetLastError() : ERROR_INVALID_WINDOW_HANDLE);
  }

 private:
  HWND m_window;
};

// Device notifications find plain windows once the first one is made.
void OfferWindowsAsRecipients() {
  static std::once_flag once;
  std::call_once(once, [] {
    sys::SetWindowRecipientResolver([](HANDLE handle) -> std::shared_ptr<sys::DeviceEventRecipient> {
      auto w = FindWindow(static_cast<HWND>(handle));
      if (!w || w->kind != WindowKind::Plain) return nullptr;
      return std::make_shared<WindowRecipient>(w->handle);
    });
  });
}

}  // namespace

}  // namespace ui

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  if (!lpwcx || lpwcx->cbSize != sizeof(WNDCLASSEXW) || !lpwcx->lpfnWndProc || !lpwcx->lpszClassName ||
      ui::IsAtom(lpwcx->lpszClassName) || !lpwcx->lpszClassName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ui::WindowClass existing;
  ui::Classes& c = ui::TheClasses();
  std::lock_guard guard(c.lock);
  // The search and the append share one lock, so two threads cannot both register the same name.
  if (ui::FindClassLocked(c, lpwcx->lpszClassName, existing)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  c.classes.push_back({c.next++, lpwcx->lpszClassName, lpwcx->lpfnWndProc});
  return c.classes.back().atom;
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  ui::WindowClass cls;
  if (!ui::FindClass(lpClassName, cls)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // Checked before anything is added, so a bad parent leaves nothing to undo.
  if (hWndParent && !ui::FindWindow(hWndParent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  ui::EnsureMessageState();
  ui::OfferWindowsAsRecipients();
  auto window = ui::AddWindow(ui::WindowKind::Plain, hWndParent);
  window->windowProc = cls.procedure;
  window->text = lpWindowName ? lpWindowName : u"";
  window->control.visible = (dwStyle & WS_VISIBLE) != 0;
  HWND handle = window->handle;
  // CREATESTRUCTW lists height before width and y before x, the reverse of this function's
  // parameters.
  CREATESTRUCTW create{
      lpParam,      hInstance,   hMenu,    hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
      lpWindowName, lpClassName, dwExStyle};
  // The two messages refuse differently: WM_NCCREATE with 0, WM_CREATE with -1. After a refused
  // WM_NCCREATE, WM_CREATE is not sent.
  if (!SendMessageW(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) ||
      SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    // The procedure may have destroyed the window while handling these messages, hence the second
    // lookup.
    if (ui::FindWindow(handle)) DestroyWindow(handle);
    return nullptr;
  }
  return handle;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto w = ui::FindWindow(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (Msg) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_SETTEXT: w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u""; return TRUE;
    case WM_GETTEXT: return ui::CopyText(w->text, wParam, lParam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
  }
  // Zero also lets WM_CREATE succeed, so a procedure that forwards everything here still gets its
  // window.
  return 0;
}

// Only checks the handle; nothing is painted and no message is sent.
BOOL UpdateWindow(HWND hWnd) {
  if (!ui::FindWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}
