// The machine's table of top-level windows: every process of the machine root sees the windows
// the others entered (class, caption, process, session, and for a message box its text, buttons
// and style), so that one program can find, read and close another's window.
//
// A window in the table has a handle unique on the machine (never reused), taken from the
// counter in <machine root>/windows/next. Its entry is the file <machine root>/windows/<handle>.window,
// which the owning process holds a shared lock on while the window lives: a dead process's
// windows vanish with its locks (a reader that can lock the file alone removes it).
//
// Messages posted to another process's window travel as one datagram to that process's socket
// <machine root>/windows/<pid>.sock (mode 0600), which a thread of the owner takes and posts to
// the window's own thread. Posting never waits for the owner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/WinUser.h"

namespace ui {

struct TableButton {
  int id = 0;
  std::u16string text;
};

struct TableWindow {
  HWND handle = nullptr;
  DWORD process = 0;
  DWORD session = 0;
  std::u16string className;
  std::u16string caption;
  std::u16string text;  // a message box's text
  UINT style = 0;
  std::vector<TableButton> buttons;
};

// A new machine-wide handle; null (traced) when the machine root cannot hold the counter.
HWND NewMachineHandle();
// Whether the handle is of the machine's table (it may be gone by now).
bool IsMachineHandle(HWND handle);

// Enters a window of this process (its handle from NewMachineHandle) and starts the socket that
// takes messages posted to it from other processes. False (traced) when the entry cannot be made.
bool EnterWindow(const TableWindow& window);
// Takes the window out of the table.
void WithdrawWindow(HWND handle);

// The live windows of every process, oldest first.
std::vector<TableWindow> MachineWindows();
// The live window of that handle.
std::optional<TableWindow> MachineWindow(HWND handle);

// Posts to a window of another process: false with ERROR_INVALID_WINDOW_HANDLE when it is gone,
// ERROR_INVALID_THREAD_ID when its process takes no messages.
bool PostToMachineWindow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);

// --- For tests and the road tools: the open windows and a person's press on a button ---
// The open top-level windows of the machine, oldest first.
inline std::vector<TableWindow> OpenWindows() { return MachineWindows(); }
// Presses the window's button of that id, in whichever process the window lives (the press comes
// to the window as BN_CLICKED of that button). False when the window or the button is not there.
bool PressButton(HWND window, int id);

}  // namespace ui
