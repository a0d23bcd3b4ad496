/*
 * Checks that a child role receives its argument and the inherited VLQ07_ROOT, and that the binary
 * and source folders have names.
 */
#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testsupport/TestRoot.h"

VLQ07_CHILD_ROLE(echo_root) {
  const char* root = std::getenv("VLQ07_ROOT");
  return (root && args.size() == 1 && args[0] == root) ? 7 : 1;
}

TEST(ChildProcess, RunsARoleUnderTheSameMachineRoot) {
  EXPECT_EQ(testsupport::RunChild("echo_root", {testsupport::TestMachineRoot()}), 7);
  // No role has this name, so DispatchChild gives 127.
  EXPECT_EQ(testsupport::RunChild("no_such_role"), 127);
}

TEST(TestEnvironment, NamesTheBuildAndSourceFolders) {
  EXPECT_FALSE(testsupport::BinaryFolder().empty());
  EXPECT_FALSE(testsupport::SourceFolder().empty());
}
