// Test support: a test can run a piece of itself in another process. A role is registered with
// VLQ07_CHILD_ROLE(name) { ... return exitCode; } and started with StartChild("name", {args});
// the child is this same test program, started with "--vlq07-child name args..." and the same
// environment (and so the same machine root).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

using ChildRole = int (*)(const std::vector<std::string>& args);

bool RegisterChildRole(const char* name, ChildRole role);

// Starts the role in a child process and returns its process id (or -1).
pid_t StartChild(const std::string& role, const std::vector<std::string>& args = {});
// Waits for a child and returns its exit code (128 + signal number when it was killed).
int WaitChild(pid_t pid);
// StartChild and WaitChild in one.
int RunChild(const std::string& role, const std::vector<std::string>& args = {});

// Called by the test main: runs the role named on the command line, if any. Returns true and sets
// exitCode when this process is a child.
bool DispatchChild(int argc, char** argv, int& exitCode);

}  // namespace testsupport

#define VLQ07_CHILD_ROLE(name)                                            \
  static int vlq07ChildRole_##name(const std::vector<std::string>& args); \
  [[maybe_unused]] static const bool vlq07ChildRoleRegistered_##name =    \
      ::testsupport::RegisterChildRole(#name, &vlq07ChildRole_##name);    \
  static int vlq07ChildRole_##name([[maybe_unused]] const std::vector<std::string>& args)
