// The router's allocators for bidirectional answers, with every live block counted.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "spooler/winsplp.h"
#include "win32/WinError.h"

namespace {

std::mutex allocationsLock;
std::size_t badFrees = 0;

// The set is created on first use and deliberately not deleted, so blocks can still be freed while
// other static objects are being destroyed. Callers hold allocationsLock around the call and for
// as long as they use the reference.
std::unordered_set<void*>& Live() {
  static auto* live = new std::unordered_set<void*>;
  return *live;
}

void* Allocate(std::size_t bytes) {
  // Zeroed memory means pointers a provider has not filled in are null, which the container's free
  // skips. A request for 0 bytes still gets 1, so null means only that memory ran out.
  void* p = std::calloc(1, bytes ? bytes : 1);
  if (!p) return nullptr;
  std::lock_guard lock(allocationsLock);
  Live().insert(p);
  return p;
}

// Frees p when the router handed it out; counts it as a bad free otherwise.
bool Release(void* p) {
  if (!p) return true;
  {
    std::lock_guard lock(allocationsLock);
    // The entry goes before std::free: in the other order another thread could be handed the same
    // address and lose its new entry here. A second free of p finds no entry and never reaches
    // std::free.
    if (Live().erase(p) == 0) {
      ++badFrees;
      return false;
    }
  }
  std::free(p);
  return true;
}

bool IsLive(void* p) {
  std::lock_guard lock(allocationsLock);
  return p && Live().count(p) != 0;
}

}  // namespace

PBIDI_RESPONSE_CONTAINER RouterAllocBidiResponseContainer(DWORD Count) {
  // Count 3 takes the header plus three entries; Count 0 still reserves one entry, though the
  // container reports none.
  std::size_t bytes = offsetof(BIDI_RESPONSE_CONTAINER, aData) + sizeof(BIDI_RESPONSE_DATA) * (Count ? Count : 1);
  auto* container = static_cast<PBIDI_RESPONSE_CONTAINER>(Allocate(bytes));
  if (!container) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  container->Version = 1;
  container->Count = Count;
  return container;
}

LPVOID RouterAllocBidiMem(std::size_t NumBytes) {
  void* p = Allocate(NumBytes);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

DWORD RouterFreeBidiResponseContainer(PBIDI_RESPONSE_CONTAINER pData) {
  if (!pData) return ERROR_INVALID_PARAMETER;
  if (!IsLive(pData)) {
    Release(pData);  // counted as a bad free, never touched
    return ERROR_INVALID_PARAMETER;
  }
  for (DWORD i = 0; i < pData->Count; ++i) {
    BIDI_RESPONSE_DATA& answer = pData->aData[i];
    // Only blocks from these allocators are freed, so a schema that is a literal stays untouched
    // and is not counted as a bad free. A block shared by two answers is freed at the first and
    // skipped at the second.
    if (IsLive(answer.pSchema)) Release(answer.pSchema);
    switch (answer.data.dwBidiType) {
      case BIDI_STRING:
      case BIDI_TEXT:
      case BIDI_ENUM:
        if (IsLive(answer.data.u.sData)) Release(answer.data.u.sData);
        break;
      case BIDI_BLOB:
        if (IsLive(answer.data.u.biData.pData)) Release(answer.data.u.biData.pData);
        break;
      default: break;
    }
  }
  Release(pData);
  return ERROR_SUCCESS;
}

void RouterFreeBidiMem(LPVOID pMemPointer) { Release(pMemPointer); }

namespace spooler {

std::size_t LiveBidiAllocations() {
  std::lock_guard lock(allocationsLock);
  return Live().size();
}

std::size_t BadBidiFrees() {
  std::lock_guard lock(allocationsLock);
  return badFrees;
}

}  // namespace spooler
