#include "win32/Mutex.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "win32/Handle.h"
#include "win32/NamedObject.h"
#include "win32/SharedKernel.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace win32 {

namespace {

// The owner thread holds `token`, a robust mutex, for as long as it owns the mutex: when the
// thread or its process dies the system marks the token, and the next waiter that tries it learns
// that the mutex was abandoned. Every other field is guarded by the kernel lock.
struct MutexState {
  pthread_mutex_t token;
  std::uint64_t ownerKey;   // kernel::CurrentThreadKey() of the owner; 0 when free
  std::uint32_t count;      // acquisitions not yet released
  std::uint32_t abandoned;  // free because its owner died; the next taker is told so
  std::int32_t ownerPid;    // for diagnostics
  std::int32_t ownerTid;
};

class MutexObject final : public KernelObject, public std::enable_shared_from_this<MutexObject> {
 public:
  MutexObject() { kernel::InitRobustMutex(&m_own.token, false); }
  explicit MutexObject(std::shared_ptr<kernel::NamedMapping> mapping)
      : m_state(static_cast<MutexState*>(mapping->State())), m_mapping(std::move(mapping)) {}
  ~MutexObject() override {
    if (!m_mapping) pthread_mutex_destroy(&m_own.token);
  }

  bool IsWaitable() const override { return true; }

  bool IsSignalled() override {
    if (m_state->count == 0 || m_state->ownerKey == kernel::CurrentThreadKey()) return true;
    // Owned by another thread: still alive?
    if (TryToken(false) == Token::Busy) return false;
    // The owner died (or ended its ownership half-way): the mutex is free and abandoned.
    Free(true);
    return true;
  }

  TakeResult Take() override {
    const std::uint64_t self = kernel::CurrentThreadKey();
    if (m_state->count > 0 && m_state->ownerKey == self) {
      ++m_state->count;
      return TakeResult::Signalled;
    }
    // Free, so the token is too, unless its last owner died between taking it and recording
    // itself.
    if (TryToken(true) == Token::Abandoned) m_state->abandoned = 1;
    m_state->ownerKey = self;
    m_state->count = 1;
    m_state->ownerPid = static_cast<std::int32_t>(::getpid());
    m_state->ownerTid = static_cast<std::int32_t>(::gettid());
    NoteOwned(shared_from_this());
    TakeResult result = m_state->abandoned ? TakeResult::Abandoned : TakeResult::Signalled;
    m_state->abandoned = 0;
    return result;
  }

  // A thread of this process that ends owning the mutex abandons it itself (and wakes the
  // waiters); only the death of another process goes unannounced. (A waiter whose process took
  // over the pid of a dead owner still learns of it: every wait tries the token first.)
  bool NeedsPolling() override {
    return m_state->count > 0 && m_state->ownerKey != kernel::CurrentThreadKey() &&
           m_state->ownerPid != static_cast<std::int32_t>(::getpid());
  }

  BOOL Release() {
    {
      KernelLock lock;
      if (m_state->count == 0 || m_state->ownerKey != kernel::CurrentThreadKey()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
      }
      if (--m_state->count > 0) return TRUE;
      Free(false);
      lock.Changed();
    }
    NoteReleased(this);
    return TRUE;
  }

  // The owner thread is ending without having released the mutex: it is abandoned.
  void AbandonByEndingOwner() {
    KernelLock lock;
    if (m_state->count == 0 || m_state->ownerKey != kernel::CurrentThreadKey()) return;
    Free(true);
    lock.Changed();
  }

 private:
  MutexState m_own{};
  MutexState* m_state = &m_own;
  enum class Token { Busy, Taken, Abandoned };

  // Tries to take the token, with the kernel lock held. Busy: a live thread holds it. Abandoned:
  // its holder died. A token in no usable state (a damaged file) is made anew, and with `steal` so
  // is a busy one (taking a free mutex, whose token nobody may hold).
  Token TryToken(bool steal) {
    pthread_mutex_t* token = &m_state->token;
    int rc = pthread_mutex_trylock(token);
    if (rc == 0) return Token::Taken;
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(token);
      return Token::Abandoned;
    }
    if (rc == EBUSY && !steal) return Token::Busy;
    kernel::InitRobustMutex(token, m_mapping != nullptr);
    return pthread_mutex_trylock(token) == 0 ? Token::Abandoned : Token::Busy;
  }

  // Frees the mutex; its token is held by the calling thread. Kernel lock held.
  void Free(bool abandoned) {
    m_state->count = 0;
    m_state->ownerKey = 0;
    m_state->ownerPid = 0;
    m_state->ownerTid = 0;
    m_state->abandoned = abandoned ? 1 : 0;
    pthread_mutex_unlock(&m_state->token);
  }

  static void NoteOwned(std::shared_ptr<MutexObject> mutex);
  static void NoteReleased(MutexObject* mutex);

  std::shared_ptr<kernel::NamedMapping> m_mapping;
};

// The mutexes the calling thread owns. They stay alive while it owns them (the system writes to a
// token's memory when its owner dies), and when the thread ends they are abandoned at once, so
// that their waiters need not wait for the next look at the token.
struct OwnedMutexes {
  std::vector<std::shared_ptr<MutexObject>> mutexes;
  bool ending = false;
  ~OwnedMutexes() {
    ending = true;
    std::vector<std::shared_ptr<MutexObject>> owned = std::move(mutexes);
    for (auto& mutex : owned) mutex->AbandonByEndingOwner();
  }
};

thread_local OwnedMutexes t_owned;

void MutexObject::NoteOwned(std::shared_ptr<MutexObject> mutex) {
  if (!t_owned.ending) t_owned.mutexes.push_back(std::move(mutex));
}

void MutexObject::NoteReleased(MutexObject* mutex) {
  auto& owned = t_owned.mutexes;
  for (auto it = owned.begin(); it != owned.end(); ++it) {
    if (it->get() == mutex) {
      std::shared_ptr<MutexObject> last = std::move(*it);  // dropped after the list is consistent
      owned.erase(it);
      return;
    }
  }
}

void InitSharedState(void* state) {
  auto* s = static_cast<MutexState*>(state);
  std::memset(s, 0, sizeof(*s));
  kernel::InitRobustMutex(&s->token, true);
}

HANDLE MakeMutex(bool initialOwner, const char16_t* name, bool create) {
  std::shared_ptr<KernelObject> object;
  bool existed = false;
  if (!name || !*name) {
    if (!create) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    object = std::make_shared<MutexObject>();
  } else {
    object = kernel::OpenNamedObject(
        name, kernel::ObjectType::Mutex, sizeof(MutexState), create, InitSharedState,
        [](std::shared_ptr<kernel::NamedMapping> mapping) { return std::make_shared<MutexObject>(std::move(mapping)); },
        existed);
    if (!object) return nullptr;
  }
  if (create && initialOwner && !existed) {
    KernelLock lock;
    object->Take();
  }
  HANDLE handle = InsertHandle(std::move(object));
  if (handle) SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE MakeMutexA(bool initialOwner, const char* name, bool create) {
  if (!name) return MakeMutex(initialOwner, nullptr, create);
  const std::u16string wide = Utf8ToUtf16(name);
  return MakeMutex(initialOwner, wide.c_str(), create);
}

}  // namespace

}  // namespace win32

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  return win32::MakeMutex(bInitialOwner != FALSE, lpName, true);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  return win32::MakeMutexA(bInitialOwner != FALSE, lpName, true);
}

HANDLE CreateMutexExW(LPSECURITY_ATTRIBUTES, LPCWSTR lpName, DWORD dwFlags, DWORD) {
  return win32::MakeMutex((dwFlags & CREATE_MUTEX_INITIAL_OWNER) != 0, lpName, true);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) { return win32::MakeMutex(false, lpName, false); }

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName) { return win32::MakeMutexA(false, lpName, false); }

BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = win32::ReferenceHandleAs<win32::MutexObject>(hMutex);
  if (!mutex) return FALSE;
  return mutex->Release();
}
