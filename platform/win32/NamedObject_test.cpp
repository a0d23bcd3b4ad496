// Named objects across processes: the children are this test program run in another process
// (testsupport/ChildProcess.h) under the same machine root.
#include "win32/NamedObject.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Mutex.h"
#include "win32/Semaphore.h"
#include "win32/SharedKernel.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

constexpr DWORD kPatience = 20000;  // real ms a step may take before the test gives up

std::u16string Wide(const std::string& text) { return win32::Utf8ToUtf16(text); }

HANDLE OpenEventNamed(const std::string& name) { return OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide(name).c_str()); }
HANDLE CreateEventNamed(const std::string& name, bool manual) {
  return CreateEventW(nullptr, manual, FALSE, Wide(name).c_str());
}
HANDLE CreateMutexNamed(const std::string& name) { return CreateMutexW(nullptr, FALSE, Wide(name).c_str()); }

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// args: mutex name, "held" event, then what to do while holding: "release:<event>" waits for the
// event and releases; "exit" ends the process without releasing; "hang" waits to be killed.
VLQ07_CHILD_ROLE(hold_mutex) {
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, Wide(args.at(0)).c_str());
  HANDLE held = OpenEventNamed(args.at(1));
  if (!mutex || !held) return 10;
  if (WaitForSingleObject(mutex, kPatience) != WAIT_OBJECT_0) return 11;
  SetEvent(held);
  const std::string how = args.at(2);
  if (how == "exit") _exit(0);
  if (how == "hang") {
    for (;;) pause();
  }
  HANDLE release = OpenEventNamed(how.substr(std::string("release:").size()));
  if (!release || WaitForSingleObject(release, kPatience) != WAIT_OBJECT_0) return 12;
  return ReleaseMutex(mutex) ? 0 : 13;
}

TEST(NamedMutex, ExcludesAcrossProcesses) {
  HANDLE mutex = CreateMutexNamed("CorvexaMutex10007");
  HANDLE held = CreateEventNamed("Held1", true);
  HANDLE release = CreateEventNamed("Release1", true);
  pid_t child = testsupport::StartChild("hold_mutex", {"CorvexaMutex10007", "Held1", "release:Release1"});
  ASSERT_EQ(WaitForSingleObject(held, kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(mutex, 100), WAIT_TIMEOUT);
  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(mutex, kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(testsupport::WaitChild(child), 0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  for (HANDLE h : {mutex, held, release}) CloseHandle(h);
}

// The owner dies holding the mutex, by its own _exit or by SIGKILL while this process waits.
TEST(NamedMutex, DeathOfTheOwnerProcessGivesAbandoned) {
  for (const std::string how : {"exit", "hang"}) {
    SCOPED_TRACE(how);
    const std::string name = "Global\\Owner-" + how;
    HANDLE mutex = CreateMutexNamed(name);
    HANDLE held = CreateEventNamed("Held-" + how, true);
    pid_t child = testsupport::StartChild("hold_mutex", {name, "Held-" + how, how});
    ASSERT_EQ(WaitForSingleObject(held, kPatience), WAIT_OBJECT_0);
    if (how == "hang") {
      EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
      ::kill(child, SIGKILL);
    }
    EXPECT_EQ(WaitForSingleObject(mutex, kPatience), WAIT_ABANDONED);
    testsupport::WaitChild(child);
    // This thread owns it now; it is an ordinary mutex again after the release.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    CloseHandle(mutex);
    CloseHandle(held);
  }
}

// args: event name, "ready" semaphore, "took" semaphore, "done" event. Exits 0 when it took the
// event, 1 when told it is done first.
VLQ07_CHILD_ROLE(take_event) {
  HANDLE event = OpenEventNamed(args.at(0));
  HANDLE ready = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, Wide(args.at(1)).c_str());
  HANDLE took = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, Wide(args.at(2)).c_str());
  HANDLE done = OpenEventNamed(args.at(3));
  if (!event || !ready || !took || !done) return 10;
  ReleaseSemaphore(ready, 1, nullptr);
  const HANDLE handles[] = {event, done};
  switch (WaitForMultipleObjects(2, handles, FALSE, kPatience)) {
    case WAIT_OBJECT_0: ReleaseSemaphore(took, 1, nullptr); return 0;
    case WAIT_OBJECT_0 + 1: return 1;
    default: return 11;
  }
}

TEST(NamedEvent, AutoResetSetInOneProcessIsTakenByExactlyOneWaiterOfAnother) {
  HANDLE event = CreateEventNamed("Global\\VLQ07PrinterChange", false);
  HANDLE ready = CreateSemaphoreW(nullptr, 0, 3, u"Ready");
  HANDLE took = CreateSemaphoreW(nullptr, 0, 3, u"Took");
  HANDLE done = CreateEventNamed("Done", true);
  std::vector<pid_t> children;
  for (int i = 0; i < 3; ++i)
    children.push_back(testsupport::StartChild("take_event", {"Global\\VLQ07PrinterChange", "Ready", "Took", "Done"}));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForSingleObject(ready, kPatience), WAIT_OBJECT_0);
  ASSERT_TRUE(SetEvent(event));
  ASSERT_EQ(WaitForSingleObject(took, kPatience), WAIT_OBJECT_0);
  // A second taker would show within this time; a correct event has none.
  EXPECT_EQ(WaitForSingleObject(took, 300), WAIT_TIMEOUT);
  SetEvent(done);
  int takers = 0;
  for (pid_t child : children) {
    const int code = testsupport::WaitChild(child);
    EXPECT_TRUE(code == 0 || code == 1) << code;
    takers += code == 0;
  }
  EXPECT_EQ(takers, 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  for (HANDLE h : {event, ready, took, done}) CloseHandle(h);
}

// args: kind ("event", "mutex", "semaphore"), name, "made" event, "quit" event. Creates the object
// and holds it until told to quit, or until killed.
VLQ07_CHILD_ROLE(hold_object) {
  const std::u16string name = Wide(args.at(1));
  HANDLE object = nullptr;
  if (args.at(0) == "event") object = CreateEventW(nullptr, TRUE, TRUE, name.c_str());
  if (args.at(0) == "mutex") object = CreateMutexW(nullptr, FALSE, name.c_str());
  if (args.at(0) == "semaphore") object = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
  if (!object || GetLastError() != ERROR_SUCCESS) return 10;
  HANDLE made = OpenEventNamed(args.at(2));
  HANDLE quit = OpenEventNamed(args.at(3));
  if (!made || !quit) return 11;
  SetEvent(made);
  WaitForSingleObject(quit, kPatience);
  return 0;
}

HANDLE CreateKind(const std::string& kind, const std::u16string& name) {
  if (kind == "event") return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (kind == "mutex") return CreateMutexW(nullptr, FALSE, name.c_str());
  return CreateSemaphoreW(nullptr, 1, 1, name.c_str());
}

HANDLE OpenKind(const std::string& kind, const std::u16string& name) {
  if (kind == "event") return OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
  if (kind == "mutex") return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  return OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
}

// An object exists while some process holds a handle to it, and no longer: whether that process
// closes it by ending normally or is killed.
TEST(NamedObjects, ExistWhileAnotherProcessHoldsThem) {
  for (const std::string kind : {"event", "mutex", "semaphore"}) {
    for (const bool kill : {false, true}) {
      const std::string name = "Local\\Held-" + kind + (kill ? "-killed" : "-ended");
      SCOPED_TRACE(name);
      HANDLE made = CreateEventNamed("Made-" + name, true);
      HANDLE quit = CreateEventNamed("Quit-" + name, true);
      pid_t child = testsupport::StartChild("hold_object", {kind, name, "Made-" + name, "Quit-" + name});
      ASSERT_EQ(WaitForSingleObject(made, kPatience), WAIT_OBJECT_0);
      SetLastError(0);
      HANDLE again = CreateKind(kind, Wide(name));
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
      if (kind == "event") {
        EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);  // made set by the child
      }
      CloseHandle(again);
      HANDLE opened = OpenKind(kind, Wide(name));
      EXPECT_NE(opened, nullptr);
      CloseHandle(opened);
      if (kill) {
        ::kill(child, SIGKILL);
        testsupport::WaitChild(child);
      } else {
        SetEvent(quit);
        EXPECT_EQ(testsupport::WaitChild(child), 0);
      }
      SetLastError(0);
      EXPECT_EQ(OpenKind(kind, Wide(name)), nullptr);
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
      // Made again, it is new.
      SetLastError(0);
      HANDLE fresh = CreateKind(kind, Wide(name));
      EXPECT_NE(fresh, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
      CloseHandle(fresh);
      CloseHandle(made);
      CloseHandle(quit);
    }
  }
}

TEST(NamedObjects, CreateTwiceInOneProcessGivesTheSameObject) {
  HANDLE first = CreateEventW(nullptr, FALSE, FALSE, u"Global\\Twice");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The namespace prefixes name one namespace; the reset mode of the first creation holds.
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, u"Local\\Twice");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE third = CreateEventW(nullptr, TRUE, FALSE, u"Twice");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  SetEvent(second);
  EXPECT_EQ(WaitForSingleObject(third, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);  // auto-reset: taken once
  // Names are case-sensitive.
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, u"twice");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  for (HANDLE h : {first, second, third, other}) CloseHandle(h);
  SetLastError(0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Twice"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedObjects, ANameHeldByAnotherKindIsRefused) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Kind");
  for (HANDLE h : {CreateMutexW(nullptr, FALSE, u"Kind"), OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Kind"),
                   CreateSemaphoreW(nullptr, 0, 1, u"Kind")}) {
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  CloseHandle(event);
}

TEST(NamedObjects, OpenOfAMissingNameFails) {
  for (HANDLE h : {OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\VLQ07PrinterDisplayExit"),
                   OpenMutexA(MUTEX_ALL_ACCESS, TRUE, "CorvexaMutex1921681025"),
                   OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"Nothing")}) {
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
}

TEST(NamedObjects, FileNamesAreEscapedAndTheFileGoesWithTheLastHandle) {
  EXPECT_EQ(win32::kernel::NamedObjectFileName(u"Global\\VLQ07PrinterChange"), "VLQ07PrinterChange.obj");
  EXPECT_EQ(win32::kernel::NamedObjectFileName(u"Local\\PrinterInstall_5_1A2B"), "PrinterInstall_5_1A2B.obj");
  EXPECT_EQ(win32::kernel::NamedObjectFileName(u"a/b\\c.d"), "a%2Fb%5Cc%2Ed.obj");
  EXPECT_EQ(win32::kernel::NamedObjectFileName(u"\u00e9"), "%C3%A9.obj");
  const std::u16string longName(300, u'x');
  const std::string longFile = win32::kernel::NamedObjectFileName(longName);
  EXPECT_LE(longFile.size(), 200u);
  EXPECT_NE(longFile, win32::kernel::NamedObjectFileName(std::u16string(299, u'x')));

  const std::string path = win32::kernel::ObjectsFolder() + "/Lifetime.obj";
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Lifetime");
  EXPECT_TRUE(FileExists(path));
  CloseHandle(event);
  EXPECT_FALSE(FileExists(path));
  // A long name works like any other.
  HANDLE a = CreateMutexW(nullptr, FALSE, longName.c_str());
  HANDLE b = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, longName.c_str());
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  CloseHandle(a);
  CloseHandle(b);
}

// A damaged object file (a crashed writer, a stray file) held by nobody is replaced, not trusted.
TEST(NamedObjects, ALeftOverFileHeldByNobodyCountsAsGone) {
  const std::string path = win32::kernel::ObjectsFolder() + "/Stale.obj";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("garbage", f);
  std::fclose(f);
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Stale"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  f = std::fopen(path.c_str(), "w");
  std::fputs("garbage", f);
  std::fclose(f);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Stale");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

}  // namespace
