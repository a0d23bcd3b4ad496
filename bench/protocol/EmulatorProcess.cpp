/*
 * Forks and execs the emulator, learns its ports from the one line it prints through a pipe, and
 * later samples the child under /proc. pid_ and output_ carry the state between calls: Start sets
 * them once the fork succeeds, Stop clears them, and the two samplers answer -1 while no child is
 * held. Every failure after that point goes through Stop, so a failed Start leaves neither a child
 * nor an open pipe end behind.
 */
#include "EmulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace bench {

namespace {

// The monotonic clock keeps the deadlines below in place when the system time is set.
double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The port after `key` in the ready line ("http://127.0.13.1:9100", "control=http://...:4711/").
int PortAfter(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return 0;
  const std::size_t colon = line.find(':', line.find("//", at) + 2);
  if (colon == std::string::npos) return 0;
  return std::atoi(line.c_str() + colon + 1);
}

}  // namespace

std::string EmulatorProgramPath() {
  std::error_code ignored;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (self.parent_path() / "vlq07-printer-emulator").string();
}

bool EmulatorProcess::Start(const std::string& program, const std::string& address, int httpPort,
                            const std::string& scenario, std::string& error,
                            const std::vector<std::string>& extraArgs) {
  // An earlier child has to be reaped before pid_ and output_ are overwritten.
  Stop();
  if (access(program.c_str(), X_OK) != 0) {
    error = "the printer emulator program " + program + " is missing (build the target vlq07-printer-emulator)";
    return false;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = "no pipe for the printer emulator's output";
    return false;
  }
  const std::string port = std::to_string(httpPort);
  std::vector<std::string> args = {program, "--address",      address, "--http-port", port,    "--https-port",
                                   "-1",    "--control-port", "0",     "--scenario",  scenario};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    error = "the printer emulator could not be started (fork)";
    return false;
  }
  if (child == 0) {
    // The emulator ends with the benchmark, even when the benchmark is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect would send no death signal; the changed parent
    // id gives that case away.
    if (getppid() != parent) _exit(127);
    // The copy made by dup2 lacks the close-on-exec flag, so standard output survives execv while
    // both original pipe ends close.
    dup2(pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // With this write end still open, read would not report end of file when the child exits, and a
  // crash would look like a timeout.
  close(pipeFds[1]);
  pid_ = child;
  output_ = pipeFds[0];

  // The program prints one line once every front end serves.
  std::string line;
  const double deadline = Now() + 10;
  while (line.find('\n') == std::string::npos) {
    const double left = deadline - Now();
    pollfd p{output_, POLLIN, 0};
    // The added millisecond makes up for truncation: 0.0004 s left would otherwise become a
    // timeout of 0.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) {
      error = "the printer emulator on " + address + " did not report ready within 10 s";
      Stop();
      return false;
    }
    char chunk[512];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) {
      error = "the printer emulator on " + address + " ended before it was ready (see its messages above)";
      Stop();
      return false;
    }
    line.append(chunk, static_cast<std::size_t>(got));
  }
  httpPort_ = PortAfter(line, "http://");
  controlPort_ = PortAfter(line, "control=");
  // A key that is absent gives port 0, which is refused here together with a wrong prefix.
  if (line.rfind("printer emulator ready:", 0) != 0 || httpPort_ <= 0 || controlPort_ <= 0) {
    error = "the printer emulator's ready line is not understood: " + line.substr(0, line.find('\n'));
    Stop();
    return false;
  }
  return true;
}

void EmulatorProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const double deadline = Now() + 5;
    // waitpid gives 0 while the child still runs, so this checks every 2 ms until the deadline.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(2000);
    }
    // Once reaped, the process id may be reused by the system, so it must not be signalled again.
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
  httpPort_ = controlPort_ = 0;
}

double EmulatorProcess::CpuSeconds() const {
  if (pid_ <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name (which may hold spaces) start after its last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // The first field after the name is number 3 of the stat line; 14 and 15 are user and system
  // ticks. At 100 ticks a second, 150 and 50 give 2.0 s.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::atof(field.c_str());
    if (index == 15) return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return -1;
}

long EmulatorProcess::StatusKilobytes(const char* field) const {
  if (pid_ <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  // The caller's name includes the colon, so atol starts at the blanks before the figure and stops
  // at the unit.
  const std::string name = field;
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, name.size(), name) == 0) return std::atol(line.c_str() + name.size());
  return -1;
}

}  // namespace bench
