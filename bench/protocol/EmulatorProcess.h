// The printer emulator program as a child process of the benchmark, so that the emulator's CPU
// and heap are never counted as the client's. It serves HTTP on a given loopback address and a
// control port; the process ends when Stop is called or the benchmark process dies.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class EmulatorProcess {
 public:
  EmulatorProcess() = default;
  ~EmulatorProcess() { Stop(); }
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  // Starts `program` serving the protocol on address:httpPort (HTTP only) with the given
  // scenario file and a control port of its own choice, and waits (at most 10 s) until it
  // reports that every front end is ready. False with a reason in `error` otherwise. Options in
  // `extraArgs` ("--usb-socket", path, ...) go on the program's command line after these.
  bool Start(const std::string& program, const std::string& address, int httpPort, const std::string& scenario,
             std::string& error, const std::vector<std::string>& extraArgs = {});
  // Asks the program to stop (SIGTERM), waits for it (at most 5 s, then SIGKILL) and reaps it.
  void Stop();

  bool Running() const { return pid_ > 0; }
  int HttpPort() const { return httpPort_; }
  int ControlPort() const { return controlPort_; }
  // CPU seconds (user and system) the emulator process has used so far; negative when unknown.
  double CpuSeconds() const;
  // A kilobyte figure of the emulator process's /proc status ("VmRSS:", "VmHWM:"); negative
  // when unknown.
  long StatusKilobytes(const char* field) const;

 private:
  pid_t pid_ = -1;
  int output_ = -1;  // the read end of the program's standard output
  int httpPort_ = 0;
  int controlPort_ = 0;
};

// The emulator program beside the running benchmark program (both are built into one bin folder).
std::string EmulatorProgramPath();

}  // namespace bench
