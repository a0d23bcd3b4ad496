// vlq07netinstall: installs the driver package from the installation medium for a network or a
// USB printer, upgrades it, or removes it with the medium's uninstaller. Windowless; it reports
// through its exit code and its software trace only.
#include "InstallRuns.h"
#include "trace/Trace.h"
#include "winmain/WinMain.h"

VLQ07_TRACE_PROVIDER("vlq07netinstall", {0x100C82E1, 0x1E00, 0x4142, {0x94, 0x80, 0xD3, 0x31, 0x61, 0xD5, 0x73, 0x8B}})

int WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
  trace::ModuleProvider().Register();
  const int exitCode = NetworkInstallerMain(lpCmdLine);
  trace::ModuleProvider().Unregister();
  return exitCode;
}
