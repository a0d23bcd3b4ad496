/*
 * Checks the version query and the version comparison against a machine whose version comes from
 * registry values, from SetFakeOsVersion or from the defaults. The first test finds the query by
 * module and export name at run time, while the others call it directly. AtLeast turns a minimum
 * version into a record and a condition mask, and the table test runs it against several machine
 * versions. The first and last tests set no version and expect 10.0.19045, so they need a registry
 * without version values when they start.
 */
#include "win32/OsVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/FakeOsVersion.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/WinError.h"

namespace {

using RtlGetVersionFn = NTSTATUS (*)(PRTL_OSVERSIONINFOW);

// Gives null when the module is not found, so the caller asserts on the result before calling
// through it. GetProcAddress returns a generic function pointer, and the cast is only valid while
// RtlGetVersionFn matches the export's signature.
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
  // The size has to be set before the call, because the query picks the record's form by it; here
  // it is 284, the extended one with the suite, product and service-pack fields checked below.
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
  // The build is stored as text while major and minor are DWORDs, so both accepted forms are read.
  // The size is in bytes and includes the terminator: (4 + 1) * 2 = 10 for "7601".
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
  // 100 is neither 284 nor 276. The major number checked afterwards is still the 0 it was
  // initialised with.
  info.dwOSVersionInfoSize = 100;
  EXPECT_EQ(RtlGetVersion(&info), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(info.dwMajorVersion, 0u);
  EXPECT_EQ(RtlGetVersion(nullptr), STATUS_INVALID_PARAMETER);
}

namespace osversion_verify {

// The test the installers make: at least major.minor with service pack at least spMajor.
BOOL AtLeast(DWORD major, DWORD minor, WORD spMajor) {
  OSVERSIONINFOEXW want = {};
  want.dwOSVersionInfoSize = sizeof want;
  want.dwMajorVersion = major;
  want.dwMinorVersion = minor;
  want.wServicePackMajor = spMajor;
  ULONGLONG mask = 0;
  // Each call returns the mask it was given with one more condition added, so the result must be
  // passed on to the next call.
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  // The members named here must be the ones given a condition above; one named without a condition
  // fails with ERROR_BAD_ARGUMENTS.
  return VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
}

}  // namespace osversion_verify

TEST(OsVersion, VerifyVersionInfoComparesTheVersionHighestPartFirst) {
  struct Case {
    DWORD machineMajor, machineMinor;
    DWORD major, minor;
    WORD spMajor;
    bool expected;
  };
  // The first part that differs decides. Machine 5.2 against 6.0 fails on the major number
  // although its minor is higher. The machine's service pack is 0, so a row asking for sp 1 or 2
  // can pass only through a higher major or minor.
  const Case cases[] = {
      {10, 0, 6, 0, 0, true},  // a newer major with a lower minor still passes
      {6, 0, 6, 0, 0, true},  {6, 1, 6, 0, 0, true},  {5, 2, 6, 0, 0, false},
      {5, 1, 6, 0, 0, false}, {6, 0, 6, 1, 0, false}, {6, 1, 6, 0, 2, true},  // 6.1 sp0 >= 6.0 sp2
      {6, 0, 6, 0, 1, false},  // the service pack counts when the rest is equal
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(win32::SetFakeOsVersion(c.machineMajor, c.machineMinor));
    // Cleared so that the error checked below comes from this row's call and not from an earlier
    // one.
    SetLastError(0);
    const BOOL ok = osversion_verify::AtLeast(c.major, c.minor, c.spMajor);
    EXPECT_EQ(ok != FALSE, c.expected) << c.machineMajor << "." << c.machineMinor << " >= " << c.major << "." << c.minor
                                       << " sp" << c.spMajor;
    if (!c.expected) {
      EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
    }
  }
}

TEST(OsVersion, VerifyVersionInfoRefusesEmptyMasks) {
  OSVERSIONINFOEXW want = {};
  want.dwOSVersionInfoSize = sizeof want;
  // The condition mask is valid here, so the empty type mask alone causes the refusal.
  EXPECT_FALSE(VerifyVersionInfoW(&want, 0, VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
  EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
  EXPECT_FALSE(VerifyVersionInfoW(&want, VER_MAJORVERSION, 0)) << "a member without a condition";
  EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
  EXPECT_FALSE(VerifyVersionInfoW(nullptr, VER_MAJORVERSION, VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
  // A machine of 10.0.19045 matches its own build and platform exactly.
  want.dwBuildNumber = 19045;
  want.dwPlatformId = VER_PLATFORM_WIN32_NT;
  // Two exact conditions in one call: both the build and the platform id must match for TRUE.
  ULONGLONG mask = VerSetConditionMask(0, VER_BUILDNUMBER, VER_EQUAL);
  mask = VerSetConditionMask(mask, VER_PLATFORMID, VER_EQUAL);
  EXPECT_TRUE(VerifyVersionInfoW(&want, VER_BUILDNUMBER | VER_PLATFORMID, mask));
}
