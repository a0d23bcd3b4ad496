// Threads' message queues, the part that needs no window: PostThreadMessageW and the queue a
// thread reads (the window layer's GetMessageW reads the same queue). A thread has a queue once
// it asked for one (EnsureThreadQueue, or the first read). The main thread of a process is also
// reachable from other processes by the thread id that CreateProcessW reported (the process id):
// its queue listens on <machine root>/threads/<pid>.sock (mode 0600), one datagram per message,
// so that WM_QUIT posted by another process ends the message loop.
#pragma once

#include <cstdint>

#include "win32/WinTypes.h"

inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// Posts to the queue of a thread of this process, or of another process's main thread. A thread
// without a queue: ERROR_INVALID_THREAD_ID.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);

namespace win32 {

struct ThreadMessage {
  void* window = nullptr;  // null for a thread message
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Gives the calling thread its queue (and, on the main thread, the socket other processes post
// to). False when the socket cannot be made (the queue still works inside the process).
bool EnsureThreadQueue();
// Takes the next message of the calling thread's queue, waiting at most `milliseconds` (INFINITE:
// no limit): false when none came, or when the wait was woken without a message (WakeThread).
bool TakeThreadMessage(ThreadMessage& out, DWORD milliseconds);
// Ends the thread's current or next wait in TakeThreadMessage without a message, so that it can
// look at what else it waits for (the window layer's messages sent from other threads); false
// when the thread has no queue.
bool WakeThread(DWORD threadId);
// Puts a message in the queue of a thread of this process; false when it has no queue.
bool PutThreadMessage(DWORD threadId, const ThreadMessage& message);

}  // namespace win32
