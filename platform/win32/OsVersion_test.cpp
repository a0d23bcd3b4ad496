#include "win32/OsVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/WinError.h"

namespace {

using RtlGetVersionFn = NTSTATUS (*)(PRTL_OSVERSIONINFOW);

RtlGetVersionFn FindRtlGetVersion() {
  HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
  if (!ntdll) return nullptr;
  return reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion"));
}

}  // namespace

TEST(OsVersion, MachineWithoutVersionValuesIsWindows10Build19045) {
  RtlGetVersionFn query = FindRtlGetVersion();
  ASSERT_NE(query, nullptr);
  RTL_OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_EQ(query(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);
  EXPECT_EQ(info.dwPlatformId, 2u);
  EXPECT_EQ(info.wSuiteMask, 0x100);
  EXPECT_EQ(info.wProductType, 1);
  EXPECT_EQ(info.wServicePackMajor, 0);
  EXPECT_EQ(info.wServicePackMinor, 0);
}

TEST(OsVersion, VersionComesFromTheMachinesRegistry) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD major = 6, minor = 1;
  const std::u16string build = u"7601";
  RegSetValueExW(key, u"CurrentMajorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
  RegSetValueExW(key, u"CurrentMinorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minor), 4);
  RegSetValueExW(key, u"CurrentBuildNumber", 0, REG_SZ, reinterpret_cast<const BYTE*>(build.c_str()),
                 static_cast<DWORD>((build.size() + 1) * 2));
  RegCloseKey(key);
  RTL_OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
}

TEST(OsVersion, RecordOfAnotherSizeIsRefused) {
  RTL_OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = 100;
  EXPECT_EQ(RtlGetVersion(&info), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(info.dwMajorVersion, 0u);
  EXPECT_EQ(RtlGetVersion(nullptr), STATUS_INVALID_PARAMETER);
}
