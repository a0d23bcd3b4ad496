// Task memory: blocks handed from one component to another (CoTaskMemAlloc / CoTaskMemFree).
#include <cstdlib>

#include "com/ComBase.h"

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

// A size of 0 frees the block and gives null, as the task allocator does.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (cb == 0 && pv) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb ? cb : 1);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
