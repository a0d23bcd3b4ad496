// The dismiss program, run as the program it is, against message boxes of this process: close
// mode, query mode, the argument counts, a box that ignores WM_CLOSE, two boxes of one caption;
// and in-process on a manual clock, the one second it gives a box to go.
#include "DismissNotification.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TestRoot.h"
#include "ui/WinUser.h"
#include "ui/WindowTable.h"
#include "win32/Clock.h"
#include "win32/FakeClock.h"
#include "win32/WideText.h"

namespace {

struct Outcome {
  // Stays -1 when the pipe can't be created, which matches none of the program's exit codes.
  int code = -1;
  std::string out;
};

// Runs the program with these arguments; its exit code and what it wrote.
Outcome RunProgram(const std::vector<std::string>& args) {
  const std::string program = testsupport::BinaryFolder() + "/vlq07DismissNotification";
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  // In the child the pipe replaces standard output. If execv fails, _exit(127) ends the child
  // without running the test process's exit handlers.
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  Outcome o;
  char buffer[4096];
  // Reading ends once no write end is open, which is why the parent closes its own first. It comes
  // before waitpid so that a child with much output, such as the 10,000-character title, can't
  // block on a full pipe.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    o.out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal becomes 128 plus the signal number, for example 137 for signal 9.
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// Polls about once a millisecond, up to 30,000 times, for a message box (class #32770). Passing
// the handle of an older box of the same caption keeps that one from being taken for the new one.
HWND WaitForBox(const std::u16string& caption, HWND other = nullptr) {
  for (int i = 0; i < 30000; ++i) {
    HWND box = FindWindowW(u"#32770", caption.c_str());
    if (box && box != other) return box;
    Sleep(1);
  }
  return nullptr;
}

// A future from std::async waits in its destructor, so a box that is never answered would hang the
// test at the end of the scope.
struct Box {
  std::future<int> answer;
  HWND handle = nullptr;
};

Box Open(const std::u16string& caption, UINT style, HWND older = nullptr) {
  Box b;
  // MessageBoxW returns only when the box is answered, so it needs a thread of its own.
  b.answer = std::async(std::launch::async,
                        [caption, style] { return MessageBoxW(nullptr, u"Ribbon out", caption.c_str(), style); });
  b.handle = WaitForBox(caption, older);
  return b;
}

TEST(DismissProgram, ClosesOrLooksForTheBoxByItsCaption) {
  struct Case {
    const char* name;
    bool open;  // a box "Orvanta" of that style is open
    UINT style;
    std::vector<std::string> args;
    int code;
    std::string out;
    int answer;  // the box's answer; 0 while it stays open
  };
  const std::string longTitle(10000, 'x');
  // A box with Cancel answers WM_CLOSE with IDCANCEL, one with only OK answers IDOK, and a Yes/No
  // box ignores it. Exit code 6 is also expected where nothing matched, so the open box is checked
  // separately below.
  const Case cases[] = {
      {"no argument", true, MB_OKCANCEL, {}, 0, "", 0},
      {"three arguments", true, MB_OKCANCEL, {"Orvanta", "isErrorMessageDisplayed", "more"}, 0, "Orvanta\n", 0},
      {"close a box with Cancel", true, MB_OKCANCEL, {"Orvanta"}, 6, "Orvanta\n", IDCANCEL},
      {"close a box with OK only", true, MB_OK, {"Orvanta"}, 6, "Orvanta\n", IDOK},
      {"a box that ignores WM_CLOSE", true, MB_YESNO, {"Orvanta"}, 5, "Orvanta\n", 0},
      {"close another caption", true, MB_OKCANCEL, {"Orvanta 2"}, 6, "Orvanta 2\n", 0},
      {"close with no box", false, MB_OK, {"Orvanta"}, 6, "Orvanta\n", 0},
      {"query a box", true, MB_OKCANCEL, {"Orvanta", "isErrorMessageDisplayed"}, 5, "Orvanta\n", 0},
      {"query another caption", true, MB_OKCANCEL, {"orvanta", "x"}, 6, "orvanta\n", 0},
      {"query with no box", false, MB_OK, {"Orvanta", "isErrorMessageDisplayed"}, 6, "Orvanta\n", 0},
      {"a title of 10,000 characters", true, MB_OKCANCEL, {longTitle}, 6, longTitle + "\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Box box;
    if (c.open) {
      box = Open(u"Orvanta", c.style);
      ASSERT_NE(box.handle, nullptr);
    }
    const Outcome o = RunProgram(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, c.out);
    if (!c.open) continue;
    // The program closed the box itself, so its answer is collected without a button press.
    if (c.answer) {
      EXPECT_EQ(box.answer.get(), c.answer);
      EXPECT_FALSE(IsWindow(box.handle));
      continue;
    }
    EXPECT_TRUE(IsWindow(box.handle));  // left open
    // The box is still open and must be ended by a button it really has: a Yes/No box has no OK.
    const int press = (c.style & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    ASSERT_TRUE(ui::PressButton(box.handle, press));
    EXPECT_EQ(box.answer.get(), press);
  }
}

TEST(DismissProgram, OfTwoBoxesOfOneCaptionOnlyTheNewestCloses) {
  Box older = Open(u"Orvanta", MB_OKCANCEL);
  ASSERT_NE(older.handle, nullptr);
  Box newer = Open(u"Orvanta", MB_OKCANCEL, older.handle);
  ASSERT_NE(newer.handle, nullptr);
  // The result is 6 although the older box still has the caption, because the program checks the
  // handle it closed.
  EXPECT_EQ(RunProgram({"Orvanta"}).code, 6);
  EXPECT_EQ(newer.answer.get(), IDCANCEL);
  EXPECT_TRUE(IsWindow(older.handle));
  // A query goes by caption, so it does find the remaining box.
  EXPECT_EQ(RunProgram({"Orvanta", "isErrorMessageDisplayed"}).code, 5);
  EXPECT_EQ(RunProgram({"Orvanta"}).code, 6);
  EXPECT_EQ(older.answer.get(), IDCANCEL);
}

TEST(DismissProgram, AFullSecondOfTheClockPassesBeforeAStubbornBoxCounts) {
  // Opened before the manual clock takes over, since WaitForBox itself calls Sleep.
  Box box = Open(u"Stubborn", MB_YESNO);
  ASSERT_NE(box.handle, nullptr);
  win32::ManualClock clock;
  int code = -1;
  {
    win32::ScopedClock use(clock);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    char program[] = "vlq07DismissNotification", title[] = "Stubborn";
    char* argv[] = {program, title, nullptr};
    std::thread dismiss([&] { code = RunDismissNotification(2, argv, out); });
    // The clock may advance only once the thread is waiting in its Sleep; an earlier advance
    // wouldn't count towards that wait.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(999);
    // At 999 ms the wait of 1000 is one short, so the routine hasn't returned and code keeps its
    // initial value.
    EXPECT_EQ(code, -1);
    clock.Advance(1);
    // After the join code is final, and the file can be closed because the thread no longer writes
    // to it.
    dismiss.join();
    std::fclose(out);
  }
  EXPECT_EQ(code, 5);
  ASSERT_TRUE(ui::PressButton(box.handle, IDYES));
  EXPECT_EQ(box.answer.get(), IDYES);
}

}  // namespace
