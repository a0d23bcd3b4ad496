// Windows, dialogs and their controls, as the driver's property pages use them, and the plain
// windows and message loops of the driver's programs.
//
// Every window lives in one process-wide handle table (ui/Window.h): a dialog made from an
// RT_DIALOG template of a module, its controls, the property sheet that holds pages, and plain
// windows of registered classes. Messages to dialogs, controls and sheets are delivered
// synchronously on the calling thread (SendMessageW runs the receiver's procedure before it
// returns); a plain window's run on its own thread (see GetMessageW below). The controls behave
// as Windows' do where the driver relies on it:
//   - a disabled button ignores BM_CLICK; an enabled one sends BN_CLICKED to its dialog before
//     BM_CLICK returns; check boxes and radio buttons are automatic (a click toggles the box, or
//     checks the radio and clears the others of its group, before BN_CLICKED);
//   - setting an edit's text sends EN_CHANGE; BM_SETCHECK, CB_SETCURSEL and UDM_SETPOS32 notify
//     nothing;
//   - combo and list boxes answer CB_ERRSPACE / LB_ERRSPACE once they hold their capacity
//     (ui::SetListCapacity);
//   - an up-down control has a range and a position and no buddy; a person's arrow click sends
//     UDN_DELTAPOS (NMUPDOWN) to the dialog and moves the position unless the dialog answers
//     non-zero.
#pragma once

#include "imaging/wingdi.h"
#include "resources/Resources.h"
#include "ui/ProgramWindow.h"
#include "win32/ShowCommands.h"
#include "win32/ThreadQueue.h"
#include "win32/WinError.h"
#include "win32/WinTypes.h"

using ATOM = WORD;

struct HICON__;
using HICON = HICON__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;

struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct RECT {
  LONG left, top, right, bottom;
};

struct POINT {
  LONG x, y;
};

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW;

typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

inline LPCWSTR MAKEINTATOM(WORD atom) { return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(atom)); }
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_KEYDOWN = 0x0100;

// Virtual keys a dialog answers.
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_ESCAPE = 0x1B;

inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;
inline constexpr WORD BN_CLICKED = 0;

inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;

inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;

inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr LRESULT CB_ERRSPACE = -2;
inline constexpr WORD CBN_SELCHANGE = 1;

inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT LB_ERRSPACE = -2;

inline constexpr UINT UDM_SETRANGE32 = WM_USER + 111;
inline constexpr UINT UDM_GETRANGE32 = WM_USER + 112;
inline constexpr UINT UDM_SETPOS32 = WM_USER + 113;
inline constexpr UINT UDM_GETPOS32 = WM_USER + 114;
inline constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);

struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};
using LPNMUPDOWN = NMUPDOWN*;

// Window classes and styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
inline constexpr int COLOR_WINDOW = 5;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;

// Window data.
inline constexpr int DWLP_MSGRESULT = 0;

// Message boxes.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_HELP = 0x00004000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
inline constexpr UINT MB_RIGHT = 0x00080000;
inline constexpr UINT MB_RTLREADING = 0x00100000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDHELP = 9;

// What a message box's Help button hands its help callback.
inline constexpr int HELPINFO_WINDOW = 1;
struct HELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;
  DWORD_PTR dwContextId;
  POINT MousePos;
};
using LPHELPINFO = HELPINFO*;

// Images and cursors.
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;
inline constexpr UINT LR_SHARED = 0x8000;
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)

// --- Dialog items ---
// The control of the dialog with that identifier; null with ERROR_CONTROL_ID_NOT_FOUND when the
// dialog has none, ERROR_INVALID_WINDOW_HANDLE for a dialog that is no window.
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
HWND GetParent(HWND hWnd);
BOOL IsWindow(HWND hWnd);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
// The item's text as a decimal number: optional blanks, a '-' when signed, digits and nothing
// else, within the 32-bit range; otherwise 0 with *lpTranslated FALSE.
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
HWND SetFocus(HWND hWnd);
HWND GetFocus();
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);

// Window properties; the name is a text or an integer atom (MAKEINTATOM).
BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);
HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);
HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);
// Only DWLP_MSGRESULT of a dialog; the value held before.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);

// A dialog or a window made by CreateWindowExW gets WM_DESTROY and WM_NCDESTROY before it goes; a
// window made by CreateWindowExW only by its own thread (else ERROR_ACCESS_DENIED).
BOOL DestroyWindow(HWND hWnd);

// --- Plain windows and their message loops ---
// A window class of the process (names compared without regard to case; one name space for the
// whole process). Returns the class atom, or 0 with ERROR_INVALID_PARAMETER (a bad size, no
// procedure or no name) or ERROR_CLASS_ALREADY_EXISTS.
ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
// A window of a registered class (by name or atom), owned by the calling thread, which gets its
// messages. Its procedure receives WM_NCCREATE and WM_CREATE (lParam: the CREATESTRUCTW) before
// the call returns; a WM_NCCREATE answered FALSE or a WM_CREATE answered -1 destroys it again and
// gives null. Null with ERROR_CANNOT_FIND_WND_CLASS for an unknown class. The window is shown
// only with WS_VISIBLE; nothing draws it.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// What a window does with messages its procedure leaves: WM_NCCREATE TRUE, WM_CLOSE destroys the
// window, WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH keep its text; everything else 0.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Nothing is drawn: TRUE for a window.
BOOL UpdateWindow(HWND hWnd);

// Messages sent to a window made by CreateWindowExW from another thread run on the window's
// thread, inside its GetMessageW, while the sender waits (a sender that has a loop of its own
// handles the messages sent to it meanwhile). A thread out of its loop (it has not called
// GetMessageW yet, or took WM_QUIT, or ended) fails such a send at once: 0 with ERROR_TIMEOUT.
// Dialogs, their controls and sheets take their messages on the calling thread.
//
// The calling thread's next message: messages sent to it are handled first, then the posted ones
// (PostMessageW, PostThreadMessageW, PostQuitMessage) in order. FALSE for WM_QUIT (the thread then
// leaves its loop), TRUE otherwise, -1 for no MSG (ERROR_INVALID_PARAMETER), a filter that is no
// window (ERROR_INVALID_WINDOW_HANDLE) or any filter (ERROR_NOT_SUPPORTED: only the whole queue is
// read).
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// No keyboard here: never a character message, FALSE.
BOOL TranslateMessage(const MSG* lpMsg);
// The window's answer to the message (sent to its window); 0 for a thread message.
LRESULT DispatchMessageW(const MSG* lpMsg);
// Posts WM_QUIT (wParam: the exit code) to the calling thread.
void PostQuitMessage(int nExitCode);
// Puts the message in the queue of the window's thread; a null window posts a thread message to
// the calling thread. FALSE with ERROR_INVALID_WINDOW_HANDLE, or ERROR_INVALID_THREAD_ID when the
// window's thread has no queue.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// --- Images, cursors, message boxes ---
// IMAGE_BITMAP: a new bitmap of an RT_BITMAP resource (delete it with DeleteObject); IMAGE_ICON:
// an icon of an RT_GROUP_ICON resource at the size asked (0 x 0: its own size), to free with
// DestroyIcon (FALSE with ERROR_INVALID_HANDLE for a handle that is no live icon). Null with
// ERROR_RESOURCE_NAME_NOT_FOUND or ERROR_INVALID_PARAMETER. A picture control given an icon or a
// bitmap keeps its pixels for a front end.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
BOOL DestroyIcon(HICON hIcon);
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
// The cursor shown before.
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor();
// A message box: answered by a test's script when the process has one (ui::SetMessageBoxAnswerer);
// otherwise a top-level window of class "#32770" in the machine's table (ui/WindowTable.h) with
// the caption, its text in the static control 0xFFFF and a button per the style's MB_TYPEMASK
// (plus Help, IDHELP, with MB_HELP), shown by the front end when the process has one. The call
// returns when a button is pressed (from any process) or on WM_CLOSE: a box with OK only answers
// IDOK, one with Cancel IDCANCEL; Yes/No and Abort/Retry/Ignore boxes ignore WM_CLOSE. Help calls
// lpfnMsgBoxCallback (on the box's thread) with dwContextHelpId and keeps the box. Boxes open from
// any thread, several at once. 0 with ERROR_INVALID_PARAMETER for no parameters or a wrong
// cbSize; 0 with ERROR_NOT_SUPPORTED (traced) when the front end cannot show the box.
using MSGBOXCALLBACK = void (*)(LPHELPINFO lpHelpInfo);
typedef struct tagMSGBOXPARAMSW {
  UINT cbSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpszText;
  LPCWSTR lpszCaption;
  DWORD dwStyle;
  LPCWSTR lpszIcon;
  DWORD_PTR dwContextHelpId;
  MSGBOXCALLBACK lpfnMsgBoxCallback;
  DWORD dwLanguageId;
} MSGBOXPARAMSW, *PMSGBOXPARAMSW;
using LPMSGBOXPARAMSW = PMSGBOXPARAMSW;
int MessageBoxIndirectW(const MSGBOXPARAMSW* lpmbp);
// MessageBoxIndirectW without help.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

// The newest top-level window of the caller's session in the machine's table with that class
// (any when null; compared without regard to case) and exactly that caption (any when null);
// null with ERROR_FILE_NOT_FOUND when there is none. IsWindow and GetWindowTextW read another
// process's windows there, and PostMessageW posts to them without waiting.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);

// A modeless dialog made from the module's RT_DIALOG template, with its controls; the procedure
// receives WM_INITDIALOG (wParam: the first tab stop, lParam: dwInitParam) before the call
// returns. A procedure that answers TRUE has the focus put on the first tab stop the dialog then
// has; FALSE leaves the focus where the procedure put it. Null with ERROR_RESOURCE_NAME_NOT_FOUND
// (no such template) or ERROR_INVALID_DATA (a damaged one, traced).
//
// A dialog without an owner is a top-level window: hidden until ShowWindow shows it, of the
// class "#32770" under the template's caption in the machine's table (ui/WindowTable.h) with its
// push buttons, so that another process finds it (FindWindowW), reads it and posts to it; the
// posts arrive in the queue of the thread that made it. DestroyWindow takes it out of the table.
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// The keyboard of a modeless dialog, for its thread's message loop: a message for the dialog or
// one of its controls is handled here (TRUE), anything else is left to the loop (FALSE).
// WM_KEYDOWN with Tab moves the focus to the next tab stop; Enter presses the focused push button,
// else the default button (WM_COMMAND IDOK when there is none); Escape sends WM_COMMAND IDCANCEL.
// Every other message goes to its window as DispatchMessageW would deliver it.
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
