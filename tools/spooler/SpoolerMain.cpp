// The print spooler of the machine root as a daemon, built twice: as vlq07-spooler (./run
// spooler) and as the platform's program spoolsv, the image of the service "Spooler". It runs the
// spooler service (language monitors, ports, jobs, bidirectional requests) and serves the spooler
// socket under the machine root for the other processes.
//
// Started by the service control manager, it connects its dispatcher, reports the service running
// once the socket is served and stops cleanly on SERVICE_CONTROL_STOP (or SHUTDOWN, SIGTERM,
// SIGINT): ports closed, monitors shut down and unloaded, STOPPED reported. Started by hand (the
// dispatcher answers ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), it runs in the foreground until
// SIGTERM or SIGINT stops it the same way.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "imaging/XpsRasterization.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerSocket.h"
#include "system/winsvc.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Wait.h"
#include "win32/WinError.h"
#include "xps/SpoolerPipeline.h"

namespace {

const char* g_program = "vlq07-spooler";
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopEvent = nullptr;

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: %s [--help]\n"
               "  Runs the print spooler of the machine root (VLQ07_ROOT) and serves its socket for\n"
               "  the other processes: as the service \"Spooler\" when the service control manager\n"
               "  starts it, else in the foreground until SIGTERM or SIGINT stops it.\n",
               g_program);
}

DWORD StartSpooler() {
  spooler::SpoolerOptions options;
  options.serveSocket = true;
  // XPS jobs go through the filter pipeline of their queue's driver, with the rasterization
  // service the pipeline host offers the filters of every XPS job.
  imaging::RegisterXpsRasterizationClasses();
  xps::ConnectSpoolerPipeline();
  const DWORD e = spooler::SpoolerService::Start(options);
  if (e != 0)
    std::fprintf(stderr, "%s: cannot start (error %u%s)\n", g_program, e,
                 e == 170 ? ": another spooler serves this machine root" : "");
  return e;
}

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 30000 : 0;
  SetServiceStatus(g_statusHandle, &status);
}

DWORD ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING);
      SetEvent(g_stopEvent);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void SpoolerServiceMain(DWORD, LPWSTR*) {
  g_statusHandle = RegisterServiceCtrlHandlerExW(u"Spooler", ControlHandler, nullptr);
  if (!g_statusHandle) return;
  Report(SERVICE_START_PENDING);
  if (const DWORD e = StartSpooler(); e != 0) {
    Report(SERVICE_STOPPED, e);
    return;
  }
  Report(SERVICE_RUNNING);
  WaitForSingleObject(g_stopEvent, INFINITE);
  spooler::SpoolerService::Stop();
  Report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0) {
    const char* slash = std::strrchr(argv[0], '/');
    g_program = slash ? slash + 1 : argv[0];
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    }
    std::fprintf(stderr, "%s: unknown argument \"%s\"\n", g_program, argv[i]);
    Usage(stderr);
    return 2;
  }
  // The stop signals are taken by sigwait, never by a handler in the middle of the service;
  // every thread started from here on inherits the mask.
  static sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // As a service a stop signal ends the service as its STOP control does.
  std::thread signals([] {
    int signal = 0;
    sigwait(&stop, &signal);
    SetEvent(g_stopEvent);
  });
  signals.detach();

  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"Spooler"), SpoolerServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return 0;
  if (GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    std::fprintf(stderr, "%s: the service dispatcher failed (error %u)\n", g_program, GetLastError());
    return 1;
  }

  // Started by hand.
  if (StartSpooler() != 0) return 1;
  std::printf("%s: serving %s\n", g_program, spooler::SpoolerSocketPath().c_str());
  std::fflush(stdout);
  WaitForSingleObject(g_stopEvent, INFINITE);
  spooler::SpoolerService::Stop();
  std::printf("%s: stopped\n", g_program);
  return 0;
}
