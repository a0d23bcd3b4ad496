/*
 * Hands out memory from the C heap and records each block in a table keyed by its handle.
 * GlobalAlloc enters a block, GlobalReAlloc updates or re-keys its entry, GlobalFree removes it,
 * and the other calls look it up. One mutex guards the table and the lock counts.
 */
#include "win32/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "win32/WinError.h"

namespace {

struct Block {
  bool moveable;
  void* data;
  SIZE_T size;
  unsigned locks;
};

// Every live block by its handle, so a bad or freed handle is refused instead of corrupting memory.
std::mutex g_lock;
std::unordered_map<HGLOBAL, Block> g_blocks;

// The caller must hold g_lock and may use the result only until the entry is erased.
Block* Find(HGLOBAL h) {
  auto it = g_blocks.find(h);
  return it == g_blocks.end() ? nullptr : &it->second;
}

void* AllocateData(SIZE_T bytes, bool zero) {
  // malloc(0) may give null; a block of 0 bytes still has an address.
  void* data = zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  return data;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  void* data = AllocateData(dwBytes, (uFlags & GMEM_ZEROINIT) != 0);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const bool moveable = (uFlags & GMEM_MOVEABLE) != 0;
  HGLOBAL handle = data;
  if (moveable) {
    // It stays allocated until GlobalFree, so no other live block can get the same key.
    handle = std::malloc(1);  // a distinct address that names the block
    if (!handle) {
      std::free(data);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> lock(g_lock);
  g_blocks[handle] = Block{moveable, data, dwBytes, 0};
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  std::lock_guard<std::mutex> lock(g_lock);
  Block* block = Find(hMem);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!block->moveable && dwBytes > block->size && !(uFlags & GMEM_MOVEABLE)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // a fixed block cannot grow in place
    return nullptr;
  }
  if (!block->moveable && dwBytes <= block->size) {
    block->size = dwBytes;
    return hMem;
  }
  void* data = std::realloc(block->data, dwBytes ? dwBytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // block->size is still the old size here: growing from 16 to 64 bytes clears 48 bytes from
  // offset 16.
  if ((uFlags & GMEM_ZEROINIT) && dwBytes > block->size)
    std::memset(static_cast<char*>(data) + block->size, 0, dwBytes - block->size);
  Block moved = *block;
  moved.data = data;
  moved.size = dwBytes;
  if (moved.moveable) {
    *block = moved;
    return hMem;
  }
  // realloc may return the same address, so the old key goes first; erasing after the insert would
  // then drop the new entry.
  g_blocks.erase(hMem);
  g_blocks[data] = moved;
  return data;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (!hMem) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  Block* block = Find(hMem);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return hMem;
  }
  // Another thread may get this address from malloc at once, but it must wait for g_lock to enter
  // it, so the erase below cannot hit its new entry.
  std::free(block->data);
  if (block->moveable) std::free(hMem);
  g_blocks.erase(hMem);
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_lock);
  Block* block = Find(hMem);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (block->moveable) ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_lock);
  Block* block = Find(hMem);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // With two locks the first unlock gives TRUE (2 to 1) and the second FALSE; the test for 0 keeps
  // the unsigned count from wrapping.
  if (block->moveable && block->locks > 0 && --block->locks > 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  std::lock_guard<std::mutex> lock(g_lock);
  Block* block = Find(hMem);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return block->size;
}
