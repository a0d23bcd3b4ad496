// The front end that shows windows to a person: a module loaded at run time (platform/ui/qt,
// "platform_ui_qt.dll") when a program asks for windows (RequestWindows) or the environment says
// VLQ07_UI_FRONTEND=qt. Without one, a modal sheet needs a test's script (SetSheetRunner) and a
// message box a test's answer (SetMessageBoxAnswerer).
#pragma once

#include <functional>
#include <string>

#include "ui/PropertySheet.h"

// What the front end module exports as "Vlq07UiFrontendEntry". Its windows run on the thread of
// the first sheet or message box it shows (the thread of its application object).
struct Vlq07UiFrontend {
  // Shows the sheet until it is closed; the sheet's first page is shown already.
  void (*runSheet)(HWND sheet);
  int (*messageBox)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
  void (*cursorChanged)(HCURSOR cursor);
  // For programs that drive a sheet themselves (the window tests): opens the sheet's window and
  // returns at once (false when no window can be shown), lets the windows handle what is pending,
  // and saves the window as it shows now as a PNG file (false when it cannot).
  bool (*showSheet)(HWND sheet);
  void (*processEvents)();
  bool (*saveScreenshot)(HWND sheet, const char* path);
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

// The wait cursor and the arrow; what SetCursor set last.
HCURSOR WaitCursor();
HCURSOR ArrowCursor();

}  // namespace ui
