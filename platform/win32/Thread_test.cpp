/*
 * Checks threads through their handles: exit code and signalled state, suspension, handle
 * lifetime, priorities and ids. Most tests start JobMain on a Job whose event decides when the
 * thread may end, then wait on the thread's handle. That wait must finish before the Job leaves
 * scope, because the thread works on the Job by pointer.
 */
#include "win32/Thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"

namespace {

struct Job {
  // Manual-reset and initially unset, so a test may set it even before the thread runs and the
  // thread's wait still passes.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> seenId{0};
  std::atomic<bool> ran{false};
  ~Job() { CloseHandle(go); }
};

DWORD WINAPI JobMain(LPVOID parameter) {
  auto* job = static_cast<Job*>(parameter);
  job->seenId = GetCurrentThreadId();
  job->ran = true;
  WaitForSingleObject(job->go, INFINITE);
  // A distinctive value, so that a test can tell the routine's own result from a default exit
  // code.
  return 42;
}

TEST(Thread, HandleIsSignalledWhenTheThreadEndsWithItsCode) {
  Job job;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, JobMain, &job, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread), id);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  // The thread cannot have ended yet: it blocks on job.go, which is still unset.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  SetEvent(job.go);
  ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(job.seenId.load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Thread, SuspendedThreadRunsAfterResume) {
  Job job;
  // With the event already set, JobMain would finish at once if it ran, so the time-out below
  // comes from the suspension.
  SetEvent(job.go);
  HANDLE thread = CreateThread(nullptr, 32768, JobMain, &job, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_FALSE(job.ran);
  // ResumeThread returns the suspend count from before the call: 1 for a suspended thread, and 0
  // further down, once it has run.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(job.ran);
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
}

TEST(Thread, ClosingTheHandleLeavesTheThreadRunning) {
  Job job;
  HANDLE thread = CreateThread(nullptr, 0, JobMain, &job, 0, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(
      DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(CloseHandle(thread));
  // The thread is let go only after its original handle is closed, so the wait on the copy shows
  // that it outlived that handle.
  SetEvent(job.go);
  EXPECT_EQ(WaitForSingleObject(copy, 20000), WAIT_OBJECT_0);
  CloseHandle(copy);
}

TEST(Thread, PrioritiesAreRecorded) {
  Job job;
  SetEvent(job.go);
  // Kept suspended so that the thread is still there while its priority is changed and read back.
  HANDLE thread = CreateThread(nullptr, 0, JobMain, &job, CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
  for (int priority : {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL,
                       THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_IDLE}) {
    EXPECT_TRUE(SetThreadPriority(thread, priority));
    EXPECT_EQ(GetThreadPriority(thread), priority);
  }
  SetLastError(0);
  // 3 lies between THREAD_PRIORITY_HIGHEST (2) and THREAD_PRIORITY_TIME_CRITICAL (15) and is no
  // defined level.
  EXPECT_FALSE(SetThreadPriority(thread, 3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ResumeThread(thread);
  WaitForSingleObject(thread, 20000);
  CloseHandle(thread);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ERROR_RETURN);

  // The calling thread, through its pseudo handle.
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
  // Puts the test runner's own thread back to normal for the tests that follow.
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
}

TEST(Thread, IdsAreThoseOfTheSystem) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(::gettid()));
  EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
}

TEST(Thread, NullStartRoutineIsRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
