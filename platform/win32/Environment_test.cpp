/*
 * Sets and clears variables of the test process to check the order of lookup, the handling of
 * names and the buffer-size rules of GetEnvironmentVariableW.
 */
#include "win32/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win32/WinError.h"

namespace environment_test {

// The value as the caller sees it, or "<none>" with the error when the variable is not set.
std::u16string Read(const char16_t* name) {
  WCHAR buffer[260] = {};
  // Cleared so that an error left by an earlier call is not taken for this one's.
  SetLastError(0);
  const DWORD length = GetEnvironmentVariableW(name, buffer, 260);
  if (length == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? u"<none>" : u"<error>";
  return std::u16string(buffer, length);
}

}  // namespace environment_test

// The variables are unset first because a value in the environment would hide the default. The
// empty name and the one with an equals sign are refused before any lookup and count as not set.
TEST(Environment, MachineFoldersAreGivenWhenTheEnvironmentLacksThem) {
  ::unsetenv("ALLUSERSPROFILE");
  ::unsetenv("PUBLIC");
  ::unsetenv("VLQ07_TEST_VARIABLE");
  struct Case {
    const char16_t* name;
    std::u16string expected;
  } const cases[] = {
      {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
      {u"AllUsersProfile", u"C:\\ProgramData"},  // names ignore case
      {u"PUBLIC", u"C:\\Users\\Public"},
      {u"VLQ07_TEST_VARIABLE", u"<none>"},
      {u"", u"<none>"},
      {u"A=B", u"<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(environment_test::Read(c.name), c.expected);
}

TEST(Environment, TheProcessEnvironmentWins) {
  ::setenv("ALLUSERSPROFILE", "D:\\Shared", 1);
  ::setenv("Vlq07_Mixed_Case", "x\xc3\xa9", 1);
  EXPECT_EQ(environment_test::Read(u"ALLUSERSPROFILE"), u"D:\\Shared");
  // Set in mixed case, found in capitals; the UTF-8 bytes C3 A9 come back as the one unit U+00E9.
  EXPECT_EQ(environment_test::Read(u"VLQ07_MIXED_CASE"), u"x\u00e9");
  ::unsetenv("ALLUSERSPROFILE");
  ::unsetenv("Vlq07_Mixed_Case");
}

TEST(Environment, TooSmallABufferGetsTheSizeNeeded) {
  ::unsetenv("PUBLIC");
  WCHAR small[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(GetEnvironmentVariableW(u"PUBLIC", small, 4), 16u) << "\"C:\\Users\\Public\" and its terminator";
  EXPECT_EQ(small[0], u'x') << "nothing is written";
  EXPECT_EQ(GetEnvironmentVariableW(u"PUBLIC", nullptr, 0), 16u);
  // Sixteen is the smallest size that works: 15 characters and the terminator.
  WCHAR exact[16] = {};
  EXPECT_EQ(GetEnvironmentVariableW(u"PUBLIC", exact, 16), 15u);
  EXPECT_EQ(std::u16string(exact), u"C:\\Users\\Public");
}
