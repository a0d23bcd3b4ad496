#include "InstallMutex.h"

#include <cwctype>

#include "DeleteDuplicatePrinters.h"
#include "common/ComInitializer.h"
#include "trace/Trace.h"
#include "win32/Handle.h"
#include "win32/Mutex.h"
#include "win32/Wait.h"

namespace {
constexpr DWORD kInstallMutexWaitMs = 30000;
}

std::u16string MakeInstallMutexName(const std::u16string& instance) {
  std::u16string name = u"Local\\PrinterInstall_";
  for (char16_t c : instance) name.push_back(std::iswalnum(static_cast<wint_t>(c)) ? c : u'_');
  return name;
}

bool RunUnderInstallMutex(const std::u16string& instance, int portKind) {
  const std::u16string name = MakeInstallMutexName(instance);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) {
    TRACE_ERROR(u"RunUnderInstallMutex: cannot create %s (error %u)", name.c_str(), GetLastError());
    return false;
  }
  const DWORD wait = WaitForSingleObject(mutex, kInstallMutexWaitMs);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    const DWORD error = wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    TRACE_ERROR(u"RunUnderInstallMutex: %s not obtained (wait %u, error %u)", name.c_str(), wait, error);
    CloseHandle(mutex);
    return false;
  }
  bool result = false;
  {
    ComInitializer com;
    result = DeleteDuplicatePrinters(instance, portKind, u"");
  }
  if (!ReleaseMutex(mutex)) TRACE_ERROR(u"RunUnderInstallMutex: release of %s failed (error %u)", name.c_str(), GetLastError());
  CloseHandle(mutex);
  return result;
}
