// The window table of the process: every HWND names one Window, made by CreateDialogParamW (a
// dialog and its controls), by a property sheet (the sheet's own window) or by CreateWindowExW (a
// plain window of a registered class). Handles are never reused, so a stale handle finds nothing.
// A window keeps the thread that made it; a plain window's messages run there (ui/MessageLoop.cpp)
// and it goes when that thread ends.
//
// A control's state is its store (ControlState): what a front end shows and what a test reads.
// The table tells an observer (the front end) about every change of a control's state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "resources/DialogTemplate.h"
#include "ui/WinUser.h"

namespace ui {

using resources::DialogItemKind;

struct ControlState {
  DialogItemKind kind = DialogItemKind::Static;
  int x = 0, y = 0, width = 0, height = 0;  // dialog units, from the template
  std::u16string text;
  bool visible = true;
  bool enabled = true;
  bool group = false;         // a radio button that starts a group
  bool dropDownList = false;  // a combo box chosen from, not typed into
  UINT check = BST_UNCHECKED;
  std::vector<std::u16string> items;  // combo and list boxes
  int selection = -1;                 // combo box; -1 none
  std::size_t capacity = static_cast<std::size_t>(-1);
  int low = 0, high = 100, position = 0;  // up-down control
  UINT limit = 30000;                     // edit: characters a person may type
  UINT imageType = IMAGE_BITMAP;          // picture
  HANDLE image = nullptr;
  // The image's pixels as STM_SETIMAGE set it (top-down blue, green, red, alpha rows), read by the
  // module that owns the image: a front end cannot read another module's GDI objects.
  int imageWidth = 0, imageHeight = 0;
  std::vector<BYTE> imagePixels;
};

enum class WindowKind { Sheet, Dialog, Control, Plain };

// A sheet window's own message handling (ui/PropertySheet.cpp).
using SheetProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct Window {
  HWND handle = nullptr;
  WindowKind kind = WindowKind::Control;
  HWND parent = nullptr;
  int id = 0;
  DWORD thread = 0;                       // GetCurrentThreadId of the maker
  ControlState control;                   // Control
  DLGPROC dialogProc = nullptr;           // Dialog
  LONG_PTR messageResult = 0;             // Dialog: DWLP_MSGRESULT
  int dialogWidth = 0, dialogHeight = 0;  // Dialog: dialog units
  int fontSize = 8;                       // Dialog: points
  std::u16string fontFace;                // Dialog
  DWORD style = 0;                        // Dialog: the template's frame styles
  int defaultId = 0;                      // Dialog: the push button Enter presses (0: none)
  bool topLevel = false;                  // Dialog: no owner, entered in the machine's table
  std::vector<HWND> children;             // in template order
  std::map<std::u16string, HANDLE> properties;
  SheetProc sheetProc;           // Sheet
  std::u16string text;           // Dialog and Sheet: the caption; Plain: the window text
  WNDPROC windowProc = nullptr;  // Plain: its class's procedure
};

// A new window in the table (its handle filled in); the parent, when given, lists it as a child.
std::shared_ptr<Window> AddWindow(WindowKind kind, HWND parent);
// The same under a handle the caller took from the machine's table (ui/WindowTable.h).
std::shared_ptr<Window> AddWindow(WindowKind kind, HWND parent, HWND handle);
// The window of a handle, or null.
std::shared_ptr<Window> FindWindow(HWND handle);
// Removes the window and its children from the table (no messages).
void RemoveWindow(HWND handle);
// WM_GETTEXT's answer: the text into a buffer of `capacity` characters, cut to fit and ended with
// a NUL; the characters copied.
LRESULT CopyText(const std::u16string& text, WPARAM capacity, LPARAM buffer);
// Removes the plain windows of a thread that ends (no messages).
void RemoveWindowsOfThread(DWORD thread);
// The child of a dialog with that control id, or null.
std::shared_ptr<Window> FindChild(HWND dialog, int id);

// The window with the keyboard focus: TakeFocus returns the one that had it before.
HWND TakeFocus(HWND window);
HWND CurrentFocus();

// The observer of control changes: called with the control after its state changed. One per
// process (the front end); empty to remove.
using StateObserver = std::function<void(HWND control)>;
void SetStateObserver(StateObserver observer);
void NotifyStateChanged(HWND control);

// Reads an image's size and pixels (top-down blue, green, red, alpha); false when the image is
// not one of the reader's. Every module that makes GDI images adds one while it is loaded;
// STM_SETIMAGE asks them in turn.
using ImagePixelReader = bool (*)(HANDLE image, UINT type, int& width, int& height, std::vector<BYTE>& pixels);
void AddImagePixelReader(ImagePixelReader reader);
void RemoveImagePixelReader(ImagePixelReader reader);
// The pixels of the first reader that knows the image; false (and nothing) when none does.
bool ReadImagePixels(HANDLE image, UINT type, int& width, int& height, std::vector<BYTE>& pixels);

// A person's actions on a control, as the front end and the test host deliver them: the state
// changes as the control would change it, then the control's notification goes to its dialog.
// Each is refused (false) when the control is disabled or hidden, or is not of a kind that takes
// the action.
bool UserClick(HWND control);                             // buttons, check boxes, radio buttons
bool UserType(HWND control, const std::u16string& text);  // edits: cut to the limit, EN_CHANGE
bool UserChoose(HWND control, int index);                 // combo boxes: CBN_SELCHANGE
bool UserArrow(HWND control, int delta);                  // up-down: UDN_DELTAPOS, then the position

// The template of a module's dialog; false (traced, with the last error as CreateDialogParamW
// sets it) when the module has none of that number or it does not read.
bool LoadDialogTemplate(HINSTANCE module, LPCWSTR name, resources::DialogTemplate& dialog);
// A dialog window with the template's controls; the procedure is set, no message sent yet. A
// handle given (from the machine's table) names the dialog window.
HWND BuildDialog(const resources::DialogTemplate& dialog, HWND parent, DLGPROC procedure, HWND handle = nullptr);

// Whether the control takes the focus by Tab (push buttons, check boxes, radio buttons, edits,
// combo and list boxes) while it is visible and enabled.
bool IsTabStop(const Window& control);
// The dialog's next tab stop after `from` in template order, wrapping around (the first one for
// null); null when it has none.
HWND NextTabStop(HWND dialog, HWND from);

// Delivers a message to a plain window: on its own thread at once, from another thread inside
// the window thread's GetMessageW (ui/MessageLoop.cpp). False, with the last error set, when it
// could not be delivered (see SendMessageW in WinUser.h).
bool SendToPlainWindow(const Window& window, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
// Gives the calling thread its message loop state and its queue (a thread that makes a window).
void EnsureMessageState();

// The notification a control sends its dialog (WM_COMMAND with the control's id and the code).
void SendCommand(HWND control, WORD code);

}  // namespace ui
