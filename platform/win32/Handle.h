// Kernel objects and the handles that name them.
//
// Every object a HANDLE names (events, mutexes, semaphores, threads, and later files, pipes and
// processes) derives from win32::KernelObject. A HANDLE is an entry of the process's handle table:
// it holds one reference to its object; CloseHandle drops it. A stale or made-up handle value
// never reaches an object: lookups check the entry's generation and fail with
// ERROR_INVALID_HANDLE. Handles belong to their process (they are not inherited by children).
//
// Waiting: the state of every waitable object (in this process or, for named objects, shared by
// the processes of the machine root) is guarded by one machine-wide lock, the kernel lock. A
// waiter looks at its objects under that lock and then sleeps on one machine-wide wake-up
// counter; whoever changes the state of a waitable object does so under a KernelLock and calls
// KernelLock::Changed(), which wakes every waiter to look again. An object whose state can change
// without such a call (a mutex whose owner dies, a child process that exits) answers true from
// NeedsPolling() and its waiters look again at short real-time intervals.
#pragma once

#include <memory>

#include "win32/WinTypes.h"

namespace win32 {

// What taking a signalled object gave its waiter.
enum class TakeResult { Signalled, Abandoned };

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // Whether WaitForSingleObject and WaitForMultipleObjects accept the object. Non-waitable
  // objects (files, ...) fail a wait with ERROR_INVALID_HANDLE.
  virtual bool IsWaitable() const { return false; }

  // The following three are called with the kernel lock held, on the waiting thread.
  // Whether a wait by the calling thread would be satisfied now.
  virtual bool IsSignalled() { return false; }
  // Takes the object for the calling thread after IsSignalled() said yes (an auto-reset event
  // resets, a mutex becomes owned, a semaphore counts down).
  virtual TakeResult Take() { return TakeResult::Signalled; }
  // Whether the object's state can change without KernelLock::Changed() being called.
  virtual bool NeedsPolling() { return false; }
};

// Holds the kernel lock: machine-wide and not recursive, so never call a wait function or take
// another KernelLock while holding one, and keep the work under it short. Changes of waitable
// state are made under it; Changed() makes the destructor wake every waiter.
class KernelLock {
 public:
  KernelLock();
  ~KernelLock();
  KernelLock(const KernelLock&) = delete;
  KernelLock& operator=(const KernelLock&) = delete;

  void Changed() { m_changed = true; }

 private:
  bool m_changed = false;
};

// Wakes every waiter of the machine to look at its objects and its clock again (used by clocks
// that move time on, and by objects whose state changed outside a KernelLock).
void WakeAllWaiters();

// Enters an object in the handle table: the new handle holds one reference. Returns nullptr (and
// sets ERROR_NOT_ENOUGH_MEMORY) when the table is full.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object a handle names, or nullptr with ERROR_INVALID_HANDLE set for a null, closed, stale or
// made-up handle. The pseudo handle of GetCurrentThread() names the calling thread.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);

// Sets ERROR_INVALID_HANDLE; returns FALSE for the caller's convenience.
BOOL ReportInvalidHandle();

// The object a handle names when it is a T; nullptr with ERROR_INVALID_HANDLE otherwise.
template <typename T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
  if (!object) ReportInvalidHandle();
  return object;
}

}  // namespace win32

inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;

BOOL CloseHandle(HANDLE hObject);

// Within this process only: both process handles must be GetCurrentProcess().
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     HANDLE* lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);

// The pseudo handles of the calling process and thread (not entries of the table; closing them
// does nothing).
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
