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

// Version tests over the same values: each member named in dwTypeMask is compared with the
// record's by the condition VerSetConditionMask set for it. Major, minor and service-pack
// numbers compare as one version, highest part first, under the condition of the highest part
// named (6.1 is at least 6.0 sp 2). FALSE with ERROR_OLD_WIN_VERSION when the machine does not
// match, ERROR_BAD_ARGUMENTS for an empty type mask or a member without a condition.
constexpr DWORD VER_MINORVERSION = 0x0000001;
constexpr DWORD VER_MAJORVERSION = 0x0000002;
constexpr DWORD VER_BUILDNUMBER = 0x0000004;
constexpr DWORD VER_PLATFORMID = 0x0000008;
constexpr DWORD VER_SERVICEPACKMINOR = 0x0000010;
constexpr DWORD VER_SERVICEPACKMAJOR = 0x0000020;
constexpr DWORD VER_SUITENAME = 0x0000040;
constexpr DWORD VER_PRODUCT_TYPE = 0x0000080;

constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;
constexpr BYTE VER_AND = 6;
constexpr BYTE VER_OR = 7;

using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;

ULONGLONG VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition);
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask, ULONGLONG dwlConditionMask);
