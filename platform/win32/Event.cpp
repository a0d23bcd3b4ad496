/*
 * Turns the Win32 event calls into operations on kernel objects: create and open go through
 * MakeEvent, set and reset through SetEventState. An event is a pair of 32-bit flags that lives
 * inside the object when unnamed and in a named mapping's state otherwise, and EventObject reaches
 * either one through the same pointer. Setting the flag under the kernel lock announces the
 * change; taking an auto-reset event clears the flag again.
 */
#include "win32/Event.h"

#include <cstdint>
#include <memory>
#include <string>

#include "win32/Handle.h"
#include "win32/NamedObject.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace win32 {

namespace {

struct EventState {
  std::uint32_t manualReset;
  std::uint32_t signalled;
};

class EventObject final : public KernelObject {
 public:
  EventObject(bool manualReset, bool initialState) : m_own{manualReset ? 1u : 0u, initialState ? 1u : 0u} {}
  // m_state is declared before m_mapping, so mapping->State() runs before the pointer is moved
  // from. With the two members swapped it would be called through a null pointer.
  explicit EventObject(std::shared_ptr<kernel::NamedMapping> mapping)
      : m_state(static_cast<EventState*>(mapping->State())), m_mapping(std::move(mapping)) {}

  bool IsWaitable() const override { return true; }
  bool IsSignalled() override { return m_state->signalled != 0; }
  TakeResult Take() override {
    // Taking consumes an auto-reset event; a manual-reset one stays signalled until
    // SetSignalled(false).
    if (!m_state->manualReset) m_state->signalled = 0;
    return TakeResult::Signalled;
  }

  void SetSignalled(bool signalled) {
    KernelLock lock;
    m_state->signalled = signalled ? 1 : 0;
    // Only a set can end a wait, so clearing the flag announces nothing.
    if (signalled) lock.Changed();
  }

 private:
  EventState m_own{};
  EventState* m_state = &m_own;
  std::shared_ptr<kernel::NamedMapping> m_mapping;
};

HANDLE MakeEvent(bool manualReset, bool initialState, const char16_t* name, bool create) {
  std::shared_ptr<KernelObject> object;
  bool existed = false;
  // A null or empty name means an unnamed event, which can be created but not opened.
  if (!name || !*name) {
    if (!create) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    object = std::make_shared<EventObject>(manualReset, initialState);
  } else {
    object = kernel::OpenNamedObject(
        name, kernel::ObjectType::Event, sizeof(EventState), create,
        [&](void* state) {
          *static_cast<EventState*>(state) = EventState{manualReset ? 1u : 0u, initialState ? 1u : 0u};
        },
        [](std::shared_ptr<kernel::NamedMapping> mapping) { return std::make_shared<EventObject>(std::move(mapping)); },
        existed);
    if (!object) return nullptr;
  }
  HANDLE handle = InsertHandle(std::move(object));
  // Finding the name taken is news only to a create call; for an open it is plain success. When no
  // handle could be made the last error is left as it is.
  if (handle) SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL SetEventState(HANDLE hEvent, bool signalled) {
  auto event = ReferenceHandleAs<EventObject>(hEvent);
  if (!event) return FALSE;
  event->SetSignalled(signalled);
  return TRUE;
}

}  // namespace

}  // namespace win32

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return win32::MakeEvent(bManualReset != FALSE, bInitialState != FALSE, lpName, true);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  if (!lpName) return win32::MakeEvent(bManualReset != FALSE, bInitialState != FALSE, nullptr, true);
  const std::u16string name = win32::Utf8ToUtf16(lpName);
  return win32::MakeEvent(bManualReset != FALSE, bInitialState != FALSE, name.c_str(), true);
}

HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES, LPCWSTR lpName, DWORD dwFlags, DWORD) {
  return win32::MakeEvent((dwFlags & CREATE_EVENT_MANUAL_RESET) != 0, (dwFlags & CREATE_EVENT_INITIAL_SET) != 0, lpName,
                          true);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) { return win32::MakeEvent(false, false, lpName, false); }

HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) {
  if (!lpName) return win32::MakeEvent(false, false, nullptr, false);
  const std::u16string name = win32::Utf8ToUtf16(lpName);
  return win32::MakeEvent(false, false, name.c_str(), false);
}

BOOL SetEvent(HANDLE hEvent) { return win32::SetEventState(hEvent, true); }

BOOL ResetEvent(HANDLE hEvent) { return win32::SetEventState(hEvent, false); }
