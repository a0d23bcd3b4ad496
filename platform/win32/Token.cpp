/*
 * Creates the process's token, lets a thread take on or drop a token, and logs both. The current
 * token is thread-local, so impersonation needs no lock and never shows in another thread, while
 * the event log is shared by the process and guarded by g_eventsLock. Successful changes and noted
 * uses all pass through Record, which gives them one common order.
 */
#include "win32/Token.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "win32/Handle.h"
#include "win32/Thread.h"
#include "win32/WinError.h"

namespace {

using win32::TokenObject;

// The token of the calling thread's impersonation; the thread keeps it alive while it uses it.
thread_local std::shared_ptr<win32::KernelObject> t_threadToken;

std::mutex g_eventsLock;
std::vector<win32::ThreadTokenEvent> g_events;

// Stores both pointers as they are. The token serves only for comparison and is not kept alive by
// the log; the text must outlive the entry, as a string literal does.
void Record(win32::ThreadTokenEvent::Kind kind, const void* token, const char* what) {
  std::lock_guard<std::mutex> lock(g_eventsLock);
  g_events.push_back({kind, GetCurrentThreadId(), token, what});
}

}  // namespace

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD, HANDLE* TokenHandle) {
  if (!TokenHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *TokenHandle = nullptr;
  if (ProcessHandle != GetCurrentProcess()) return win32::ReportInvalidHandle();
  // The nothrow form yields null when the object cannot be allocated, which the next check turns
  // into an error code.
  std::shared_ptr<TokenObject> token(new (std::nothrow) TokenObject("", win32::ProcessSessionId(), true));
  if (!token) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  HANDLE handle = win32::InsertHandle(token);
  if (!handle) return FALSE;
  *TokenHandle = handle;
  return TRUE;
}

BOOL SetThreadToken(HANDLE* Thread, HANDLE Token) {
  if (Thread && *Thread != GetCurrentThread()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!Token) {
    t_threadToken.reset();
    Record(win32::ThreadTokenEvent::Kind::Revert, nullptr, nullptr);
    return TRUE;
  }
  // Resolved into a local first, so a bad handle leaves the thread's current token in place and
  // logs nothing.
  auto token = win32::ReferenceHandleAs<TokenObject>(Token);
  if (!token) return FALSE;
  // The thread now holds its own reference, so closing the handle does not end the impersonation.
  t_threadToken = std::move(token);
  Record(win32::ThreadTokenEvent::Kind::Set, t_threadToken.get(), nullptr);
  return TRUE;
}

namespace win32 {

DWORD ProcessSessionId() {
  const char* v = std::getenv("VLQ07_SESSION_ID");
  if (!v || !*v) return 0;
  char* end = nullptr;
  const unsigned long session = std::strtoul(v, &end, 10);
  // The whole text must be a number that fits a DWORD: "12" gives 12, while "12x" stops at the x
  // and gives 0.
  return (*end == 0 && session <= 0xFFFFFFFFul) ? static_cast<DWORD>(session) : 0;
}

const void* CurrentThreadTokenIdentity() { return t_threadToken.get(); }

void NoteThreadTokenUse(const char* what) { Record(ThreadTokenEvent::Kind::Use, t_threadToken.get(), what); }

std::vector<ThreadTokenEvent> ThreadTokenEvents() {
  std::lock_guard<std::mutex> lock(g_eventsLock);
  return g_events;
}

void ClearThreadTokenEvents() {
  std::lock_guard<std::mutex> lock(g_eventsLock);
  g_events.clear();
}

const void* TokenIdentity(HANDLE token) {
  // A handle to another kind of object fails the cast and gives null, like one that resolves to
  // nothing.
  auto object = std::dynamic_pointer_cast<TokenObject>(ReferenceHandle(token));
  return object.get();
}

}  // namespace win32
