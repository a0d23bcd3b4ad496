// Modeless top-level dialogs: hidden until shown, in the machine's window table under their
// caption, their focus after WM_INITDIALOG, their keyboard (IsDialogMessageW), and another
// process finding the dialog and posting to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "ui/DialogHost.h"
#include "ui/WinUser.h"
#include "ui/WindowTable.h"
#include "ui/commctrl.h"
#include "win32/Clock.h"
#include "win32/Module.h"
#include "win32/WideText.h"

namespace {

std::vector<std::string> g_dialogLog;
// What WM_INITDIALOG answers, and the control it gives the focus to itself (0: none).
INT_PTR g_initAnswer = TRUE;
int g_initFocus = 0;

INT_PTR TopProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      g_dialogLog.push_back("init " + std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(wParam))) + " " +
                            std::to_string(lParam));
      if (g_initFocus) SetFocus(GetDlgItem(dialog, g_initFocus));
      return g_initAnswer;
    case WM_COMMAND:
      g_dialogLog.push_back("command " + std::to_string(LOWORD(wParam)));
      if (LOWORD(wParam) == IDCANCEL) DestroyWindow(dialog);
      return TRUE;
    case WM_CLOSE: DestroyWindow(dialog); return TRUE;
    case WM_DESTROY: PostQuitMessage(7); return TRUE;
  }
  return FALSE;
}

HMODULE UiTestModule() {
  static HMODULE module = LoadLibraryW(u"vlq07uitest.dll");
  return module;
}

HWND OpenTop(LPARAM parameter = 0, bool keepLog = false) {
  g_dialogLog.clear();
  HWND dialog = CreateDialogParamW(UiTestModule(), MAKEINTRESOURCEW(103), nullptr, TopProc, parameter);
  if (!keepLog) g_dialogLog.clear();
  return dialog;
}

// Runs the thread's loop as a dialog program does, until WM_QUIT; its code.
int RunLoop(HWND dialog) {
  MSG msg{};
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return got < 0 ? -1 : static_cast<int>(msg.wParam);
}

// Handles what is posted so far: a quit posted after it ends the loop.
void Drain(HWND dialog) {
  PostQuitMessage(0);
  RunLoop(dialog);
}

TEST(TopLevelDialog, IsHiddenUntilShownAndStandsInTheMachinesTableUntilDestroyed) {
  InitCommonControls();
  HWND dialog = OpenTop(42, true);
  ASSERT_NE(dialog, nullptr);
  ui::DialogHost host(dialog);
  EXPECT_EQ(g_dialogLog, std::vector<std::string>{"init 201 42"});
  EXPECT_EQ(host.Caption(), u"Top Dialog");
  EXPECT_FALSE(host.Shown());
  ShowWindow(dialog, SW_SHOWNORMAL);
  EXPECT_TRUE(host.Shown());

  EXPECT_EQ(FindWindowW(u"#32770", u"Top Dialog"), dialog);
  const auto entry = ui::MachineWindow(dialog);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->caption, u"Top Dialog");
  ASSERT_EQ(entry->buttons.size(), 2u);
  EXPECT_EQ(entry->buttons[0].id, 1);
  EXPECT_EQ(entry->buttons[0].text, u"Close");
  EXPECT_EQ(entry->buttons[1].id, 203);

  EXPECT_TRUE(DestroyWindow(dialog));
  EXPECT_FALSE(host.Open());
  EXPECT_EQ(FindWindowW(u"#32770", u"Top Dialog"), nullptr);
  EXPECT_FALSE(ui::MachineWindow(dialog));
  EXPECT_EQ(RunLoop(dialog), 7);  // the quit WM_DESTROY posted
}

TEST(TopLevelDialog, InitDialogsAnswerDecidesTheFocus) {
  struct Case {
    INT_PTR answer;
    int ownFocus;  // what the procedure focuses itself
    int focused;   // where the focus is afterwards
  } cases[] = {
      {TRUE, 0, 201},    // the first tab stop: the static text before it takes no focus
      {TRUE, 203, 201},  // TRUE puts the focus on the first tab stop whatever the procedure did
      {FALSE, 203, 203},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focused);
    SetFocus(nullptr);
    g_initAnswer = c.answer;
    g_initFocus = c.ownFocus;
    HWND dialog = OpenTop();
    EXPECT_TRUE(ui::DialogHost(dialog).Focused(c.focused));
    DestroyWindow(dialog);
    EXPECT_EQ(RunLoop(dialog), 7);
  }
  g_initAnswer = TRUE;
  g_initFocus = 0;
}

TEST(TopLevelDialog, TabMovesTheFocusAndEnterAndEscapePressTheirButtons) {
  HWND dialog = OpenTop();
  ui::DialogHost host(dialog);
  HWND combo = GetDlgItem(dialog, 201);
  ASSERT_TRUE(host.Focused(201));
  // Tab passes over the hidden edit and wraps around.
  const int order[] = {1, 203, 201};
  for (int id : order) {
    PostMessageW(combo, WM_KEYDOWN, VK_TAB, 0);
    Drain(dialog);
    EXPECT_TRUE(host.Focused(id)) << id;
  }
  // Enter on the combo box presses the default button, on a push button that button.
  PostMessageW(combo, WM_KEYDOWN, VK_RETURN, 0);
  Drain(dialog);
  SetFocus(GetDlgItem(dialog, 203));
  PostMessageW(GetDlgItem(dialog, 203), WM_KEYDOWN, VK_RETURN, 0);
  Drain(dialog);
  EXPECT_EQ(g_dialogLog, (std::vector<std::string>{"command 1", "command 203"}));
  // A message for no window of the dialog is the loop's.
  MSG other{nullptr, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessageW(dialog, &other));
  EXPECT_FALSE(IsDialogMessageW(nullptr, &other));
  // Escape asks to cancel: this dialog goes.
  g_dialogLog.clear();
  PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(RunLoop(dialog), 7);
  EXPECT_EQ(g_dialogLog, std::vector<std::string>{"command 2"});
  EXPECT_FALSE(host.Open());
}

// Finds the dialog by its caption, presses "Go" and then closes the dialog from outside.
VLQ07_CHILD_ROLE(ClosesTopDialog) {
  HWND dialog = nullptr;
  for (int i = 0; i < 30000 && !dialog; ++i) {
    dialog = FindWindowW(nullptr, u"Top Dialog");
    if (!dialog) Sleep(1);
  }
  if (!dialog || !ui::PressButton(dialog, 203)) return 1;
  return PostMessageW(dialog, WM_CLOSE, 0, 0) ? 0 : 2;
}

TEST(TopLevelDialog, AnotherProcessFindsTheDialogByItsCaptionAndPostsToIt) {
  HWND dialog = OpenTop();
  ShowWindow(dialog, SW_SHOWNORMAL);
  const pid_t child = testsupport::StartChild("ClosesTopDialog");
  EXPECT_EQ(RunLoop(dialog), 7);
  EXPECT_EQ(testsupport::WaitChild(child), 0);
  EXPECT_EQ(g_dialogLog, std::vector<std::string>{"command 203"});
  EXPECT_FALSE(IsWindow(dialog));
}

}  // namespace
