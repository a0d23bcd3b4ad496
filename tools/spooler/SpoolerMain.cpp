// vlq07-spooler: the print spooler of the machine root as a daemon. It runs the spooler service
// (language monitors, ports, jobs, bidirectional requests) and serves the spooler socket under
// the machine root for the other processes, until SIGTERM or SIGINT stops it cleanly: ports
// closed, monitors shut down and unloaded.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "imaging/XpsRasterization.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerSocket.h"
#include "win32/MachineRoot.h"
#include "xps/SpoolerPipeline.h"

namespace {

void Usage(FILE* out) {
  std::fputs(
      "usage: vlq07-spooler [--help]\n"
      "  Runs the print spooler of the machine root (VLQ07_ROOT) in the foreground and serves\n"
      "  its socket for the other processes. SIGTERM or SIGINT stops it.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    }
    std::fprintf(stderr, "vlq07-spooler: unknown argument \"%s\"\n", argv[i]);
    Usage(stderr);
    return 2;
  }
  // The stop signals are taken by sigwait, never by a handler in the middle of the service.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  spooler::SpoolerOptions options;
  options.serveSocket = true;
  // XPS jobs go through the filter pipeline of their queue's driver.
  // The rasterization service the pipeline host offers the filters of every XPS job.
  imaging::RegisterXpsRasterizationClasses();
  xps::ConnectSpoolerPipeline();
  DWORD e = spooler::SpoolerService::Start(options);
  if (e != 0) {
    std::fprintf(stderr, "vlq07-spooler: cannot start (error %u%s)\n", e,
                 e == 170 ? ": another spooler serves this machine root" : "");
    return 1;
  }
  std::printf("vlq07-spooler: serving %s\n", spooler::SpoolerSocketPath().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  spooler::SpoolerService::Stop();
  std::printf("vlq07-spooler: stopped\n");
  return 0;
}
