// Test support: every test process runs under a fresh machine root in a temporary folder,
// removed when the process ends. Tests that start helper processes pass the environment on.
#pragma once

#include <string>

namespace testsupport {

// The machine root of this test process.
const std::string& TestMachineRoot();

// A fresh, empty folder inside the test's machine root.
std::string MakeTempFolder(const std::string& hint = "tmp");

// The folder with the built programs and plug-ins (the build's bin/ folder, or $VLQ07_BIN).
std::string BinaryFolder();

// The running test's own folder for what it leaves to be looked at (screenshots, pages):
// build/<preset>/test-output/<test suite>.<test name>/, made when asked for; kept after the run.
std::string TestOutputFolder();

// The source tree's root (or $VLQ07_SOURCE), for fixtures under testdata/.
std::string SourceFolder();

}  // namespace testsupport
