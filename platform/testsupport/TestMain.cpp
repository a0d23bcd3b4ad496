// Main program of the test binaries: makes the machine root before any test runs, or runs a child
// role when started as a child of a test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  if (testsupport::DispatchChild(argc, argv, exitCode)) std::_Exit(exitCode);
  testsupport::TestMachineRoot();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
