// The front end that shows windows to a person: a module loaded at run time (platform/ui/qt,
// "platform_ui_qt.dll") when a program asks for windows (RequestWindows) or the environment says
// VLQ07_UI_FRONTEND=qt. Without one, a modal sheet needs a test's script (SetSheetRunner) and a
// message box waits for a press from any process unless a test answers it (SetMessageBoxAnswerer).
#pragma once

#include <functional>
#include <string>

#include "ui/PropertySheet.h"

// What the front end module exports as "Vlq07UiFrontendEntry". Its windows run on the thread of
// the first sheet or message box it shows (the thread of its application object).
struct Vlq07UiFrontend {
  // Shows the sheet until it is closed; the sheet's first page is shown already.
  void (*runSheet)(HWND sheet);
  void (*cursorChanged)(HCURSOR cursor);
  // For programs that drive a sheet themselves (the window tests): opens the sheet's window and
  // returns at once (false when no window can be shown), lets the windows handle what is pending,
  // and saves the window as it shows now as a PNG file (false when it cannot).
  bool (*showSheet)(HWND sheet);
  void (*processEvents)();
  bool (*saveScreenshot)(HWND sheet, const char* path);
  // Message boxes (ui/MessageBox.h) of any thread: shown on the front end's thread (in a process
  // without one, a thread of the front end's own), returning at once (false when no window can be
  // shown); taken down when the box ended, however it ended. A person's press on a button goes to
  // the box's button control. A box whose caller is the front end's thread waits by handling the
  // windows' events (waitEvents: until at least one came) and is woken by wake (any thread).
  bool (*showMessageBox)(HWND box);
  void (*closeMessageBox)(HWND box);
  bool (*isFrontendThread)();
  void (*waitEvents)();
  void (*wake)();
  // Saves the message box's window as it shows now as a PNG file (false when it cannot).
  bool (*saveMessageBoxScreenshot)(HWND box, const char* path);
  // A top-level dialog (CreateDialogParamW without an owner) of the front end's thread: its
  // window with the dialog's controls under its caption, shown while the dialog is shown and
  // taken down when it is destroyed; false when no window can be shown. A person's close of the
  // window posts WM_CLOSE to the dialog. Its thread's GetMessageW handles the windows' events
  // while it waits.
  bool (*showDialog)(HWND dialog);
  // Saves the dialog's window as it shows now as a PNG file (false when it cannot).
  bool (*saveDialogScreenshot)(HWND dialog, const char* path);
};
using Vlq07UiFrontendEntryFn = const Vlq07UiFrontend* (*)();

namespace ui {

// A program that shows its windows to a person asks for the front end once, before its first
// sheet; false (traced) when the front end cannot be loaded.
bool RequestWindows();
// The front end, loaded when windows were asked for; null otherwise.
const Vlq07UiFrontend* Frontend();
// The runner of the front end (empty without one).
SheetRunner FrontendSheetRunner();

struct MessageBoxRecord {
  HWND owner = nullptr;
  std::u16string text, caption;
  UINT type = 0;
};
// Answers the process's message boxes in place of a person (empty: none). Returns the one before.
using MessageBoxAnswerer = std::function<int(const MessageBoxRecord&)>;
MessageBoxAnswerer SetMessageBoxAnswerer(MessageBoxAnswerer answerer);
MessageBoxAnswerer CurrentMessageBoxAnswerer();

// The wait cursor and the arrow; what SetCursor set last.
HCURSOR WaitCursor();
HCURSOR ArrowCursor();

}  // namespace ui
