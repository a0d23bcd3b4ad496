/*
 * Checks the name queries with and without the registry value that overrides the Linux host name.
 * HostNameValue puts the value in place for the length of a test, and Name turns a query into a
 * string or "<failed>". The tests write to the machine key itself, so they must not run at the
 * same time against one registry.
 */
#include "win32/ComputerName.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// Sets the machine's host-name value for one test and removes it afterwards.
class HostNameValue {
 public:
  // The size is in bytes and includes the terminator, as REG_SZ data expects.
  explicit HostNameValue(std::u16string_view name) {
    std::u16string text(name);
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kComputerHostNameKey, kComputerHostNameValue, REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }
  // Without this removal the value would win over gethostname in later tests. A destructor also
  // runs when an ASSERT leaves the test early.
  ~HostNameValue() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kComputerHostNameKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, kComputerHostNameValue);
      RegCloseKey(key);
    }
  }
};

std::u16string Name(COMPUTER_NAME_FORMAT format, DWORD capacity = 256) {
  std::u16string buffer(capacity, u'\0');
  DWORD size = capacity;
  if (!GetComputerNameExW(format, buffer.data(), &size)) return u"<failed>";
  // On success size is the length without the terminator, so this index is still inside the
  // buffer.
  EXPECT_EQ(buffer[size], u'\0');
  return buffer.substr(0, size);
}

TEST(ComputerName, TheRegistryValueNamesTheMachineInEveryForm) {
  HostNameValue value(u"card-station-\u00e9t\u00e9-with-a-long-name");
  EXPECT_EQ(Name(ComputerNameDnsHostname), u"card-station-\u00e9t\u00e9-with-a-long-name");
  EXPECT_EQ(Name(ComputerNamePhysicalDnsFullyQualified), u"card-station-\u00e9t\u00e9-with-a-long-name");
  EXPECT_EQ(Name(ComputerNameNetBIOS), u"CARD-STATION-\u00c9T");  // 15 characters, and upper-cased
  // An empty string here means success, since a failure would give "<failed>".
  EXPECT_EQ(Name(ComputerNameDnsDomain), u"");
}

TEST(ComputerName, WithoutTheValueTheHostNameServes) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string first(host);
  // Without a dot, find gives npos and substr keeps the whole name.
  first = first.substr(0, first.find('.'));
  EXPECT_EQ(Name(ComputerNameDnsHostname), win32::Utf8ToUtf16(first));
}

TEST(ComputerName, ABufferTooSmallAsksForTheNameAndItsTerminator) {
  const std::u16string name(64, u'n');
  HostNameValue value(name);
  // One short: 64 characters fit, their terminator does not.
  WCHAR buffer[64] = {};
  DWORD size = 64;
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsHostname, buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 65u);
  // A capacity of exactly 65 is enough, which pins the limit from the other side.
  EXPECT_EQ(Name(ComputerNameDnsHostname, 65), name);

  size = 0;
  EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size));
  EXPECT_EQ(size, 65u);
  EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsHostname, buffer, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The end mark of the enum is no format, so it must reach the error branch.
  EXPECT_FALSE(GetComputerNameExW(ComputerNameMax, buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
