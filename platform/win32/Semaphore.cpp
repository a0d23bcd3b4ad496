/*
 * Counting semaphores behind handles. Creating and opening both go through MakeSemaphore, which
 * builds an object over its own count or over a named mapping and puts it behind a handle;
 * ReleaseSemaphore finds the object again from that handle. The object reaches its count through
 * one pointer, so waiting and releasing work alike for both kinds.
 */
#include "win32/Semaphore.h"

#include <cstdint>
#include <memory>

#include "win32/Handle.h"
#include "win32/NamedObject.h"
#include "win32/WinError.h"

namespace win32 {

namespace {

struct SemaphoreState {
  std::int32_t count;
  std::int32_t maximum;
};

class SemaphoreObject final : public KernelObject {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : m_own{initial, maximum} {}
  explicit SemaphoreObject(std::shared_ptr<kernel::NamedMapping> mapping)
      : m_state(static_cast<SemaphoreState*>(mapping->State())), m_mapping(std::move(mapping)) {}

  bool IsWaitable() const override { return true; }
  bool IsSignalled() override { return m_state->count > 0; }
  // Tests nothing and takes no lock itself: the caller must hold the kernel lock and have seen
  // IsSignalled true, or the count could fall below 0.
  TakeResult Take() override {
    --m_state->count;
    return TakeResult::Signalled;
  }

  BOOL Release(LONG count, LONG* previous) {
    KernelLock lock;
    // Subtracting avoids overflow in count + release. With count 3 and maximum 5, releasing 2
    // passes (3 > 3 is false) and releasing 3 fails (3 > 2).
    if (count <= 0 || m_state->count > m_state->maximum - count) {
      SetLastError(count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previous) *previous = m_state->count;
    m_state->count += count;
    lock.Changed();
    return TRUE;
  }

 private:
  SemaphoreState m_own{};
  // Must stay declared before m_mapping: members initialise in this order, so State() is read
  // before the mapping pointer is moved away.
  SemaphoreState* m_state = &m_own;
  std::shared_ptr<kernel::NamedMapping> m_mapping;
};

HANDLE MakeSemaphore(LONG initial, LONG maximum, const char16_t* name, bool create) {
  std::shared_ptr<KernelObject> object;
  bool existed = false;
  // Checked for creation alone, since opening passes 0 and 0.
  if (create && (maximum <= 0 || initial < 0 || initial > maximum)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!name || !*name) {
    if (!create) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    object = std::make_shared<SemaphoreObject>(initial, maximum);
  } else {
    object = kernel::OpenNamedObject(
        name, kernel::ObjectType::Semaphore, sizeof(SemaphoreState), create,
        [&](void* state) {
          *static_cast<SemaphoreState*>(state) = SemaphoreState{initial, maximum};
        },
        [](std::shared_ptr<kernel::NamedMapping> mapping) {
          return std::make_shared<SemaphoreObject>(std::move(mapping));
        },
        existed);
    if (!object) return nullptr;
  }
  HANDLE handle = InsertHandle(std::move(object));
  // Success also sets the last error, so a creator can tell a new semaphore from an existing one.
  if (handle) SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

}  // namespace win32

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  return win32::MakeSemaphore(lInitialCount, lMaximumCount, lpName, true);
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR lpName) { return win32::MakeSemaphore(0, 0, lpName, false); }

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
  auto semaphore = win32::ReferenceHandleAs<win32::SemaphoreObject>(hSemaphore);
  if (!semaphore) return FALSE;
  return semaphore->Release(lReleaseCount, lpPreviousCount);
}
