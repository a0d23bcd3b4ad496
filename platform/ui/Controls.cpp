// Message delivery (SendMessageW; a plain window's cross-thread rules are in ui/MessageLoop.cpp)
// and the behaviour of the controls, with the actions of a person on them.
#include <algorithm>

#include "trace/Trace.h"
#include "ui/Window.h"

namespace ui {

// Copies at most capacity - 1 characters, terminates them and returns their number without the
// terminator. With capacity 4, "Printer" gives "Pri" and 3. A null buffer or zero capacity writes
// nothing and returns 0.
LRESULT CopyText(const std::u16string& text, WPARAM capacity, LPARAM buffer) {
  auto* out = reinterpret_cast<WCHAR*>(buffer);
  if (!out || capacity == 0) return 0;
  const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

namespace {

bool IsButtonKind(DialogItemKind kind) {
  return kind == DialogItemKind::Button || kind == DialogItemKind::Check || kind == DialogItemKind::Radio;
}

bool IsListKind(DialogItemKind kind) { return kind == DialogItemKind::Combo || kind == DialogItemKind::List; }

// Checks the radio button and clears the other radio buttons of its group: the run of radio
// buttons of the dialog from the one that starts the group up to the next group start.
void CheckRadioInGroup(Window& radio) {
  auto dialog = FindWindow(radio.parent);
  if (!dialog) return;
  const auto& siblings = dialog->children;
  auto self = std::find(siblings.begin(), siblings.end(), radio.handle);
  if (self == siblings.end()) return;
  auto first = self;
  // Walks back to the start of the group: a radio button with the group mark, or one whose
  // predecessor is gone or of another kind. With radio buttons A (group), B, C (group), D, a click
  // on D stops at C, and one on B stops at A.
  while (first != siblings.begin()) {
    auto w = FindWindow(*first);
    if (!w || w->control.kind != DialogItemKind::Radio || w->control.group) break;
    auto before = FindWindow(*(first - 1));
    if (!before || before->control.kind != DialogItemKind::Radio) break;
    --first;
  }
  for (auto it = first; it != siblings.end(); ++it) {
    auto w = FindWindow(*it);
    if (!w || w->control.kind != DialogItemKind::Radio) break;
    // The first button may carry the group mark itself; only a later mark begins the next group.
    if (it != first && w->control.group) break;
    const UINT check = w->handle == radio.handle ? BST_CHECKED : BST_UNCHECKED;
    // Only buttons whose state really changes are reported.
    if (w->control.check != check) {
      w->control.check = check;
      NotifyStateChanged(w->handle);
    }
  }
}

// Answers the text messages for controls of every kind first, then those of the control's own
// kind. Any other message returns 0.
LRESULT ControlMessage(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  ControlState& c = w.control;
  switch (msg) {
    case WM_SETTEXT:
      c.text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      NotifyStateChanged(w.handle);
      // Sent after the text is stored, so a handler that reads the control gets the new text.
      if (c.kind == DialogItemKind::Edit) SendCommand(w.handle, EN_CHANGE);
      return TRUE;
    case WM_GETTEXT: return CopyText(c.text, wParam, lParam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(c.text.size());
  }
  if (IsButtonKind(c.kind)) {
    switch (msg) {
      case BM_GETCHECK: return c.check;
      case BM_SETCHECK:
        // A push button keeps no check state. Setting a radio button this way leaves the rest of
        // its group alone; only BM_CLICK clears the others.
        if (c.kind != DialogItemKind::Button && c.check != wParam) {
          c.check = static_cast<UINT>(wParam);
          NotifyStateChanged(w.handle);
        }
        return 0;
      case BM_CLICK:
        if (!c.enabled) return 0;
        if (c.kind == DialogItemKind::Check) {
          // Any state other than checked becomes checked, so an indeterminate box does too.
          c.check = c.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
          NotifyStateChanged(w.handle);
        } else if (c.kind == DialogItemKind::Radio) {
          CheckRadioInGroup(w);
        }
        // Comes after the state change, so the handler sees the new check state.
        SendCommand(w.handle, BN_CLICKED);
        return 0;
    }
  }
  if (c.kind == DialogItemKind::Edit) {
    switch (msg) {
      // UserType applies the limit; WM_SETTEXT does not, so a program may set a longer text. Zero
      // stands for the largest limit.
      case EM_LIMITTEXT: c.limit = wParam == 0 ? 0x7FFFFFFE : static_cast<UINT>(wParam); return 0;
      case EM_GETLIMITTEXT: return c.limit;
    }
  }
  if (IsListKind(c.kind)) {
    const bool combo = c.kind == DialogItemKind::Combo;
    const LRESULT err = combo ? CB_ERR : LB_ERR;
    if (msg == (combo ? CB_ADDSTRING : LB_ADDSTRING)) {
      if (c.items.size() >= c.capacity) return combo ? CB_ERRSPACE : LB_ERRSPACE;
      c.items.push_back(lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
      NotifyStateChanged(w.handle);
      // Items are appended without sorting, so the new index is the last one: the third string
      // added returns 2.
      return static_cast<LRESULT>(c.items.size() - 1);
    }
    if (msg == (combo ? CB_RESETCONTENT : LB_RESETCONTENT)) {
      c.items.clear();
      c.selection = -1;
      // The text may still be that of an item just removed, as CB_SETCURSEL copies it there.
      if (combo) c.text.clear();
      NotifyStateChanged(w.handle);
      return 0;
    }
    if (msg == (combo ? CB_GETCOUNT : LB_GETCOUNT)) return static_cast<LRESULT>(c.items.size());
    // wParam is unsigned, so an index of -1 arrives as a huge value and fails the same range
    // check.
    if (msg == (combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN))
      return wParam < c.items.size() ? static_cast<LRESULT>(c.items[wParam].size()) : err;
    if (msg == (combo ? CB_GETLBTEXT : LB_GETTEXT)) {
      if (wParam >= c.items.size() || !lParam) return err;
      const std::u16string& item = c.items[wParam];
      // The message carries no buffer size. The caller must provide room for the item and its
      // terminator, using the length message above to learn the size.
      std::copy(item.begin(), item.end(), reinterpret_cast<WCHAR*>(lParam));
      reinterpret_cast<WCHAR*>(lParam)[item.size()] = 0;
      return static_cast<LRESULT>(item.size());
    }
    if (combo && msg == CB_GETCURSEL) return c.selection < 0 ? CB_ERR : c.selection;
    if (combo && msg == CB_SETCURSEL) {
      const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
      const bool valid = index >= 0 && static_cast<std::size_t>(index) < c.items.size();
      // An index of -1 or beyond the list clears both selection and text and answers CB_ERR. No
      // CBN_SELCHANGE is sent here; UserChoose adds it for a person's choice.
      c.selection = valid ? index : -1;
      c.text = valid ? c.items[static_cast<std::size_t>(index)] : u"";
      NotifyStateChanged(w.handle);
      return valid ? index : CB_ERR;
    }
  }
  if (c.kind == DialogItemKind::Spin) {
    switch (msg) {
      case UDM_SETRANGE32:
        c.low = static_cast<int>(static_cast<INT_PTR>(wParam));
        c.high = static_cast<int>(lParam);
        NotifyStateChanged(w.handle);
        return 0;
      case UDM_GETRANGE32:
        if (wParam) *reinterpret_cast<int*>(wParam) = c.low;
        if (lParam) *reinterpret_cast<int*>(lParam) = c.high;
        return 0;
      case UDM_SETPOS32: {
        const int previous = c.position;
        // The range may be stored upside down, but std::clamp needs low <= high. For a range of
        // 100 to 0, position 150 becomes 100.
        const int low = std::min(c.low, c.high), high = std::max(c.low, c.high);
        c.position = std::clamp(static_cast<int>(lParam), low, high);
        NotifyStateChanged(w.handle);
        return previous;
      }
      case UDM_GETPOS32:
        // The caller's flag reports an error, so FALSE means the position is valid.
        if (lParam) *reinterpret_cast<BOOL*>(lParam) = FALSE;
        return c.position;
    }
  }
  if (c.kind == DialogItemKind::Picture || c.kind == DialogItemKind::Static) {
    switch (msg) {
      case STM_SETIMAGE: {
        // The old handle is returned only if it has the type now being set; replacing an icon by a
        // bitmap returns null.
        HANDLE previous = c.imageType == wParam ? c.image : nullptr;
        c.imageType = static_cast<UINT>(wParam);
        c.image = reinterpret_cast<HANDLE>(lParam);
        // Refreshed together with the handle and before the notification, so that size and pixels
        // match the new image.
        ReadImagePixels(c.image, c.imageType, c.imageWidth, c.imageHeight, c.imagePixels);
        NotifyStateChanged(w.handle);
        return reinterpret_cast<LRESULT>(previous);
      }
      case STM_GETIMAGE: return c.imageType == wParam ? reinterpret_cast<LRESULT>(c.image) : 0;
    }
  }
  return 0;
}

// WM_SETTEXT stores the text and still goes on to the dialog procedure, while the two text queries
// are answered here and never reach it.
LRESULT DialogMessage(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT: w.text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u""; break;
    case WM_GETTEXT: return CopyText(w.text, wParam, lParam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w.text.size());
  }
  if (!w.dialogProc) return 0;
  const INT_PTR handled = w.dialogProc(w.handle, msg, wParam, lParam);
  // A dialog answers a notification through DWLP_MSGRESULT when its procedure handled it.
  if (msg == WM_NOTIFY) {
    // The procedure may have destroyed the dialog, so it is looked up again before its result is
    // read.
    auto again = FindWindow(w.handle);
    return handled && again ? again->messageResult : 0;
  }
  return handled;
}

// A person can act only on a visible, enabled control. A handle that finds no window is refused
// here too, so the callers need no null check of their own.
bool Usable(const std::shared_ptr<Window>& w) {
  return w && w->kind == WindowKind::Control && w->control.enabled && w->control.visible;
}

}  // namespace

// Uses BM_CLICK, so a person's click and a program's take the same path. True means the click was
// delivered.
bool UserClick(HWND control) {
  auto w = FindWindow(control);
  if (!Usable(w) || !IsButtonKind(w->control.kind)) return false;
  SendMessageW(control, BM_CLICK, 0, 0);
  return true;
}

bool UserType(HWND control, const std::u16string& text) {
  auto w = FindWindow(control);
  if (!Usable(w) || w->control.kind != DialogItemKind::Edit) return false;
  // Typing replaces the whole text and is cut to the limit: with limit 3, "12345" becomes "123".
  const std::u16string typed = text.substr(0, w->control.limit);
  SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
  return true;
}

bool UserChoose(HWND control, int index) {
  auto w = FindWindow(control);
  if (!Usable(w) || w->control.kind != DialogItemKind::Combo || index < 0 ||
      static_cast<std::size_t>(index) >= w->control.items.size())
    return false;
  // The selection is set before the command, so a CBN_SELCHANGE handler reads the new choice.
  SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendCommand(control, CBN_SELCHANGE);
  return true;
}

// Asks the parent before moving. True means the arrow was pressed, even if the parent refused the
// change.
bool UserArrow(HWND control, int delta) {
  auto w = FindWindow(control);
  if (!Usable(w) || w->control.kind != DialogItemKind::Spin) return false;
  NMUPDOWN change{};
  change.hdr.hwndFrom = control;
  change.hdr.idFrom = static_cast<UINT_PTR>(w->id);
  change.hdr.code = UDN_DELTAPOS;
  change.iPos = w->control.position;
  change.iDelta = delta;
  // A nonzero answer refuses the move; without a parent nothing can. The parent may also edit the
  // structure: at position 5, changing iDelta from 1 to 10 asks for 15, which UDM_SETPOS32 then
  // clamps to the range.
  const LRESULT refused =
      w->parent ? SendMessageW(w->parent, WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<LPARAM>(&change)) : 0;
  // As Windows does, the new position counts from the one the notification carried.
  if (!refused && FindWindow(control)) SendMessageW(control, UDM_SETPOS32, 0, change.iPos + change.iDelta);
  return true;
}

}  // namespace ui

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // This shared pointer keeps the window object alive during the call, even if a handler destroys
  // the window.
  auto w = ui::FindWindow(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (w->kind) {
    case ui::WindowKind::Control: return ui::ControlMessage(*w, Msg, wParam, lParam);
    case ui::WindowKind::Dialog: return ui::DialogMessage(*w, Msg, wParam, lParam);
    case ui::WindowKind::Sheet: return w->sheetProc ? w->sheetProc(hWnd, Msg, wParam, lParam) : 0;
    case ui::WindowKind::Plain: {
      LRESULT result = 0;
      return ui::SendToPlainWindow(*w, Msg, wParam, lParam, result) ? result : 0;
    }
  }
  return 0;
}
