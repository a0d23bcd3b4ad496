// Windows paths mapped under the machine root, and the reserved device name NUL.
#include "win32/MachineRoot.h"

#include <gtest/gtest.h>

namespace {

TEST(MapPath, ReservedNameNulIsTheNullDeviceInAnyFolder) {
  const std::string root = win32::MachineRoot();
  const std::pair<const char*, std::string> cases[] = {
      {"nul", "/dev/null"},
      {"NUL:", "/dev/null"},
      {"c:\\XPSDriverLog\\nul", "/dev/null"},
      {"c:\\XPSDriverLog\\Nul.txt", "/dev/null"},
      {"c:nul", "/dev/null"},
      {"c:\\XPSDriverLog\\null", root + "/c/XPSDriverLog/null"},
      {"c:\\XPSDriverLog\\nul_job0001.zip", root + "/c/XPSDriverLog/nul_job0001.zip"},
      {"c:\\nul\\card.zip", root + "/c/nul/card.zip"},
      {"/tmp/folder/nul", "/tmp/folder/nul"},  // a Linux path is taken as it is
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(win32::MapPath(std::string_view(path)), expected) << path;
}

}  // namespace
