// vlq07netinstall: installs the driver package from the installation medium for a network or a
// USB printer, upgrades it, or removes it with the medium's uninstaller. Windowless; it reports
// through its exit code and its software trace only.
#include <cstdio>
#include <string_view>

#include "InstallRuns.h"
#include "trace/Trace.h"
#include "winmain/WinMain.h"

VLQ07_TRACE_PROVIDER("vlq07netinstall", {0x100C82E1, 0x1E00, 0x4142, {0x94, 0x80, 0xD3, 0x31, 0x61, 0xD5, 0x73, 0x8B}})

int WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
  if (std::string_view(lpCmdLine) == "--help") {
    std::printf(
        "usage: vlq07netinstall [network [ADDRESS] | usb | upgrade | uninstall] [options]\n"
        "  run from the installation medium's root; options: PrinterName NAME, MagstripeFonts,\n"
        "  CustomMaskingBitmaps, LegacyMagstripeFonts, PrintSampleCard, DisplayDashboard;\n"
        "  ends with 0 when done, 1 for a fault, 2 when an older driver needs \"upgrade\", 3 when the\n"
        "  installed driver is newer, 4 without the medium's uninstaller, 5 when the card's queue is missing,\n"
        "  100 when the uninstaller asks for a restart, -1 without the all-users Start menu\n");
    return 0;
  }
  trace::ModuleProvider().Register();
  const int exitCode = NetworkInstallerMain(lpCmdLine);
  trace::ModuleProvider().Unregister();
  return exitCode;
}
