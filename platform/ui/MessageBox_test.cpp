// Message boxes as windows of the machine's table: their buttons, what WM_CLOSE does to each kind,
// Help, several at once, and the table seen from another process (find, read, press, close, a
// dead process's box gone).
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "ui/MessageBox.h"
#include "ui/WinUser.h"
#include "ui/WindowTable.h"
#include "win32/Clock.h"
#include "win32/Thread.h"
#include "win32/WideText.h"

namespace {

// Waits until a box of that caption stands in the table (the box's thread is making it).
HWND WaitForBox(const std::u16string& caption) {
  // Gives up after 30000 tries with a sleep of 1 ms each, at least 30 seconds, and returns null,
  // which callers must check.
  for (int i = 0; i < 30000; ++i) {
    if (HWND box = FindWindowW(u"#32770", caption.c_str())) return box;
    Sleep(1);
  }
  return nullptr;
}

std::u16string Caption(HWND window) {
  WCHAR text[64] = {};
  GetWindowTextW(window, text, 64);
  return text;
}

// Keeps the order of the table's entry, so a comparison checks the order of the buttons too.
std::vector<int> ButtonIds(const ui::TableWindow& w) {
  std::vector<int> ids;
  for (const ui::TableButton& b : w.buttons) ids.push_back(b.id);
  return ids;
}

// The future comes from std::async, so its destructor waits for the box's thread: a test has to
// end the box before its Opened goes out of scope.
struct Opened {
  std::future<int> answer;
  HWND box = nullptr;
};

// The strings are captured by value because the box's thread may use them after this call's
// arguments are gone. The caption must not be in use by another open box, or WaitForBox may return
// that one.
Opened Open(const std::u16string& caption, UINT style, const std::u16string& text = u"Ribbon out") {
  Opened o;
  o.answer = std::async(std::launch::async,
                        [caption, style, text] { return MessageBoxW(nullptr, text.c_str(), caption.c_str(), style); });
  o.box = WaitForBox(caption);
  return o;
}

TEST(MessageBox, EachKindHasItsButtonsAndAnswersWmCloseAsWindowsDoes) {
  struct Case {
    UINT style;
    std::vector<int> buttons;
    int onClose;  // 0: the box stays
    int press;    // pressed when it stays
  };
  // The icon bits and the high bits of the last row must not alter the kind: 0x50031 ends in 1, so
  // it has OK and Cancel, with Help added behind them.
  const Case cases[] = {
      {MB_OK, {IDOK}, IDOK, 0},
      {MB_OKCANCEL | MB_ICONWARNING, {IDOK, IDCANCEL}, IDCANCEL, 0},
      {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, 0, IDIGNORE},
      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDCANCEL, 0},
      {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, 0, IDNO},
      {MB_RETRYCANCEL | MB_ICONERROR, {IDRETRY, IDCANCEL}, IDCANCEL, 0},
      {0x50031 | MB_HELP, {IDOK, IDCANCEL, IDHELP}, IDCANCEL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Opened o = Open(u"Orvanta", c.style);
    ASSERT_NE(o.box, nullptr);
    auto entry = ui::MachineWindow(o.box);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->className, u"#32770");
    EXPECT_EQ(entry->caption, u"Orvanta");
    EXPECT_EQ(entry->text, u"Ribbon out");
    // The table holds the whole style as it was passed, not just the bits that choose the buttons.
    EXPECT_EQ(entry->style, c.style);
    EXPECT_EQ(entry->process, GetCurrentProcessId());
    EXPECT_EQ(ButtonIds(*entry), c.buttons);
    ASSERT_NE(GetDlgItem(o.box, ui::kMessageBoxTextId), nullptr);
    EXPECT_TRUE(PostMessageW(o.box, WM_CLOSE, 0, 0));
    if (c.onClose) {
      EXPECT_EQ(o.answer.get(), c.onClose);
    } else {
      // It ignored WM_CLOSE: still a window, and a press still ends it.
      EXPECT_EQ(o.answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
      // Had WM_CLOSE ended the box, the answer would not be the id pressed here, so the next check
      // also proves that the close was ignored.
      EXPECT_TRUE(ui::PressButton(o.box, c.press));
      EXPECT_EQ(o.answer.get(), c.press);
    }
    // The answer arrives only after MessageBoxIndirectW has unmade the box, so the window must be
    // gone at once, without polling. The next case uses the same caption and would otherwise find
    // this box.
    EXPECT_FALSE(IsWindow(o.box));
    EXPECT_EQ(FindWindowW(nullptr, u"Orvanta"), nullptr);
  }
}

// Written on the box's thread without a lock; the test reads them after answer.get(), which orders
// the two threads.
std::vector<DWORD_PTR> g_helped;
DWORD g_helpThread = 0;
void RecordHelp(LPHELPINFO info) {
  g_helped.push_back(info->dwContextId);
  g_helpThread = GetCurrentThreadId();
}

TEST(MessageBox, HelpCallsTheCallbackOnTheBoxThreadAndKeepsTheBox) {
  g_helped.clear();
  DWORD boxThread = 0;
  auto answer = std::async(std::launch::async, [&] {
    boxThread = GetCurrentThreadId();
    MSGBOXPARAMSW p{};
    p.cbSize = sizeof p;
    p.lpszText = u"Card jam";
    p.lpszCaption = u"Help box";
    p.dwStyle = MB_OKCANCEL | MB_HELP;
    p.dwContextHelpId = 1234;
    p.lpfnMsgBoxCallback = RecordHelp;
    return MessageBoxIndirectW(&p);
  });
  HWND box = WaitForBox(u"Help box");
  ASSERT_NE(box, nullptr);
  // Both Help presses may be queued before the box's thread runs, and OK behind them. The two
  // recorded contexts show that no press is merged with another or lost when OK ends the box.
  EXPECT_TRUE(ui::PressButton(box, IDHELP));
  EXPECT_TRUE(ui::PressButton(box, IDHELP));
  EXPECT_TRUE(ui::PressButton(box, IDOK));
  EXPECT_EQ(answer.get(), IDOK);
  EXPECT_EQ(g_helped, (std::vector<DWORD_PTR>{1234, 1234}));
  // The callback ran inside the thread that called MessageBoxIndirectW, not on the test's thread
  // that pressed.
  EXPECT_EQ(g_helpThread, boxThread);
}

TEST(MessageBox, ABoxWithoutHelpHasNoHelpButtonToPress) {
  Opened o = Open(u"No help", MB_OK);
  ASSERT_NE(o.box, nullptr);
  EXPECT_FALSE(ui::PressButton(o.box, IDHELP));
  // Cancel is refused as well: an MB_OK box answers WM_CLOSE, but it has no such button.
  EXPECT_FALSE(ui::PressButton(o.box, IDCANCEL));
  EXPECT_TRUE(ui::PressButton(o.box, IDOK));
  EXPECT_EQ(o.answer.get(), IDOK);
}

TEST(MessageBox, SeveralBoxesAtOnceAndTheNewestOfOneCaptionIsFound) {
  Opened first = Open(u"Twice", MB_OKCANCEL, u"first");
  ASSERT_NE(first.box, nullptr);
  Opened other = Open(u"Other", MB_OK);
  // Not made with Open, whose wait would find the first box of this caption at once and return
  // before the second exists.
  auto second = std::async(std::launch::async, [] { return MessageBoxW(nullptr, u"second", u"Twice", MB_OKCANCEL); });
  HWND newest = nullptr;
  // Goes on until the lookup gives a handle other than the first box, which shows that the newer
  // of two equal captions wins.
  for (int i = 0; i < 30000 && (!newest || newest == first.box); ++i) {
    newest = FindWindowW(nullptr, u"Twice");
    if (newest == first.box) Sleep(1);
  }
  ASSERT_NE(newest, first.box);
  EXPECT_EQ(ui::MachineWindow(newest)->text, u"second");
  EXPECT_EQ(FindWindowW(u"#32770", u"twice"), nullptr);  // the caption is exact
  EXPECT_EQ(FindWindowW(u"#32771", u"Twice"), nullptr);
  EXPECT_EQ(FindWindowW(u"#32770", u"Other"), other.box);
  EXPECT_TRUE(PostMessageW(newest, WM_CLOSE, 0, 0));
  EXPECT_EQ(second.get(), IDCANCEL);
  // Closing the newer box must leave the older one open, and the lookup by caption then falls back
  // to it.
  EXPECT_TRUE(IsWindow(first.box));
  EXPECT_EQ(FindWindowW(nullptr, u"Twice"), first.box);
  EXPECT_TRUE(ui::PressButton(first.box, IDOK));
  EXPECT_TRUE(ui::PressButton(other.box, IDOK));
  EXPECT_EQ(first.answer.get(), IDOK);
  EXPECT_EQ(other.answer.get(), IDOK);
}

TEST(MessageBox, BadParametersAreRefused) {
  MSGBOXPARAMSW p{};
  // One byte short: the size has to match exactly.
  p.cbSize = sizeof p - 1;
  EXPECT_EQ(MessageBoxIndirectW(&p), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MessageBoxIndirectW(nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Kinds run from 0 to 6, so 7 is the first value without a row in the table.
  EXPECT_EQ(MessageBoxW(nullptr, u"x", u"y", 0x7), 0);  // no such kind of buttons
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(MessageBox, AHandleThatIsNoWindowIsRefused) {
  // A handle that was given out but never entered in the table, so it has the form of a machine
  // handle and no window behind it.
  HWND stale = ui::NewMachineHandle();
  ASSERT_NE(stale, nullptr);
  EXPECT_FALSE(IsWindow(stale));
  EXPECT_FALSE(PostMessageW(stale, WM_CLOSE, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(ui::PressButton(stale, IDOK));
  EXPECT_EQ(FindWindowW(nullptr, u"nothing of that caption"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A box in a process of its own; its answer is the exit code.
VLQ07_CHILD_ROLE(BoxChild) {
  // The arguments are the caption in UTF-8 and the style as decimal text, as the parent's
  // std::to_string writes it.
  const std::u16string caption = win32::Utf8ToUtf16(args.at(0));
  return MessageBoxW(nullptr, u"from the child", caption.c_str(), static_cast<UINT>(std::stoul(args.at(1))));
}

TEST(MessageBox, AnotherProcessFindsReadsPressesAndClosesTheBox) {
  struct Case {
    const char* caption;
    UINT style;
    bool close;  // WM_CLOSE, else a press of the second button
    int answer;
  };
  const Case cases[] = {
      {"Child Yes No", MB_YESNO, false, IDNO},
      {"Child OK Cancel", MB_OKCANCEL, true, IDCANCEL},
      {"Child OK", MB_OK, true, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    const std::u16string caption = win32::Utf8ToUtf16(c.caption);
    const pid_t child = testsupport::StartChild("BoxChild", {c.caption, std::to_string(c.style)});
    HWND box = WaitForBox(caption);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(IsWindow(box));
    EXPECT_EQ(Caption(box), caption);
    EXPECT_EQ(GetWindowTextLengthW(box), static_cast<int>(caption.size()));
    auto entry = ui::MachineWindow(box);
    ASSERT_TRUE(entry);
    // The entry names the process that made the box, which here is the child and not the one
    // reading.
    EXPECT_EQ(entry->process, static_cast<DWORD>(child));
    EXPECT_EQ(entry->text, u"from the child");
    if (c.close) {
      EXPECT_TRUE(PostMessageW(box, WM_CLOSE, 0, 0));
    } else {
      // The second button's id is read from the other process's entry: for MB_YESNO that is IDNO,
      // the answer expected as exit code.
      EXPECT_TRUE(ui::PressButton(box, entry->buttons.at(1).id));
    }
    EXPECT_EQ(testsupport::WaitChild(child), c.answer);
    EXPECT_FALSE(IsWindow(box));
  }
}

TEST(MessageBox, ADeadProcessesBoxVanishes) {
  // SIGKILL leaves the child no chance to withdraw its box, so the entry has to vanish without its
  // help.
  const pid_t child = testsupport::StartChild("BoxChild", {"Killed", std::to_string(MB_YESNO)});
  HWND box = WaitForBox(u"Killed");
  ASSERT_NE(box, nullptr);
  ::kill(child, SIGKILL);
  // The checks below need the process to have ended, not just to have been sent the signal.
  testsupport::WaitChild(child);
  EXPECT_FALSE(IsWindow(box));
  EXPECT_EQ(FindWindowW(nullptr, u"Killed"), nullptr);
  EXPECT_FALSE(PostMessageW(box, WM_CLOSE, 0, 0));
  for (const ui::TableWindow& w : ui::OpenWindows()) EXPECT_NE(w.caption, u"Killed");
}

}  // namespace
