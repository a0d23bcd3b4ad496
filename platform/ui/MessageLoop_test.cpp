// Plain windows: classes, creation, the default procedure, each thread's message loop, messages
// sent across threads (handled inside the window thread's GetMessageW, refused at once by a
// thread out of its loop), and device notifications to a window from a printer plugged in
// another process.
#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/Dbt.h"
#include "system/DeviceText.h"
#include "system/FakeDevices.h"
#include "testsupport/ChildProcess.h"
#include "ui/WinUser.h"
#include "win32/Thread.h"
#include "win32/WideText.h"

namespace {

// Private messages start above WM_USER so that the default procedure gives them no meaning of its
// own.
constexpr UINT WM_APP_LOOPING = WM_USER + 0x100;  // posted before a loop: the thread is in it
constexpr UINT WM_APP_ASK = WM_USER + 0x101;
constexpr UINT WM_APP_ASK_BACK = WM_USER + 0x102;

// The procedure runs on the thread of each window, so the record is shared between threads and
// guarded.
std::mutex g_mutex;
std::vector<std::pair<UINT, DWORD>> g_seen;  // message and the thread that ran the procedure
// Points into a WindowThread only while its EnterLoop waits; at other times it is null and the
// message has no effect.
std::promise<void>* g_looping = nullptr;
HWND g_askBack = nullptr;  // WM_APP_ASK sends WM_APP_ASK_BACK there first

// Each message is recorded before it is handled, and the lock is released first: WM_APP_ASK sends
// a message that comes back into this procedure on another thread, which needs the same lock.
LRESULT PlainRecordingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lock(g_mutex);
    g_seen.push_back({msg, GetCurrentThreadId()});
  }
  switch (msg) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // A creation parameter of 1 makes WM_CREATE answer -1, which refuses the window; others are
      // accepted.
      return create->lpCreateParams == reinterpret_cast<LPVOID>(1) ? -1 : 0;
    }
    case WM_APP_LOOPING:
      if (g_looping) g_looping->set_value();
      return 0;
    case WM_APP_ASK: {
      const LRESULT back = g_askBack ? SendMessageW(g_askBack, WM_APP_ASK_BACK, 0, 0) : 0;
      // With wParam 5 the answer is 10, or 1010 when g_askBack names a window that adds its 1000,
      // so the result shows whether the nested send got through.
      return static_cast<LRESULT>(wParam) * 2 + back;
    }
    case WM_APP_ASK_BACK: return 1000;
    // Destroying a window of this class leaves a WM_QUIT with code 7 in the thread's queue. Tests
    // have to take it out, or the next loop on this thread would end early.
    case WM_DESTROY: PostQuitMessage(7); return 0;
  }
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

// Registered once for the process, since a second registration of the name fails. MakeWindow
// spells the name in another case, so each use also checks that class names ignore case.
ATOM RecordingClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = PlainRecordingProc;
    c.lpszClassName = u"VLQ07TESTRECORDING";
    return RegisterClassExW(&c);
  }();
  return atom;
}

HWND MakeWindow(LPVOID param = nullptr) {
  RecordingClass();
  return CreateWindowExW(0, u"vlq07TestRecording", u"Recording", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, param);
}

std::vector<UINT> SeenMessages() {
  std::lock_guard lock(g_mutex);
  std::vector<UINT> out;
  for (const auto& s : g_seen) out.push_back(s.first);
  return out;
}

void ClearSeen() {
  std::lock_guard lock(g_mutex);
  g_seen.clear();
}

// Runs the calling thread's loop until WM_QUIT; its exit code.
WPARAM RunLoop() {
  MSG msg;
  BOOL got;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both stop the loop, and the check after
  // it accepts only the first.
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(got, FALSE);
  return msg.wParam;
}

}  // namespace

TEST(PlainWindows, ClassesAreCheckedAndFoundByNameOrAtom) {
  const ATOM atom = RecordingClass();
  ASSERT_NE(atom, 0);
  struct Case {
    const char* what;
    bool given;
    UINT size;
    WNDPROC procedure;
    LPCWSTR name;
    DWORD error;
  } cases[] = {
      {"no class", false, sizeof(WNDCLASSEXW), PlainRecordingProc, u"VLQ07TESTOTHER", ERROR_INVALID_PARAMETER},
      {"size", true, 40, PlainRecordingProc, u"VLQ07TESTOTHER", ERROR_INVALID_PARAMETER},
      {"no procedure", true, sizeof(WNDCLASSEXW), nullptr, u"VLQ07TESTOTHER", ERROR_INVALID_PARAMETER},
      {"no name", true, sizeof(WNDCLASSEXW), PlainRecordingProc, nullptr, ERROR_INVALID_PARAMETER},
      {"empty name", true, sizeof(WNDCLASSEXW), PlainRecordingProc, u"", ERROR_INVALID_PARAMETER},
      {"taken, other case", true, sizeof(WNDCLASSEXW), PlainRecordingProc, u"Vlq07TestRecording",
       ERROR_CLASS_ALREADY_EXISTS},
  };
  for (const Case& c : cases) {
    WNDCLASSEXW wc{};
    wc.cbSize = c.size;
    wc.lpfnWndProc = c.procedure;
    wc.lpszClassName = c.name;
    // Cleared in each round, so that an error left by the case before can't pass for this one's.
    SetLastError(0);
    EXPECT_EQ(RegisterClassExW(c.given ? &wc : nullptr), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }

  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // A null class name is refused too, without a crash; only the missing window is checked.
  EXPECT_EQ(CreateWindowExW(0, nullptr, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);

  HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom), u"By atom", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(byAtom, nullptr);
  EXPECT_FALSE(IsWindowVisible(byAtom)) << "shown only with WS_VISIBLE";
  EXPECT_TRUE(UpdateWindow(byAtom));
  ClearSeen();
  EXPECT_TRUE(DestroyWindow(byAtom));
  // DestroyWindow on the window's own thread runs the procedure directly, so both messages are
  // recorded when it returns.
  EXPECT_EQ(SeenMessages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(byAtom));
  EXPECT_FALSE(UpdateWindow(byAtom));
  // The class is found again by a name in lower case, and WS_VISIBLE among the styles makes the
  // window visible from the start.
  HWND shown = CreateWindowExW(0, u"vlq07testrecording", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                               nullptr, nullptr, nullptr);
  EXPECT_TRUE(IsWindowVisible(shown));
  EXPECT_TRUE(DestroyWindow(shown));
  MSG quit;
  ASSERT_EQ(GetMessageW(&quit, nullptr, 0, 0), FALSE) << "WM_DESTROY posted the quit message";
  EXPECT_EQ(quit.wParam, 7u);
  // Two windows were destroyed, so two quit messages were queued. The first was read above; this
  // loop stops at the second and leaves the queue empty for the next test.
  while (GetMessageW(&quit, nullptr, 0, 0) > 0) {}  // the second window's quit message
}

TEST(PlainWindows, CreationMessagesTheDefaultProcedureAndARefusedCreation) {
  ClearSeen();
  HWND w = MakeWindow();
  ASSERT_NE(w, nullptr);
  // The window's own messages arrive during CreateWindowExW, in this order, without a message
  // loop.
  EXPECT_EQ(SeenMessages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));

  WCHAR text[64] = {};
  EXPECT_EQ(GetWindowTextW(w, text, 64), 9);
  EXPECT_EQ(std::u16string(text), u"Recording");
  EXPECT_TRUE(SetWindowTextW(w, u"Renamed window"));
  EXPECT_EQ(GetWindowTextLengthW(w), 14);
  // A buffer of 5 holds four characters and the terminating zero, and the count returned leaves
  // out the zero.
  EXPECT_EQ(GetWindowTextW(w, text, 5), 4) << "cut to the buffer";
  EXPECT_EQ(std::u16string(text), u"Rena");
  EXPECT_EQ(DefWindowProcW(w, WM_APP_ASK_BACK, 0, 0), 0);
  EXPECT_EQ(DefWindowProcW(reinterpret_cast<HWND>(0x5), WM_NULL, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  ClearSeen();
  // A send to a window of the calling thread is a plain call of its procedure, so the close, the
  // destruction and its messages are over when it returns.
  EXPECT_EQ(SendMessageW(w, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(SeenMessages(), (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(w)) << "the default answer to WM_CLOSE destroys";
  MSG quit;
  ASSERT_EQ(GetMessageW(&quit, nullptr, 0, 0), FALSE);

  ClearSeen();
  // A refused creation still destroys the half-made window, so WM_DESTROY runs and posts a quit
  // message, which the last line of the test takes.
  EXPECT_EQ(MakeWindow(reinterpret_cast<LPVOID>(1)), nullptr) << "WM_CREATE answered -1";
  EXPECT_EQ(SeenMessages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  ASSERT_EQ(GetMessageW(&quit, nullptr, 0, 0), FALSE);
}

TEST(PlainWindows, PostedMessagesComeInOrderAndWmQuitEndsTheLoop) {
  HWND w = MakeWindow();
  ASSERT_NE(w, nullptr);
  ClearSeen();
  // The answer to this one is 21 * 2 = 42, seen only when the message is dispatched; posting runs
  // no procedure.
  EXPECT_TRUE(PostMessageW(w, WM_APP_ASK, 21, 0));
  EXPECT_TRUE(PostMessageW(nullptr, WM_APP_ASK_BACK, 3, 4)) << "a thread message";
  EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP_ASK, 5, 6));
  // The quit message is queued like any other, so the three posts before it are read first and the
  // one after it stays for a later loop.
  PostQuitMessage(42);
  EXPECT_TRUE(PostMessageW(w, WM_APP_ASK, 1, 0)) << "after the quit message: not read by this loop";

  struct Expected {
    HWND window;
    UINT message;
    WPARAM wParam;
    LRESULT dispatched;
  } expected[] = {{w, WM_APP_ASK, 21, 42}, {nullptr, WM_APP_ASK_BACK, 3, 0}, {nullptr, WM_APP_ASK, 5, 0}};
  // Only the first message has a window and reaches the procedure. The other two are dispatched to
  // no window and give 0, although WM_APP_ASK with 5 would have answered 10.
  for (const Expected& e : expected) {
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.hwnd, e.window);
    EXPECT_EQ(msg.message, e.message);
    EXPECT_EQ(msg.wParam, e.wParam);
    EXPECT_FALSE(TranslateMessage(&msg));
    EXPECT_EQ(DispatchMessageW(&msg), e.dispatched);
  }
  MSG msg;
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_EQ(SeenMessages(), (std::vector<UINT>{WM_APP_ASK})) << "thread messages reach no procedure";

  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE) << "the message posted after the quit";
  // The message just read is not dispatched; destroying the window queues a new quit message,
  // which the next GetMessageW returns as FALSE.
  DestroyWindow(w);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(DispatchMessageW(nullptr), 0);

  struct Bad {
    LPMSG msg;
    HWND window;
    UINT low, high;
    DWORD error;
  } bad[] = {{nullptr, nullptr, 0, 0, ERROR_INVALID_PARAMETER},
             {&msg, reinterpret_cast<HWND>(0x5), 0, 0, ERROR_INVALID_WINDOW_HANDLE},
             {&msg, nullptr, WM_USER, WM_USER + 5, ERROR_NOT_SUPPORTED}};
  // Each row breaks one condition: no place for the message, a handle that is no window, a filter
  // range. All give -1, which a loop must tell apart from the 0 of WM_QUIT.
  for (const Bad& b : bad) {
    SetLastError(0);
    EXPECT_EQ(GetMessageW(b.msg, b.window, b.low, b.high), -1);
    EXPECT_EQ(GetLastError(), b.error);
  }
  EXPECT_FALSE(PostMessageW(w, WM_NULL, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// A window on a thread of its own, which enters its loop when told, runs it until WM_QUIT and
// ends when told.
struct WindowThread {
  // Window and id are written by the thread before it fulfils made, and Start waits for that, so
  // the test may read them without a lock once Start has returned.
  HWND window = nullptr;
  DWORD id = 0;
  // The promises mark the thread's stages: made, looping and left are fulfilled on the window's
  // thread, enter and finish by the test. Each can be fulfilled once, so an object serves for one
  // run of its thread.
  std::promise<void> made, enter, looping, left, finish;
  std::thread thread;

  void Start() {
    thread = std::thread([this] {
      window = MakeWindow();
      id = GetCurrentThreadId();
      made.set_value();
      enter.get_future().wait();
      // Posted before the loop but dispatched inside it, so when the procedure handles it the
      // thread counts as being in its loop and sends to it are accepted.
      PostMessageW(window, WM_APP_LOOPING, 0, 0);
      RunLoop();
      left.set_value();
      // Keeps the thread alive after its loop, because its windows go when it ends; the test needs
      // a window whose thread lives but no longer reads messages.
      finish.get_future().wait();
    });
    made.get_future().wait();
  }
  void EnterLoop() {
    auto f = looping.get_future();
    // Set before the thread is released, since the procedure may look at it right after that.
    g_looping = &looping;
    enter.set_value();
    f.wait();
    g_looping = nullptr;
  }
};

TEST(PlainWindows, MessagesSentFromAnotherThreadRunOnTheWindowsThreadInsideItsLoop) {
  WindowThread other;
  other.Start();
  ASSERT_NE(other.window, nullptr);

  SetLastError(0);
  // The window exists, but its thread waits for enter and has never called GetMessageW, so the
  // send returns 0 instead of blocking the test.
  EXPECT_EQ(SendMessageW(other.window, WM_APP_ASK, 5, 0), 0) << "not in its loop yet: refused at once";
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_FALSE(DestroyWindow(other.window));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "only its own thread destroys it";

  other.EnterLoop();
  ClearSeen();
  // Now the same send is queued for the other thread, handled inside its GetMessageW and answered
  // with 5 * 2 = 10.
  EXPECT_EQ(SendMessageW(other.window, WM_APP_ASK, 5, 0), 10);
  {
    std::lock_guard lock(g_mutex);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].second, other.id) << "the procedure ran on the window's thread";
  }

  // While this thread waits for its answer it is in its own loop and handles what is sent to it.
  HWND mine = MakeWindow();
  ASSERT_NE(mine, nullptr);
  // Gives GetMessageW something to return. A thread stays in its loop between calls, so from then
  // on this one can be sent messages while it waits for an answer.
  PostMessageW(mine, WM_NULL, 0, 0);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);  // now in this thread's loop
  g_askBack = mine;
  ClearSeen();
  // This thread sends and waits; the other one, handling the message, sends WM_APP_ASK_BACK to the
  // window here. The waiting thread runs it and answers 1000, and the first send returns 10 +
  // 1000. If a waiting sender did not handle what is sent to it, both threads would block.
  EXPECT_EQ(SendMessageW(other.window, WM_APP_ASK, 5, 0), 1010);
  g_askBack = nullptr;
  {
    std::lock_guard lock(g_mutex);
    ASSERT_EQ(g_seen.size(), 2u);
    // The second message was handled by this thread, in the middle of its own send.
    EXPECT_EQ(g_seen[1], (std::pair<UINT, DWORD>{WM_APP_ASK_BACK, GetCurrentThreadId()}));
  }

  // WM_QUIT takes the thread out of its loop; a send then fails at once.
  ASSERT_TRUE(PostThreadMessageW(other.id, WM_QUIT, 0, 0));
  // Reached only after GetMessageW has returned FALSE, so the thread has certainly left its loop
  // when the next send is tried.
  other.left.get_future().wait();
  SetLastError(0);
  EXPECT_EQ(SendMessageW(other.window, WM_APP_ASK, 5, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_TRUE(IsWindow(other.window));
  other.finish.set_value();
  // The thread's message state is torn down as it ends, and that removes its windows; after the
  // join the error is therefore an invalid handle and no longer a timeout.
  other.thread.join();
  SetLastError(0);
  EXPECT_EQ(SendMessageW(other.window, WM_APP_ASK, 5, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << "its window went with the thread";
  EXPECT_FALSE(IsWindow(other.window));

  DestroyWindow(mine);
  // Takes the quit message that destroying this thread's window has queued.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {}
}

namespace {

constexpr char kPrinterId[] = "USB\\VID_2B4C&PID_0310\\WIN5";

sys::DeviceRecord Printer() {
  return sys::FakeUsbNode(kPrinterId, {"USB\\VID_2B4C&PID_0310"}, "Orvanta Card Printer",
                          {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid});
}

// The defaulted comparison covers the thread as well, so equal lists also prove that the procedure
// ran on the expected thread.
struct DeviceChange {
  DWORD event;
  DWORD size, type;
  std::string classGuid, path;
  DWORD thread;
  bool operator==(const DeviceChange&) const = default;
};

// Without a lock, because DeviceProc runs only on the test's thread: the other device window
// belongs to a thread that never reads its messages.
std::vector<DeviceChange> g_changes;
// The number of changes after which DeviceProc posts the quit message; it has to be set before the
// child starts.
std::size_t g_wanted = 0;

// The record is copied into the list as text and numbers, since it is read only during the call.
// The quit message is posted when the count is exactly g_wanted, so a round ends with its last
// expected change.
LRESULT DeviceProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_DEVICECHANGE) return DefWindowProcW(hWnd, msg, wParam, lParam);
  // The record is read here, while the procedure runs.
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
  g_changes.push_back({static_cast<DWORD>(wParam), record->dbcc_size, record->dbcc_devicetype,
                       sys::GuidText(record->dbcc_classguid), win32::Utf16ToUtf8(record->dbcc_name),
                       GetCurrentThreadId()});
  if (g_changes.size() == g_wanted) PostQuitMessage(0);
  return TRUE;
}

// Called from two threads; the static is initialised once, so the class is registered a single
// time. This procedure posts nothing on WM_DESTROY, so destroying such a window leaves no quit
// message behind.
HWND MakeDeviceWindow() {
  static const bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DeviceProc;
    c.lpszClassName = u"VLQ07TESTDEVICES";
    return RegisterClassExW(&c) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, u"VLQ07TESTDEVICES", u"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
}

// Builds what one event should give: for each of the two interface classes, five equal changes in
// a row, one per registration. Must be called on the window's thread, whose id goes into each
// change.
std::vector<DeviceChange> Expected(DWORD event) {
  std::vector<DeviceChange> out;
  for (const char* cls : {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid}) {
    const std::string path = sys::InterfacePath(kPrinterId, cls);
    // The size runs up to the name plus the name itself in two-byte characters with its final
    // zero: a path of 10 characters adds 22 bytes.
    const DWORD size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * 2);
    for (int i = 0; i < 5; ++i)
      out.push_back({event, size, DBT_DEVTYP_DEVICEINTERFACE, cls, path, GetCurrentThreadId()});
  }
  return out;
}

}  // namespace

// Plugging and unplugging happen in separate child processes, so the events have to cross
// processes to reach the window; the exit code 0 tells that the change was made.
VLQ07_CHILD_ROLE(plug_window_printer) { return sys::PlugFakeDevice(Printer()) ? 0 : 1; }
VLQ07_CHILD_ROLE(unplug_window_printer) { return sys::UnplugFakeDevice(kPrinterId) ? 0 : 1; }

TEST(PlainWindows, FiveRegistrationsOfAllClassesGiveFiveDeviceChangesForEachInterface) {
  HWND window = MakeDeviceWindow();
  ASSERT_NE(window, nullptr);
  // A window whose thread never enters its loop: its events fail at once and hold up nobody.
  std::promise<HWND> idleWindow;
  std::promise<void> release;
  std::thread idle([&] {
    // The window is made on the idle thread, which then only waits for release. The window stays
    // valid throughout, but its thread is never in a message loop.
    idleWindow.set_value(MakeDeviceWindow());
    release.get_future().wait();
  });
  HWND stuck = idleWindow.get_future().get();
  ASSERT_NE(stuck, nullptr);

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // The filter names one class, but DEVICE_NOTIFY_ALL_INTERFACE_CLASSES makes the registration
  // cover all of them, which is why changes for the print interface are expected too.
  filter.dbcc_classguid = sys::GuidOf(sys::kUsbDeviceInterfaceGuid);
  std::vector<HDEVNOTIFY> registrations;
  registrations.push_back(
      RegisterDeviceNotificationW(stuck, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES));
  for (int i = 0; i < 5; ++i)
    registrations.push_back(RegisterDeviceNotificationW(
        window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES));
  for (HDEVNOTIFY r : registrations) ASSERT_NE(r, nullptr);

  // The order matters: the second child unplugs the device that the first has plugged in.
  for (const auto& [role, event] : {std::pair{"plug_window_printer", DBT_DEVICEARRIVAL},
                                    std::pair{"unplug_window_printer", DBT_DEVICEREMOVECOMPLETE}}) {
    g_changes.clear();
    const std::vector<DeviceChange> expected = Expected(event);
    // Two interfaces times five registrations make 10. The idle window's registration is not
    // counted, as nothing reaches its procedure.
    g_wanted = expected.size();
    const pid_t child = testsupport::StartChild(role);
    ASSERT_GT(child, 0);
    // The changes are sent, not posted, so they run inside GetMessageW; the loop itself only gets
    // to see the quit message that the tenth one posts.
    RunLoop();  // until the last expected change
    EXPECT_EQ(testsupport::WaitChild(child), 0);
    EXPECT_EQ(g_changes, expected) << role;
  }

  for (HDEVNOTIFY r : registrations) EXPECT_TRUE(UnregisterDeviceNotification(r));
  // Lets the idle thread end, and its window goes with it, as the check after the join confirms.
  release.set_value();
  idle.join();
  EXPECT_FALSE(IsWindow(stuck));

  // The address of a local variable stands for a recipient that is no window.
  int notAWindow = 0;
  SetLastError(0);
  EXPECT_EQ(RegisterDeviceNotificationW(&notAWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DestroyWindow(window);
}

namespace {
constexpr UINT WM_APP_READY = WM_USER + 0x103;
}

// A child's window loop, which tells its parent (argument: the parent's process id) once it runs;
// its exit code is the quit message's.
VLQ07_CHILD_ROLE(window_loop) {
  HWND w = MakeWindow();
  if (!w || args.empty()) return 100;
  const DWORD parent = static_cast<DWORD>(std::stoul(args[0]));
  MSG msg;
  // Lets the first GetMessageW return at once. By then the queue exists and the thread is in its
  // loop, so the parent, told only afterwards, can't post too early.
  PostMessageW(w, WM_NULL, 0, 0);
  if (GetMessageW(&msg, nullptr, 0, 0) != TRUE) return 101;
  if (!PostThreadMessageW(parent, WM_APP_READY, GetCurrentProcessId(), 0)) return 102;
  return static_cast<int>(RunLoop());
}

TEST(PlainWindows, WmQuitPostedFromAnotherProcessEndsTheLoopOfItsMainThread) {
  // Made before the child starts, so that the queue is there when the child's ready message
  // arrives.
  HWND w = MakeWindow();  // this thread's queue, which the child posts to
  ASSERT_NE(w, nullptr);
  const pid_t child = testsupport::StartChild("window_loop", {std::to_string(GetCurrentProcessId())});
  ASSERT_GT(child, 0);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  ASSERT_EQ(msg.message, WM_APP_READY);
  EXPECT_EQ(msg.hwnd, nullptr);
  // The child puts its process id into wParam, which shows that the message came from the process
  // started here.
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(child));
  // The process id serves as the thread id of the child's main thread, the one that runs the loop.
  // The 9 travels as wParam through RunLoop into the exit code.
  EXPECT_TRUE(PostThreadMessageW(static_cast<DWORD>(child), WM_QUIT, 9, 0));
  EXPECT_EQ(testsupport::WaitChild(child), 9);
  DestroyWindow(w);
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {}
}
