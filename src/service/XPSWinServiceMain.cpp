// vlq07XPSWinService: the USB web proxy service "OrvantaUSBWatcher", and its switches.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ServiceShell.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

VLQ07_TRACE_PROVIDER("XPSWinService", {0x6AF13453, 0x4057, 0x485C, {0xAE, 0x38, 0xDB, 0xE0, 0xED, 0x32, 0x0C, 0x99}})

int main(int argc, char** argv) {
  // Answered only when it is the sole argument, and before tracing is registered or any service
  // code runs.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: vlq07XPSWinService [-i | -k | -u | -s | -test]\n"
        "  -i     install the service OrvantaUSBWatcher and start it\n"
        "  -k     ask the running service to stop\n"
        "  -u     stop and delete the service\n"
        "  -s     start the installed service\n"
        "  -test  self test: install, start, run the status program, uninstall\n"
        "  without a switch it runs as the service (started by the service control manager)\n"
        "  exit status 0 when the switch did its work, 1 when it did not\n");
    return 0;
  }
  trace::ModuleProvider().Register();
  // The program name is kept as the first element, so a switch is the second one.
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(win32::Utf8ToUtf16(argv[i]));
  // The call lasts as long as the service does when run without a switch. Its result is held in a
  // variable so that the trace provider is unregistered before the program returns it.
  const int exitCode = usb_web_proxy::RunServiceProgram(args);
  trace::ModuleProvider().Unregister();
  return exitCode;
}
