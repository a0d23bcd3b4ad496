// vlq07PrinterToolBox: opens the address on its command line, or a printer's dashboard.
#include <cstdio>

#include "PrinterToolBox.h"
#include "system/Processes.h"
#include "trace/Trace.h"
#include "winmain/WinMain.h"

VLQ07_TRACE_PROVIDER("PrinterToolBox", {0xCE8DA217, 0xE592, 0x4E02, {0x9A, 0x2F, 0x69, 0xCE, 0x21, 0x1B, 0xA4, 0xD3}})

int wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int nShowCmd) {
  // The narrow command line, cut after the program name as the run-time does for WinMain.
  const std::string_view line = CutProgramName(GetCommandLineA());
  if (line == "--help") {
    std::printf(
        "usage: vlq07PrinterToolBox [address]\n"
        "  opens the address with the shell; without one, opens the dashboard of the driver's printer, or shows\n"
        "  \"Start Printer Dashboard\" to choose among several printers and the USB landing page\n");
    return 0;
  }
  trace::ModuleProvider().Register();
  const int exitCode = RunPrinterToolBox(hInstance, line, nShowCmd);
  trace::ModuleProvider().Unregister();
  return exitCode;
}
