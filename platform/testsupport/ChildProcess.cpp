/*
 * Registered roles sit in one map keyed by name. StartChild runs the current executable again with
 * the flag and a role name, and DispatchChild in the new process looks the name up and passes the
 * role's return value back as the exit code.
 */
#include "testsupport/ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace testsupport {

namespace {

// Built on first use, so registrations made by other files' static initialisers find the map ready
// whatever their order.
std::map<std::string, ChildRole>& Roles() {
  static std::map<std::string, ChildRole> roles;
  return roles;
}

constexpr const char* kChildFlag = "--vlq07-child";

}  // namespace

bool RegisterChildRole(const char* name, ChildRole role) {
  Roles()[name] = role;
  return true;
}

pid_t StartChild(const std::string& role, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/proc/self/exe", kChildFlag, role};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // These pointers lead into argv's strings, so argv must not change before the spawn.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, raw.data(), environ) != 0) return -1;
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) yields 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RunChild(const std::string& role, const std::vector<std::string>& args) {
  return WaitChild(StartChild(role, args));
}

bool DispatchChild(int argc, char** argv, int& exitCode) {
  if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
  auto it = Roles().find(argv[2]);
  if (it == Roles().end()) {
    exitCode = 127;
    return true;
  }
  exitCode = it->second(std::vector<std::string>(argv + 3, argv + argc));
  return true;
}

}  // namespace testsupport
