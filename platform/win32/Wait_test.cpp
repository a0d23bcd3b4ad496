#include "win32/Wait.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Mutex.h"
#include "win32/Semaphore.h"

namespace {

// Objects of one case: 'a' auto-reset event, 'm' manual-reset event, 'x' mutex, 's' semaphore of
// count 1; upper case = signalled (for a mutex: free), lower case = not (owned by another thread);
// 'd' = a mutex whose owner thread has ended (abandoned).
struct Objects {
  explicit Objects(const std::string& kinds) : release(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    for (char kind : kinds) {
      switch (kind) {
        case 'a':
        case 'A': handles.push_back(CreateEventW(nullptr, FALSE, kind == 'A', nullptr)); break;
        case 'm':
        case 'M': handles.push_back(CreateEventW(nullptr, TRUE, kind == 'M', nullptr)); break;
        case 's':
        case 'S': handles.push_back(CreateSemaphoreW(nullptr, kind == 'S' ? 1 : 0, 1, nullptr)); break;
        case 'X': handles.push_back(CreateMutexW(nullptr, FALSE, nullptr)); break;
        case 'x':
        case 'd': {
          HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
          handles.push_back(mutex);
          HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
          owners.emplace_back([=, this] {
            WaitForSingleObject(mutex, INFINITE);
            SetEvent(taken);
            if (kind == 'x') {
              WaitForSingleObject(release, INFINITE);
              ReleaseMutex(mutex);
            }
          });
          WaitForSingleObject(taken, INFINITE);
          CloseHandle(taken);
          if (kind == 'd') {
            owners.back().join();
            owners.pop_back();
          }
          break;
        }
      }
    }
  }
  ~Objects() {
    SetEvent(release);
    for (auto& t : owners) t.join();
    for (HANDLE h : handles) CloseHandle(h);
    CloseHandle(release);
  }
  // Whether object i is signalled now, asked from a thread of its own (which takes it, so the
  // object is looked at once per case).
  bool Signalled(std::size_t i) {
    DWORD result = 0;
    std::thread([&] {
      result = WaitForSingleObject(handles[i], 0);
      if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(handles[i]);
    }).join();
    return result != WAIT_TIMEOUT;
  }
  HANDLE release;
  std::vector<HANDLE> handles;
  std::vector<std::thread> owners;
};

struct WaitCase {
  const char* objects;
  bool all;
  DWORD expected;
  const char* after;  // what each object is afterwards, seen from another thread: '1' signalled, '0' not
};

TEST(Wait, WaitForMultipleObjectsTable) {
  const WaitCase cases[] = {
      {"aA", false, WAIT_OBJECT_0 + 1, "00"},  // the signalled auto event is taken
      {"MA", false, WAIT_OBJECT_0, "11"},      // lowest index wins; a manual event stays set
      {"AA", false, WAIT_OBJECT_0, "01"},      // only the first is taken
      {"am", false, WAIT_TIMEOUT, "00"},
      {"aAM", true, WAIT_TIMEOUT, "011"},      // wait-all takes nothing when one is missing
      {"AMS", true, WAIT_OBJECT_0, "010"},     // all taken at once
      {"xA", false, WAIT_OBJECT_0 + 1, "00"},  // a mutex owned by another thread is not signalled
      {"XA", true, WAIT_OBJECT_0, "00"},       // a free mutex is taken (and owned by the waiter)
      {"xA", true, WAIT_TIMEOUT, "01"},
      {"ad", false, WAIT_ABANDONED_0 + 1, "00"},  // an abandoned mutex
      {"Ad", true, WAIT_ABANDONED_0 + 1, "00"},
      {"sS", false, WAIT_OBJECT_0 + 1, "00"},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(std::string(c.objects) + (c.all ? " all" : " any"));
    Objects objects(c.objects);
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(objects.handles.size()), objects.handles.data(),
                                                c.all ? TRUE : FALSE, 0);
    EXPECT_EQ(result, c.expected);
    // Mutexes this thread took are released so the look from another thread sees them free.
    for (std::size_t i = 0; i < objects.handles.size(); ++i) {
      const char kind = c.objects[i];
      if (kind == 'X' || kind == 'd') {
        if (result != WAIT_TIMEOUT) {
          EXPECT_EQ(objects.Signalled(i), false) << i;  // owned by this thread
          ReleaseMutex(objects.handles[i]);
        }
        continue;
      }
      EXPECT_EQ(objects.Signalled(i), c.after[i] == '1') << "object " << i;
    }
  }
}

TEST(Wait, TimeOutsOnTheRealClock) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount64() - start, 99u);
  std::thread setter([&] {
    Sleep(30);
    SetEvent(event);
  });
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(event);
}

TEST(Wait, BadArgumentsFail) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  std::vector<HANDLE> many(65, event);
  struct BadCase {
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  };
  const HANDLE twice[] = {event, copy};
  const HANDLE withNull[] = {event, nullptr};
  const BadCase cases[] = {
      {0, many.data(), FALSE, ERROR_INVALID_PARAMETER}, {65, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},     {2, twice, TRUE, ERROR_INVALID_PARAMETER},
      {2, withNull, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const BadCase& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.count;
    EXPECT_EQ(GetLastError(), c.error) << c.count;
  }
  // The same object twice is fine when any one will do, and 64 handles are allowed.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(64, many.data(), FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(copy);
  CloseHandle(event);
}

TEST(Semaphore, CountsAndRefusesPostsPastItsMaximum) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(previous, 1);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
  SetLastError(0);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
