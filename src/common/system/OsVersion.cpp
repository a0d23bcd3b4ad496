/*
 * Looks up RtlGetVersion at run time and returns its record by value; both failure paths trace an
 * error and give an all-zero record.
 */
#include "common/system/OsVersion.h"

#include <cstring>

#include "trace/Trace.h"
#include "win32/Module.h"
#include "win32/WinError.h"

RTL_OSVERSIONINFOEXW GetOsVersion() {
  RTL_OSVERSIONINFOEXW version;
  std::memset(&version, 0, sizeof version);
  using RtlGetVersionFn = NTSTATUS (*)(PRTL_OSVERSIONINFOW);
  HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
  auto query = ntdll ? reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
  if (!query) {
    TRACE_ERROR("GetOsVersion: no RtlGetVersion (error %u)", GetLastError());
    return version;
  }
  // The callee reads this field to learn which form of the record it was given, so it is set
  // before the call.
  version.dwOSVersionInfoSize = sizeof version;
  if (query(&version) != STATUS_SUCCESS) {
    TRACE_ERROR("GetOsVersion: RtlGetVersion failed (error %u)", GetLastError());
    // Clears the size field as well, so both failures look the same to the caller.
    std::memset(&version, 0, sizeof version);
  }
  return version;
}
