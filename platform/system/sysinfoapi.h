// The machine's processor and drives, from the machine state (MachineState.h): the processor
// architecture is the setting "processor" (AMD64 unless set; "x86" is PROCESSOR_ARCHITECTURE_INTEL),
// and the drives are the machine root's one-letter folders ("<root>/c" is C:), with C: always
// there; a letter of the setting "cdromDrives" is an optical drive.
#pragma once

#include "win32/WinTypes.h"

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

// Both report the machine's processor: the programs here are of the machine's own architecture.
void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// The drives' roots ("C:\", "D:\", ...), each with its terminator, and one more after the last:
// the length without that last terminator, or the size needed (with it) when the buffer is too
// small.
DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer);
// DRIVE_CDROM, DRIVE_FIXED, or DRIVE_NO_ROOT_DIR for a letter that is no drive; a null root is
// the drive of the current folder (a fixed one).
UINT GetDriveTypeW(LPCWSTR lpRootPathName);
