/*
 * Keeps a doubly linked list of opened USB interfaces, each record with a device handle and a
 * notification on it. Interface events enter through OnUsbDeviceNotification: an arrival goes to
 * the routine that was set, a removal releases the matching record. OpenDeviceAndRegister adds
 * records, and their handle events close the handle or pass the record to a work item. Whoever
 * releases a listed record first claims its flag, then unlinks it under the exclusive table lock
 * and frees it after letting that lock go. InitializeUsbDeviceTable links the sentinel to itself
 * and has to run before records are added.
 */
#include "UsbDeviceNotifications.h"

#include "UsbPrinterArrival.h"

#include <atomic>
#include <optional>

#include "common/PrinterUsbIds.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/Heap.h"
#include "win32/SlimLock.h"
#include "win32/ThreadPool.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

SRWLOCK g_tableLock = SRWLOCK_INIT;
UsbDeviceRecord g_head;  // the sentinel: g_head.next is the first record, g_head.previous the last
SRWLOCK g_pendingLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_pendingChanged = CONDITION_VARIABLE_INIT;
LONG g_pending = 0;
std::atomic<UsbArrivalRoutine> g_arrival{nullptr};

// The notification handle is written by the opener and by the handle's first callback (which can
// run before the registration call has returned it): both store the same value, atomically.
void StoreNotification(UsbDeviceRecord* record, HCMNOTIFICATION notification) {
  __atomic_store_n(&record->handleNotification, notification, __ATOMIC_SEQ_CST);
}
HCMNOTIFICATION LoadNotification(UsbDeviceRecord* record) {
  return __atomic_load_n(&record->handleNotification, __ATOMIC_SEQ_CST);
}

// Under the table lock (exclusive).
void Append(UsbDeviceRecord* record) {
  // With an empty list g_head.previous is &g_head itself, so the third assignment sets
  // g_head.next: the first record needs no case of its own.
  record->previous = g_head.previous;
  record->next = &g_head;
  g_head.previous->next = record;
  g_head.previous = record;
}
void Unlink(UsbDeviceRecord* record) {
  record->previous->next = record->next;
  record->next->previous = record->previous;
  record->previous = record->next = nullptr;
}

// Under the table lock (shared or exclusive): the first record with the path.
UsbDeviceRecord* Find(const WCHAR* path) {
  for (UsbDeviceRecord* r = g_head.next; r != &g_head; r = r->next)
    if (r->path && lstrcmpiW(r->path, path) == 0) return r;
  return nullptr;
}

// Sets the record's unregistered flag unless it is set already; true when this caller set it (and
// so owns the record's release).
bool TakeOutOfService(UsbDeviceRecord* record) {
  EnterCriticalSection(&record->lock);
  const bool mine = record->unregistered == 0;
  record->unregistered = 1;
  LeaveCriticalSection(&record->lock);
  return mine;
}

// Frees a record that is in no table: its notification (waiting for a callback of it that runs
// on another thread), its handle, its path, its critical section and its memory.
void FreeRecord(UsbDeviceRecord* record) {
  // Goes first: once the unregistration has returned, no callback can still be using the handle,
  // the path or the critical section released below.
  if (HCMNOTIFICATION notification = LoadNotification(record)) {
    const CONFIGRET cr = CM_Unregister_Notification(notification);
    if (cr != CR_SUCCESS) TRACE_WARNING("CM_Unregister_Notification failed (0x%x)", cr);
  }
  if (record->deviceHandle != INVALID_HANDLE_VALUE && record->deviceHandle) CloseHandle(record->deviceHandle);
  if (record->path) HeapFree(GetProcessHeap(), 0, record->path);
  DeleteCriticalSection(&record->lock);
  HeapFree(GetProcessHeap(), 0, record);
}

std::u16string SymbolicLink(PCM_NOTIFY_EVENT_DATA eventData, DWORD eventDataSize) {
  // At least one character of the link has to be there. With 10 bytes from the link's start on,
  // room below is 5.
  if (!eventData || eventDataSize < offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink) + sizeof(WCHAR) ||
      eventData->FilterType != CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE)
    return {};
  // The link ends at its terminator or at the end of the record, whichever comes first.
  const std::size_t room =
      (eventDataSize - offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink)) / sizeof(WCHAR);
  const WCHAR* link = eventData->u.DeviceInterface.SymbolicLink;
  std::size_t length = 0;
  while (length < room && link[length]) ++length;
  return std::u16string(link, length);
}

void RemoveInterface(const std::u16string& path) {
  UsbDeviceRecord* remove = nullptr;
  AcquireSRWLockShared(&g_tableLock);
  // The record is claimed under the shared lock, which keeps others from unlinking and freeing it
  // between the look-up and the claim. A slim lock cannot be upgraded, so the exclusive lock is
  // taken after the shared one is released; in the gap the record stays linked, because only its
  // claimer unlinks it.
  if (UsbDeviceRecord* record = Find(path.c_str()))
    if (TakeOutOfService(record)) remove = record;
  ReleaseSRWLockShared(&g_tableLock);
  if (!remove) return;
  AcquireSRWLockExclusive(&g_tableLock);
  Unlink(remove);
  ReleaseSRWLockExclusive(&g_tableLock);
  TRACE_INFO(u"interface removed: %s", path.c_str());
  // No lock is held here: the unregistration waits for the record's running callback, and one that
  // handles a vetoed removal needs the table lock to finish.
  FreeRecord(remove);
}

}  // namespace

void SetUsbArrivalRoutine(UsbArrivalRoutine routine) { g_arrival = routine; }

void InstallArrivedUsbPrinter(const std::u16string& path) {
  HandleUsbPrinterArrival(path, [](const std::u16string& opened) { return OpenDeviceAndRegister(opened.c_str()); });
}

void InitializeUsbDeviceTable() {
  AcquireSRWLockExclusive(&g_tableLock);
  g_head.next = g_head.previous = &g_head;
  ReleaseSRWLockExclusive(&g_tableLock);
  AcquireSRWLockExclusive(&g_pendingLock);
  g_pending = 0;
  ReleaseSRWLockExclusive(&g_pendingLock);
}

DWORD OnUsbDeviceNotification(HCMNOTIFICATION, PVOID, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA eventData,
                              DWORD eventDataSize) {
  const std::u16string path = SymbolicLink(eventData, eventDataSize);
  // Paths without a serial part are ignored for arrivals and removals alike; OpenDeviceAndRegister
  // opens none of them, so the table has no such record.
  if (!GetSerialSegment(path)) return ERROR_SUCCESS;
  if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL) {
    TRACE_INFO(u"interface arrived: %s", path.c_str());
    if (UsbArrivalRoutine arrival = g_arrival) arrival(path);
  } else if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) {
    RemoveInterface(path);
  }
  return ERROR_SUCCESS;
}

DWORD OpenDeviceAndRegister(const WCHAR* path) {
  if (!path || !GetSerialSegment(path)) return ERROR_SUCCESS;
  // Held exclusively from the look-up to the insertion, so two threads cannot both miss the path
  // and open it twice. A callback that comes before the insertion and wants to unlink the record
  // also has to wait until it is linked.
  AcquireSRWLockExclusive(&g_tableLock);
  if (Find(path)) {
    ReleaseSRWLockExclusive(&g_tableLock);
    return ERROR_SUCCESS;
  }
  DWORD error = ERROR_SUCCESS;
  auto* record = static_cast<UsbDeviceRecord*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(UsbDeviceRecord)));
  if (!record) {
    ReleaseSRWLockExclusive(&g_tableLock);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  record->deviceHandle = INVALID_HANDLE_VALUE;
  InitializeCriticalSection(&record->lock);
  const std::size_t length = wcslen(path) + 1;
  record->path = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, length * sizeof(WCHAR)));
  if (!record->path) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else {
    StringCchCopyW(record->path, length, path);
    record->deviceHandle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (record->deviceHandle == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  if (error == ERROR_SUCCESS) {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    filter.u.DeviceHandle.hTarget = record->deviceHandle;
    HCMNOTIFICATION notification = nullptr;
    const CONFIGRET cr = CM_Register_Notification(&filter, record, OnDeviceHandleNotification, &notification);
    if (cr == CR_SUCCESS)
      StoreNotification(record, notification);
    else
      error = CM_MapCrToWin32Err(cr, ERROR_INVALID_DATA);
  }
  if (error == ERROR_SUCCESS) {
    Append(record);
    ReleaseSRWLockExclusive(&g_tableLock);
    // Uses the caller's string: once the lock is released, another thread may free the record and
    // its path.
    TRACE_INFO(u"opened %s", path);
    return ERROR_SUCCESS;
  }
  ReleaseSRWLockExclusive(&g_tableLock);
  TRACE_WARNING(u"cannot open %s (error %u)", path, error);
  // The record is in no table yet, so no claim is needed. FreeRecord skips what was never
  // obtained, such as the notification when CreateFileW failed.
  FreeRecord(record);
  return error;
}

DWORD OnDeviceHandleNotification(HCMNOTIFICATION notification, PVOID context, CM_NOTIFY_ACTION action,
                                 PCM_NOTIFY_EVENT_DATA, DWORD) {
  auto* record = static_cast<UsbDeviceRecord*>(context);
  if (!record) return ERROR_SUCCESS;
  StoreNotification(record, notification);
  switch (action) {
    case CM_NOTIFY_ACTION_DEVICEQUERYREMOVE:
      // Closed so that the removal can go on; a record already taken out is closed by its owner.
      EnterCriticalSection(&record->lock);
      if (!record->unregistered && record->deviceHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(record->deviceHandle);
        // Marks the handle as closed, so that FreeRecord does not close the same value a second
        // time.
        record->deviceHandle = INVALID_HANDLE_VALUE;
      }
      LeaveCriticalSection(&record->lock);
      break;
    case CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED: {
      // The removal was vetoed: this record goes, a new one opens the device again.
      AcquireSRWLockExclusive(&g_tableLock);
      // The string now belongs to this callback: FreeRecord will find null and not free it, and
      // Find passes over the old record, so the reopening below does not take the path for already
      // open.
      WCHAR* path = record->path;
      record->path = nullptr;
      ReleaseSRWLockExclusive(&g_tableLock);
      ScheduleDeviceUnregister(record);
      if (path) {
        OpenDeviceAndRegister(path);
        HeapFree(GetProcessHeap(), 0, path);
      }
      break;
    }
    // Both events can come for one removal; the second finds the flag set and does nothing.
    case CM_NOTIFY_ACTION_DEVICEREMOVEPENDING:
    case CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE: ScheduleDeviceUnregister(record); break;
    default: break;
  }
  return ERROR_SUCCESS;
}

void ScheduleDeviceUnregister(UsbDeviceRecord* record) {
  if (!TakeOutOfService(record)) return;
  AcquireSRWLockExclusive(&g_tableLock);
  Unlink(record);
  ReleaseSRWLockExclusive(&g_tableLock);
  AcquireSRWLockExclusive(&g_pendingLock);
  // Counted before the item is queued, as the item may run and count down at once.
  ++g_pending;
  ReleaseSRWLockExclusive(&g_pendingLock);
  if (!QueueUserWorkItem(UnregisterDeviceWorkItem, record, WT_EXECUTEDEFAULT)) {
    TRACE_ERROR("QueueUserWorkItem failed (error %u): the record is released here", GetLastError());
    UnregisterDeviceWorkItem(record);
  }
}

DWORD UnregisterDeviceWorkItem(LPVOID context) {
  // Freed before the count goes down, so the count still includes a record whose handle and memory
  // are being released.
  FreeRecord(static_cast<UsbDeviceRecord*>(context));
  AcquireSRWLockExclusive(&g_pendingLock);
  --g_pending;
  ReleaseSRWLockExclusive(&g_pendingLock);
  WakeAllConditionVariable(&g_pendingChanged);
  return 0;
}

void DrainUsbDeviceTable() {
  // Starts again from the head on each round, because the table lock is dropped to free a record
  // and the list may have changed meanwhile.
  for (;;) {
    AcquireSRWLockShared(&g_tableLock);
    UsbDeviceRecord* first = g_head.next;
    if (first == &g_head) {
      ReleaseSRWLockShared(&g_tableLock);
      return;
    }
    // A record whose flag is set is being taken out by another thread: look again.
    const bool mine = TakeOutOfService(first);
    ReleaseSRWLockShared(&g_tableLock);
    if (!mine) {
      Sleep(0);
      continue;
    }
    AcquireSRWLockExclusive(&g_tableLock);
    Unlink(first);
    ReleaseSRWLockExclusive(&g_tableLock);
    FreeRecord(first);
  }
}

void WaitForPendingUnregistrations() {
  // The sleep gives up the shared lock while it waits, so a work item can take it exclusively to
  // count down. The loop tests again because a wake-up follows every decrease, not just the last.
  AcquireSRWLockShared(&g_pendingLock);
  while (g_pending != 0)
    SleepConditionVariableSRW(&g_pendingChanged, &g_pendingLock, INFINITE, CONDITION_VARIABLE_LOCKMODE_SHARED);
  ReleaseSRWLockShared(&g_pendingLock);
}

void TouchUsbDeviceTable() {
  AcquireSRWLockShared(&g_tableLock);
  ReleaseSRWLockShared(&g_tableLock);
}

std::vector<std::u16string> UsbDeviceTablePaths() {
  std::vector<std::u16string> paths;
  AcquireSRWLockShared(&g_tableLock);
  // The null test covers a list whose sentinel has not been linked yet.
  for (UsbDeviceRecord* r = g_head.next; r != &g_head && r; r = r->next)
    if (r->path) paths.emplace_back(r->path);
  ReleaseSRWLockShared(&g_tableLock);
  return paths;
}

std::vector<HANDLE> UsbDeviceTableHandles() {
  std::vector<HANDLE> handles;
  AcquireSRWLockShared(&g_tableLock);
  for (UsbDeviceRecord* r = g_head.next; r != &g_head && r; r = r->next) {
    // A query-remove closes and resets the handle under this same critical section. The result
    // holds the bare values, not duplicates, and one may be INVALID_HANDLE_VALUE.
    EnterCriticalSection(&r->lock);
    handles.push_back(r->deviceHandle);
    LeaveCriticalSection(&r->lock);
  }
  ReleaseSRWLockShared(&g_tableLock);
  return handles;
}

UsbDeviceRecord* FindUsbDeviceRecord(const WCHAR* path) {
  AcquireSRWLockShared(&g_tableLock);
  UsbDeviceRecord* record = Find(path);
  ReleaseSRWLockShared(&g_tableLock);
  return record;
}

LONG PendingUsbDeviceUnregistrations() {
  AcquireSRWLockShared(&g_pendingLock);
  const LONG pending = g_pending;
  ReleaseSRWLockShared(&g_pendingLock);
  return pending;
}
