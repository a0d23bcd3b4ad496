/*
 * Checks which ExitWindowsEx requests are granted under a given state of the shutdown privilege,
 * and that a granted request leaves its line in the machine journal. The steps build on each
 * other: the privilege is set first, then the call is made, then the last error or the journal is
 * read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system/MachineState.h"
#include "system/Sessions.h"
#include "win32/WinError.h"

namespace shutdown_test {

bool Journalled(const std::string& line) {
  const std::vector<std::string> journal = sys::ReadJournal();
  return std::find(journal.begin(), journal.end(), line) != journal.end();
}

// The process's token holds the shutdown privilege with these attributes, as a program's
// AdjustTokenPrivileges leaves it.
void SetShutdownPrivilege(DWORD attributes) { sys::SetProcessPrivileges({{u"SeShutdownPrivilege", attributes}}); }

}  // namespace shutdown_test

TEST(Shutdown, ARestartNeedsTheShutdownPrivilegeEnabled) {
  shutdown_test::SetShutdownPrivilege(0);
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0)) << "held but not enabled";
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  // Must stand before the granted restart, because Journalled searches the whole journal and would
  // find that line from then on.
  EXPECT_FALSE(shutdown_test::Journalled("restart requested"));
  shutdown_test::SetShutdownPrivilege(SE_PRIVILEGE_ENABLED);
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_TRUE(shutdown_test::Journalled("restart requested"));
  EXPECT_FALSE(ExitWindowsEx(0x1000, 0)) << "an unknown flag";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  shutdown_test::SetShutdownPrivilege(0);
  // The force flag does not lift the need for the privilege.
  EXPECT_FALSE(ExitWindowsEx(EWX_SHUTDOWN | EWX_FORCE, 0));
  EXPECT_TRUE(ExitWindowsEx(EWX_LOGOFF, 0)) << "logging off needs no privilege";
  EXPECT_TRUE(shutdown_test::Journalled("logoff requested"));
}
