#include "InstallMutex.h"

#include <clocale>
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

namespace {

// Letters and digits of every script, as on Windows, whatever the process's locale: the USB
// install service must find the same name for the same device.
bool IsLetterOrDigit(char16_t c) {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (c >= 0xD800 && c <= 0xDFFF) return false;  // half of a pair: no character by itself
  const wint_t wc = static_cast<wint_t>(c);
  return unicode ? iswalnum_l(wc, unicode) != 0 : std::iswalnum(wc) != 0;
}

}  // namespace

std::u16string MakeInstallMutexName(const std::u16string& instance) {
  std::u16string name = u"Local\\PrinterInstall_";
  for (char16_t c : instance) name.push_back(IsLetterOrDigit(c) ? c : u'_');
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
  if (!ReleaseMutex(mutex))
    TRACE_ERROR(u"RunUnderInstallMutex: release of %s failed (error %u)", name.c_str(), GetLastError());
  CloseHandle(mutex);
  return result;
}
