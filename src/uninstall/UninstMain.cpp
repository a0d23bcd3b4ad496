// vlq07uninst: takes the driver package off the machine: its print queues and devices, ports,
// language monitor, driver, services, files, folders, shortcuts and registry keys, and what the
// maker's sibling driver left behind. "-q" shows no box, "-a" only the USB port notice, "-s"
// only answers the job count of the driver's queue. Exit code 0, 100 (restart needed), -1 (the
// printer-driver directory could not be read) or, with "-s", the job count.
#include "Uninstaller.h"
#include "system/Processes.h"
#include "trace/Trace.h"
#include "winmain/WinMain.h"

VLQ07_TRACE_PROVIDER("vlq07uninst", {0x59415751, 0x47AF, 0x44B7, {0xA5, 0x40, 0x06, 0xD3, 0x15, 0xC8, 0xF0, 0x59}})

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  trace::ModuleProvider().Register();
  const LPWSTR commandLine = GetCommandLineW();
  const int exitCode = uninstall::RunUninstaller(commandLine ? commandLine : u"");
  trace::ModuleProvider().Unregister();
  return exitCode;
}
