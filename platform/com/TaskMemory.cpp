// Task memory: blocks handed from one component to another (CoTaskMemAlloc / CoTaskMemFree).
#include <cstdlib>

#include "com/ComBase.h"
#include "win32/Clock.h"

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

HRESULT CoFileTimeNow(FILETIME* lpFileTime) {
  if (!lpFileTime) return E_INVALIDARG;
  *lpFileTime = win32::UInt64ToFileTime(win32::CurrentClock().SystemTime());
  return S_OK;
}
