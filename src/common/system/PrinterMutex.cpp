/*
 * Guards exchanges with one printer through a Win32 mutex. Open derives the name, obtains the
 * handle and sets m_open last; Lock, Unlock and Close test that flag and do nothing while it is
 * false, so a failed Open lets callers carry on unguarded. Close resets handle and flag, after
 * which the object can be opened again.
 */
#include "common/system/PrinterMutex.h"

#include "trace/Trace.h"
#include "win32/Handle.h"
#include "win32/Synchronization.h"
#include "win32/WideText.h"

CPrinterMutex::~CPrinterMutex() { Close(); }

void CPrinterMutex::BuildName(const std::string& address) {
  // Cleared before the early return, so an empty address leaves an empty name, which Open takes as
  // the request for an unnamed mutex.
  m_name.clear();
  if (address.empty()) return;
  m_name = "CorvexaMutex";
  for (char c : address)
    if (c != '.') m_name.push_back(c);
}

void CPrinterMutex::Open(std::string address) {
  // While open, a further call keeps the current mutex, even for a different address.
  if (m_open) return;
  BuildName(address);
  if (!m_name.empty()) {
    const std::u16string name = win32::Utf8ToUtf16(m_name);
    m_mutex = OpenMutexW(MUTEX_ALL_ACCESS, TRUE, name.c_str());
    if (!m_mutex) {
      const DWORD error = GetLastError();
      // Only a missing mutex leads on to creating one; any other error, such as the name belonging
      // to another kind of object, leaves the lock closed.
      if (error != ERROR_FILE_NOT_FOUND) {
        TRACE_ERROR("CPrinterMutex::Open: cannot open the mutex %s (error %u); exchanges run unguarded", m_name.c_str(),
                    error);
        return;
      }
      // FALSE leaves the new mutex unowned, so only Lock takes it. If another process creates the
      // name in between, this call opens that mutex.
      m_mutex = CreateMutexW(nullptr, FALSE, name.c_str());
      if (!m_mutex) {
        TRACE_ERROR("CPrinterMutex::Open: cannot create the mutex %s (error %u); exchanges run unguarded",
                    m_name.c_str(), GetLastError());
        return;
      }
    }
  } else {
    m_mutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (!m_mutex) {
      TRACE_ERROR("CPrinterMutex::Open: cannot create an unnamed mutex (error %u); exchanges run unguarded",
                  GetLastError());
      return;
    }
  }
  m_open = true;
  TRACE_VERBOSE("CPrinterMutex::Open: mutex '%s' open", m_name.c_str());
}

void CPrinterMutex::Lock() {
  if (!m_open) return;
  const DWORD result = WaitForSingleObject(m_mutex, INFINITE);
  // WAIT_ABANDONED also lands here: it is traced, yet this thread now owns the mutex and must
  // still call Unlock.
  if (result != WAIT_OBJECT_0)
    TRACE_ERROR("CPrinterMutex::Lock: wait on '%s' gave %u (last error %u)", m_name.c_str(), result, GetLastError());
}

void CPrinterMutex::Unlock() {
  if (!m_open) return;
  if (!ReleaseMutex(m_mutex))
    TRACE_ERROR("CPrinterMutex::Unlock: release of '%s' failed (error %u)", m_name.c_str(), GetLastError());
}

void CPrinterMutex::Close() {
  if (!m_open) return;
  // A holder that never lets go must not keep this object (and the printer object that owns it)
  // from going away: the wait is bounded, and the handle is closed either way.
  const DWORD result = WaitForSingleObject(m_mutex, m_closeWaitMs);
  // An abandoned mutex is owned after the wait too, so both results need the release.
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    ReleaseMutex(m_mutex);
  } else {
    TRACE_ERROR("CPrinterMutex::Close: '%s' not acquired within %u ms (wait gave %u); closing it anyway",
                m_name.c_str(), m_closeWaitMs, result);
  }
  CloseHandle(m_mutex);
  m_mutex = nullptr;
  m_open = false;
}
