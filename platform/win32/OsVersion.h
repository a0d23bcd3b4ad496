// The operating-system version as the system's own version query reports it: RtlGetVersion, an
// export of "ntdll.dll" (GetModuleHandleW(u"ntdll.dll") names the module that holds it, and
// GetProcAddress finds it there). The numbers come from the machine's registry, HKLM
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion" (CurrentMajorVersionNumber,
// CurrentMinorVersionNumber, CurrentBuildNumber as REG_DWORD or decimal REG_SZ), so a test can
// set any version; a machine without them is 10.0.19045. The platform id is 2, the suite mask
// 0x100, the product type 1 and the service pack 0.0.
#pragma once

#include "win32/WinTypes.h"

using NTSTATUS = LONG;
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);

typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, RTL_OSVERSIONINFOEXW, *PRTL_OSVERSIONINFOEXW;
using PRTL_OSVERSIONINFOW = RTL_OSVERSIONINFOEXW*;
static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284, "the version record keeps the system's layout");

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr WORD VER_SUITE_SINGLEUSERTS = 0x0100;
constexpr BYTE VER_NT_WORKSTATION = 1;

// Fills the record whose size field is 284 (the extended record) or 276 (the basic one, without
// the service-pack fields); STATUS_INVALID_PARAMETER for another size or a null record.
extern "C" NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);
