// The window table and the window functions that read and change any window.
#include "ui/Window.h"

#include <algorithm>
#include <mutex>

#include "trace/Trace.h"
#include "ui/Frontend.h"
#include "ui/WindowTable.h"
#include "win32/Thread.h"

namespace ui {

namespace {

// State shared by the functions of this file, read and changed under the lock. The mutex is not
// recursive, so code that holds it looks windows up in the map directly; calling FindWindow or
// RemoveWindow there would lock it a second time.
struct Table {
  std::mutex lock;
  std::map<std::uintptr_t, std::shared_ptr<Window>> windows;
  // The next handle to give out. It only grows, by 0x10 a window: 0x10010, then 0x10020, then
  // 0x10030. A handle supplied by the caller does not move it.
  std::uintptr_t next = 0x10010;
  StateObserver observer;
  HWND focus = nullptr;
};

Table& TheTable() {
  static Table table;
  return table;
}

std::uintptr_t Key(HWND handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

std::shared_ptr<Window> AddWindow(WindowKind kind, HWND parent) { return AddWindow(kind, parent, nullptr); }

// Makes the window and enters it under the given handle, or under the next free number when that
// is null. The calling thread is recorded as the maker, which RemoveWindowsOfThread and
// DestroyWindow later compare.
std::shared_ptr<Window> AddWindow(WindowKind kind, HWND parent, HWND handle) {
  auto window = std::make_shared<Window>();
  window->kind = kind;
  window->parent = parent;
  window->thread = GetCurrentThreadId();
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  if (handle) {
    window->handle = handle;
  } else {
    window->handle = reinterpret_cast<HWND>(t.next);
    t.next += 0x10;
  }
  t.windows[Key(window->handle)] = window;
  if (parent) {
    // A parent that is not in the table is no error: the window keeps the parent's handle, but
    // nothing lists it as a child, so removing that parent will not reach it.
    auto p = t.windows.find(Key(parent));
    if (p != t.windows.end()) p->second->children.push_back(window->handle);
  }
  return window;
}

// The shared pointer keeps the Window alive for the caller even if it leaves the table meanwhile.
// No last error is set here; WindowOrError adds that.
std::shared_ptr<Window> FindWindow(HWND handle) {
  if (!handle) return nullptr;
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  auto it = t.windows.find(Key(handle));
  return it == t.windows.end() ? nullptr : it->second;
}

// Unlinks the window from its parent's list, then removes the whole tree below it with a stack
// instead of recursion, all under one lock. An unknown handle changes nothing.
void RemoveWindow(HWND handle) {
  Table& t = TheTable();
  std::vector<HWND> pending{handle};
  std::lock_guard guard(t.lock);
  auto self = t.windows.find(Key(handle));
  if (self != t.windows.end() && self->second->parent) {
    auto p = t.windows.find(Key(self->second->parent));
    if (p != t.windows.end()) std::erase(p->second->children, handle);
  }
  while (!pending.empty()) {
    HWND h = pending.back();
    pending.pop_back();
    auto it = t.windows.find(Key(h));
    if (it == t.windows.end()) continue;
    // The children are copied out before the erase, which may free the Window that holds the list.
    pending.insert(pending.end(), it->second->children.begin(), it->second->children.end());
    // The focus must not stay on a handle that no longer finds a window.
    if (t.focus == h) t.focus = nullptr;
    t.windows.erase(it);
  }
}

// Collects the handles under the lock and removes them after releasing it, since RemoveWindow
// takes the same lock. A window that already went as the child of an earlier one is simply not
// found.
void RemoveWindowsOfThread(DWORD thread) {
  std::vector<HWND> mine;
  {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    for (const auto& [key, w] : t.windows)
      if (w->kind == WindowKind::Plain && w->thread == thread) mine.push_back(w->handle);
  }
  for (HWND h : mine) RemoveWindow(h);
}

// Searches direct children only, in list order, so the first wins when two share an id.
std::shared_ptr<Window> FindChild(HWND dialog, int id) {
  auto parent = FindWindow(dialog);
  if (!parent) return nullptr;
  for (HWND child : parent->children) {
    auto c = FindWindow(child);
    if (c && c->id == id) return c;
  }
  return nullptr;
}

void SetStateObserver(StateObserver observer) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  t.observer = std::move(observer);
}

void NotifyStateChanged(HWND control) {
  StateObserver observer;
  {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    // Copied so that the call happens without the lock: an observer may then look up windows or
    // read the focus without blocking on it.
    observer = t.observer;
  }
  if (observer) observer(control);
}

namespace {

struct Readers {
  std::mutex lock;
  std::vector<ImagePixelReader> list;
};

// Left to the process's end: modules remove their readers as they unload, in any order.
Readers& TheReaders() {
  static auto* readers = new Readers();
  return *readers;
}

}  // namespace

void AddImagePixelReader(ImagePixelReader reader) {
  Readers& r = TheReaders();
  std::lock_guard guard(r.lock);
  r.list.push_back(reader);
}

void RemoveImagePixelReader(ImagePixelReader reader) {
  Readers& r = TheReaders();
  std::lock_guard guard(r.lock);
  // Removes every equal entry, so a reader added twice is gone after one call.
  std::erase(r.list, reader);
}

// Asks the readers in the order they were added, on a copy of the list, so none runs under the
// lock. A null image is offered to no reader.
bool ReadImagePixels(HANDLE image, UINT type, int& width, int& height, std::vector<BYTE>& pixels) {
  std::vector<ImagePixelReader> readers;
  {
    Readers& r = TheReaders();
    std::lock_guard guard(r.lock);
    readers = r.list;
  }
  for (ImagePixelReader reader : readers)
    if (image && reader(image, type, width, height, pixels)) return true;
  // A reader that refused may have written to the outputs, so they are reset before failure is
  // reported.
  width = height = 0;
  pixels.clear();
  return false;
}

// The id travels in the low word and the code in the high one: id 5 with code 2 gives 0x00020005.
// An id is cut to 16 bits, so -1 arrives as 0xFFFF. A control without a parent sends nothing.
void SendCommand(HWND control, WORD code) {
  auto c = FindWindow(control);
  if (!c || !c->parent) return;
  SendMessageW(c->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c->id), code), reinterpret_cast<LPARAM>(control));
}

// Swaps the handle under one lock and sends no focus messages. The handle is not checked here;
// SetFocus does that first.
HWND TakeFocus(HWND window) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  HWND previous = t.focus;
  t.focus = window;
  return previous;
}

HWND CurrentFocus() {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  return t.focus;
}

}  // namespace ui

using ui::FindWindow;

namespace {

std::shared_ptr<ui::Window> WindowOrError(HWND hWnd) {
  auto w = FindWindow(hWnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// The name of a property: an integer atom as "#<atom>", a text as itself.
std::u16string PropertyName(LPCWSTR name) {
  // A value up to 0xFFFF is an atom, not an address, and must not be read as text. Atom 49152
  // becomes "#49152", the same property as that text would name.
  const auto value = reinterpret_cast<std::uintptr_t>(name);
  if (value <= 0xFFFF) {
    std::string digits = "#" + std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
  }
  return std::u16string(name);
}

}  // namespace

// The last error tells the two failures apart: an invalid dialog handle, or a dialog without such
// a control.
HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  if (!WindowOrError(hDlg)) return nullptr;
  auto child = ui::FindChild(hDlg, nIDDlgItem);
  if (!child) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
  }
  return child->handle;
}

int GetDlgCtrlID(HWND hWnd) {
  auto w = WindowOrError(hWnd);
  return w ? w->id : 0;
}

HWND GetParent(HWND hWnd) {
  auto w = WindowOrError(hWnd);
  return w ? w->parent : nullptr;
}

// Another process's window is one while it stands in the machine's table.
BOOL IsWindow(HWND hWnd) { return FindWindow(hWnd) || ui::MachineWindow(hWnd) ? TRUE : FALSE; }

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!WindowOrError(hWnd)) return FALSE;
  return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : u"")) ? TRUE : FALSE;
}

// This process's table comes first; a window found only in the machine's table answers with the
// caption recorded there, as no message is sent to it. A handle in neither ends in WindowOrError,
// which sets the last error.
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!FindWindow(hWnd)) {
    if (auto other = ui::MachineWindow(hWnd))
      return static_cast<int>(
          ui::CopyText(other->caption, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
  }
  if (!WindowOrError(hWnd)) return 0;
  return static_cast<int>(
      SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthW(HWND hWnd) {
  if (!FindWindow(hWnd)) {
    if (auto other = ui::MachineWindow(hWnd)) return static_cast<int>(other->caption.size());
  }
  if (!WindowOrError(hWnd)) return 0;
  return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? SetWindowTextW(item, lpString) : FALSE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  if (!item) {
    // Leaves the caller an empty text instead of an unset buffer, provided there is room for the
    // NUL.
    if (lpString && cchMax > 0) lpString[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(item, lpString, cchMax));
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  // The same 32 bits read two ways: 0xFFFFFFFF is written as "-1" when signed and as "4294967295"
  // when not.
  const std::string digits = bSigned ? std::to_string(static_cast<int>(uValue)) : std::to_string(uValue);
  const std::u16string text(digits.begin(), digits.end());
  return SetDlgItemTextW(hDlg, nIDDlgItem, text.c_str());
}

// Parses the control's stored text: blanks, an optional minus when signed, digits, blanks. Signed
// " -12 " gives -12, returned as 0xFFFFFFF4. As 0 is also a valid number, only lpTranslated tells
// it from a failure.
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  // Set first, so that each early return below reports failure.
  if (lpTranslated) *lpTranslated = FALSE;
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  if (!item) return 0;
  auto w = FindWindow(item);
  const std::u16string& text = w->control.text;
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  // When unsigned, the minus is left in place and fails the digit test below.
  if (bSigned && i < text.size() && text[i] == u'-') negative = true, ++i;
  if (i == text.size()) return 0;
  long long value = 0;
  for (; i < text.size() && text[i] != u' '; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    value = value * 10 + (text[i] - u'0');
    // Checked after every digit, so a long run of digits cannot overflow the 64-bit value.
    if (value > 0xFFFFFFFFLL) return 0;
  }
  while (i < text.size() && text[i] == u' ') ++i;
  // Text after the closing blanks, as in "12 3", makes the whole entry invalid.
  if (i != text.size()) return 0;
  if (negative) value = -value;
  // "3000000000" passes as unsigned but is refused as signed, where the top is 2147483647.
  if (bSigned ? (value < -2147483648LL || value > 2147483647LL) : value > 0xFFFFFFFFLL) return 0;
  if (lpTranslated) *lpTranslated = TRUE;
  return static_cast<UINT>(static_cast<std::int64_t>(value));
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  HWND item = GetDlgItem(hDlg, nIDButton);
  if (!item) return FALSE;
  SendMessageW(item, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  HWND item = GetDlgItem(hDlg, nIDButton);
  return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

// Whether the window was disabled before.
BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  auto w = WindowOrError(hWnd);
  if (!w) return FALSE;
  const bool wasDisabled = !w->control.enabled;
  w->control.enabled = bEnable != FALSE;
  // One flag is the negation of the other's meaning, so equal values mean a change: disabled
  // before (true) and enabled now (true). Repeating the current state notifies nobody.
  if (wasDisabled == w->control.enabled) ui::NotifyStateChanged(hWnd);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
  auto w = FindWindow(hWnd);
  return w && w->control.enabled ? TRUE : FALSE;
}

// Whether the window was visible before.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  auto w = WindowOrError(hWnd);
  if (!w) return FALSE;
  const bool wasVisible = w->control.visible;
  // Every command except SW_HIDE counts as visible; no other distinction is kept.
  w->control.visible = nCmdShow != SW_HIDE;
  if (wasVisible != w->control.visible) ui::NotifyStateChanged(hWnd);
  // A top-level dialog shown to a person: the front end's window for it, when there is one.
  if (w->topLevel && w->control.visible && !wasVisible) {
    const Vlq07UiFrontend* frontend = ui::Frontend();
    // Having no front end is not a failure. When the front end refuses, the window still counts as
    // visible and only a warning is traced.
    if (frontend && frontend->showDialog && !frontend->showDialog(hWnd))
      TRACE_WARNING("the dialog %p cannot be shown", static_cast<void*>(hWnd));
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
  auto w = FindWindow(hWnd);
  return w && w->control.visible ? TRUE : FALSE;
}

// Null takes the focus away from any window; an invalid handle leaves it where it was. A null
// result can therefore also mean that nothing had the focus.
HWND SetFocus(HWND hWnd) {
  if (hWnd && !WindowOrError(hWnd)) return nullptr;
  return ui::TakeFocus(hWnd);
}

HWND GetFocus() { return ui::CurrentFocus(); }

LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? SendMessageW(item, Msg, wParam, lParam) : 0;
}

// Setting a name again replaces its handle. The old handle is not closed, nor is one taken out by
// RemovePropW, which returns it to the caller.
BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData) {
  auto w = WindowOrError(hWnd);
  if (!w || !lpString) return FALSE;
  w->properties[PropertyName(lpString)] = hData;
  return TRUE;
}

HANDLE GetPropW(HWND hWnd, LPCWSTR lpString) {
  auto w = FindWindow(hWnd);
  if (!w || !lpString) return nullptr;
  auto it = w->properties.find(PropertyName(lpString));
  return it == w->properties.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString) {
  auto w = FindWindow(hWnd);
  if (!w || !lpString) return nullptr;
  auto it = w->properties.find(PropertyName(lpString));
  if (it == w->properties.end()) return nullptr;
  HANDLE value = it->second;
  w->properties.erase(it);
  return value;
}

// Only a dialog's message result can be set. Since 0 may also be the previous value, the last
// error is what marks a failure.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  auto w = WindowOrError(hWnd);
  if (!w) return 0;
  if (nIndex != DWLP_MSGRESULT || w->kind != ui::WindowKind::Dialog) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const LONG_PTR previous = w->messageResult;
  w->messageResult = dwNewLong;
  return previous;
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  auto w = WindowOrError(hWnd);
  if (!w) return 0;
  if (nIndex != DWLP_MSGRESULT || w->kind != ui::WindowKind::Dialog) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return w->messageResult;
}

// A dialog or a plain window gets WM_DESTROY and then WM_NCDESTROY; then the window and its
// children leave the table (a top-level dialog also the machine's).
BOOL DestroyWindow(HWND hWnd) {
  // This pointer keeps the Window alive after RemoveWindow, so topLevel can still be read at the
  // end.
  auto w = WindowOrError(hWnd);
  if (!w) return FALSE;
  if (w->kind == ui::WindowKind::Plain && w->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (w->kind == ui::WindowKind::Dialog || w->kind == ui::WindowKind::Plain) {
    // Both messages go out while the window and its children are still in the table, so the
    // handlers can look them up. The children get no messages from here.
    SendMessageW(hWnd, WM_DESTROY, 0, 0);
    SendMessageW(hWnd, WM_NCDESTROY, 0, 0);
  }
  if (w->topLevel) ui::WithdrawWindow(hWnd);
  ui::RemoveWindow(hWnd);
  // A front end showing the window learns that it went.
  if (w->topLevel) ui::NotifyStateChanged(hWnd);
  return TRUE;
}
