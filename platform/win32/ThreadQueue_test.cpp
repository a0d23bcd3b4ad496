// Thread queues inside the process (the system layer's process tests post WM_QUIT from another
// process).
#include "win32/ThreadQueue.h"

#include <gtest/gtest.h>

#include <thread>

#include <atomic>
#include "win32/Thread.h"
#include "win32/WinError.h"

TEST(ThreadQueues, MessagesInsideTheProcessAndThreadsWithoutAQueue) {
  DWORD worker = 0;
  std::atomic<bool> ready{false};
  win32::ThreadMessage got;
  std::thread t([&] {
    worker = GetCurrentThreadId();
    win32::EnsureThreadQueue();
    // Set only once the queue exists, since a post to a thread without one fails. The atomic store
    // also makes the worker's id visible to the spinning thread.
    ready = true;
    win32::TakeThreadMessage(got, INFINITE);
  });
  while (!ready) std::this_thread::yield();
  EXPECT_TRUE(PostThreadMessageW(worker, WM_USER + 1, 5, -6));
  t.join();
  EXPECT_EQ(got.message, WM_USER + 1);
  EXPECT_EQ(got.wParam, 5u);
  EXPECT_EQ(got.lParam, -6);

  // No thread here has this id, so the post tries that id's socket before it reports the error.
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_QUIT, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}
