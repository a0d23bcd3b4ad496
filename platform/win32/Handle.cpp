#include "win32/Handle.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "win32/SharedKernel.h"
#include "win32/Thread.h"
#include "win32/WinError.h"

namespace win32 {

namespace {

// A handle value: the entry's generation in the upper 32 bits, its index + 1 in the lower bits,
// shifted so that the value is a multiple of 4 (never one of the pseudo handles -1 and -2).
constexpr std::uint32_t kMaxEntries = 1u << 24;

struct Entry {
  std::shared_ptr<KernelObject> object;
  std::uint32_t generation = 1;
};

struct HandleTable {
  std::mutex mutex;
  std::vector<Entry> entries;
  std::vector<std::uint32_t> free;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives until exit, for handles closed by late destructors
  return *table;
}

HANDLE Encode(std::uint32_t index, std::uint32_t generation) {
  std::uint64_t value = (static_cast<std::uint64_t>(generation) << 32) | (static_cast<std::uint64_t>(index + 1) << 2);
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

// The entry index of a handle value, or -1 when the value cannot be one of ours.
bool Decode(HANDLE handle, std::uint32_t& index, std::uint32_t& generation) {
  std::uint64_t value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  if ((value & 3) != 0) return false;
  std::uint64_t low = (value & 0xFFFFFFFFull) >> 2;
  generation = static_cast<std::uint32_t>(value >> 32);
  if (low == 0 || low > kMaxEntries || generation == 0) return false;
  index = static_cast<std::uint32_t>(low - 1);
  return true;
}

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

}  // namespace

KernelLock::KernelLock() { kernel::LockKernel(); }

KernelLock::~KernelLock() {
  kernel::UnlockKernel();
  if (m_changed) kernel::BumpWakeCounter();
}

void WakeAllWaiters() { kernel::BumpWakeCounter(); }

BOOL ReportInvalidHandle() {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::uint32_t index;
  if (!table.free.empty()) {
    index = table.free.back();
    table.free.pop_back();
  } else {
    if (table.entries.size() >= kMaxEntries) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    index = static_cast<std::uint32_t>(table.entries.size());
    table.entries.emplace_back();
  }
  Entry& entry = table.entries[index];
  entry.object = std::move(object);
  return Encode(index, entry.generation);
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle) {
  if (handle == kCurrentThread) return CurrentThreadObject();
  std::uint32_t index = 0, generation = 0;
  if (Decode(handle, index, generation)) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (index < table.entries.size() && table.entries[index].generation == generation && table.entries[index].object)
      return table.entries[index].object;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Takes a handle's object out of the table; the caller drops the reference outside the table lock
// (an object's destructor may take other locks).
static std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  std::uint32_t index = 0, generation = 0;
  if (!Decode(handle, index, generation)) return nullptr;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (index >= table.entries.size()) return nullptr;
  Entry& entry = table.entries[index];
  if (entry.generation != generation || !entry.object) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(entry.object);
  entry.object.reset();
  // A generation is never 0, so a value made of a zero upper half never matches an entry.
  entry.generation = entry.generation == 0xFFFFFFFFu ? 1 : entry.generation + 1;
  table.free.push_back(index);
  return object;
}

}  // namespace win32

BOOL CloseHandle(HANDLE hObject) {
  if (hObject == win32::kCurrentProcess || hObject == win32::kCurrentThread) return TRUE;
  std::shared_ptr<win32::KernelObject> object = win32::RemoveHandle(hObject);
  if (!object) return win32::ReportInvalidHandle();
  object.reset();
  return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     HANDLE* lpTargetHandle, DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, DWORD dwOptions) {
  if (hSourceProcessHandle != win32::kCurrentProcess || hTargetProcessHandle != win32::kCurrentProcess) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::shared_ptr<win32::KernelObject> object = win32::ReferenceHandle(hSourceHandle);
  if (!object) return FALSE;
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
  if (!lpTargetHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HANDLE duplicate = win32::InsertHandle(std::move(object));
  *lpTargetHandle = duplicate;
  return duplicate ? TRUE : FALSE;
}

HANDLE GetCurrentProcess() { return win32::kCurrentProcess; }

HANDLE GetCurrentThread() { return win32::kCurrentThread; }
