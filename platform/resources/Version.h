// Module version information: the version block every module of ours carries (see
// VersionBlock.h for its layout, ResourceFormat.h for where it lives), read by file name.
#pragma once

#include "resources/Resources.h"
#include "win32/WinTypes.h"

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // VS_FFI_SIGNATURE
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;

// The size of the file's version block, 0 when it has none (ERROR_RESOURCE_TYPE_NOT_FOUND) or
// there is no such file (ERROR_FILE_NOT_FOUND). The name is a module name or path in Windows or
// Linux form ("C:\...\3\vlq07ui.dll", found as libvlq07ui.so by the module naming rule).
// *lpdwHandle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies the version block (at most dwLen bytes) into lpData.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// A value of a version block read by GetFileVersionInfoW: "\" (VS_FIXEDFILEINFO),
// "\VarFileInfo\Translation" (DWORDs: language in the low word, code page in the high word),
// "\StringFileInfo\040904b0\ProductVersion" (text; *puLen counts characters with the NUL).
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
