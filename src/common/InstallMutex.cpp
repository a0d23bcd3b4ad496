/*
 * Serialises work on one printer through a named mutex. The name is derived from the device's
 * instance text, so processes that pass the same text meet at the same mutex. AcquireInstallMutex
 * and ReleaseInstallMutex must be paired on one thread, since a Win32 mutex belongs to the thread
 * that waited for it; RunUnderInstallMutex wraps the pair around the removal of duplicate
 * printers.
 */
#include "common/InstallMutex.h"

#include <clocale>
#include <cwctype>

#include "common/ComInitializer.h"
#include "common/DeleteDuplicatePrinters.h"
#include "trace/Trace.h"
#include "win32/Handle.h"
#include "win32/Mutex.h"
#include "win32/Wait.h"

namespace {

constexpr DWORD kInstallMutexWaitMs = 30000;

// Letters and digits of every script, as on Windows, whatever the process's locale: the USB
// install service must find the same name for the same device.
bool IsLetterOrDigit(char16_t c) {
  // Created once and kept for the life of the process. If the locale is not available, the
  // process's own locale decides.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (c >= 0xD800 && c <= 0xDFFF) return false;  // half of a pair: no character by itself
  const wint_t wc = static_cast<wint_t>(c);
  return unicode ? iswalnum_l(wc, unicode) != 0 : std::iswalnum(wc) != 0;
}

}  // namespace

std::u16string MakeInstallMutexName(const std::u16string& instance) {
  std::u16string name = u"Local\\PrinterInstall_";
  // Replaces unit by unit, so the length stays the same: "AB-12#é" ends up as "AB_12_é", and a
  // surrogate pair becomes two underscores.
  for (char16_t c : instance) name.push_back(IsLetterOrDigit(c) ? c : u'_');
  return name;
}

DWORD AcquireInstallMutex(const std::u16string& name, HANDLE& mutex, const char16_t* who) {
  mutex = nullptr;
  HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!handle) {
    const DWORD error = GetLastError();
    TRACE_ERROR(u"%s: cannot create %s (error %u)", who, name.c_str(), error);
    return error ? error : ERROR_INVALID_HANDLE;
  }
  const DWORD wait = WaitForSingleObject(handle, kInstallMutexWaitMs);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    DWORD error = wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    // A result of 0 means success to the caller, so a failure must never return it.
    if (!error) error = ERROR_INVALID_HANDLE;
    TRACE_ERROR(u"%s: %s not obtained (wait %u, error %u)", who, name.c_str(), wait, error);
    CloseHandle(handle);
    return error;
  }
  if (wait == WAIT_ABANDONED) TRACE_WARNING(u"%s: %s was abandoned by its holder: taken over", who, name.c_str());
  mutex = handle;
  return 0;
}

void ReleaseInstallMutex(HANDLE mutex, const char16_t* who) {
  if (!mutex) return;
  if (!ReleaseMutex(mutex)) TRACE_ERROR(u"%s: release of the install mutex failed (error %u)", who, GetLastError());
  CloseHandle(mutex);
}

bool RunUnderInstallMutex(const std::u16string& instance, int portKind) {
  HANDLE mutex = nullptr;
  if (AcquireInstallMutex(MakeInstallMutexName(instance), mutex, u"RunUnderInstallMutex")) return false;
  bool result = false;
  {
    // The inner scope ends the COM object's life before the mutex is released, so its cleanup
    // still runs under the lock.
    ComInitializer com;
    result = DeleteDuplicatePrinters(instance, portKind, u"");
  }
  ReleaseInstallMutex(mutex, u"RunUnderInstallMutex");
  return result;
}
