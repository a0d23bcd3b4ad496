// vlq07USBInstallSvc: the USB install service program. It has no command line of its own beyond
// "--help"; the service control manager starts it as "OrvantaUSBInstall".
#include <cstdio>
#include <string_view>

#include "UsbDeviceNotifications.h"
#include "UsbInstallService.h"
#include "trace/Trace.h"
#include "winmain/WinMainA.h"

VLQ07_TRACE_PROVIDER("USBInstallSvc", {0x96901BB1, 0x18DD, 0x49B0, {0xA1, 0x45, 0xB5, 0x4D, 0xA4, 0x68, 0xDD, 0x22}})

int WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
  if (std::string_view(lpCmdLine) == "--help") {
    std::printf(
        "usage: vlq07USBInstallSvc\n"
        "  the USB install service \"OrvantaUSBInstall\": started by the service control manager, it\n"
        "  installs the driver's queue for each USB printer that arrives; started by hand it ends\n"
        "  with 0 (the service dispatcher answers 1063)\n");
    return 0;
  }
  trace::ModuleProvider().Register();
  SetUsbArrivalRoutine(InstallArrivedUsbPrinter);
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kUsbInstallServiceName), ServiceMain}, {nullptr, nullptr}};
  const BOOL result = StartServiceCtrlDispatcherW(table);
  trace::ModuleProvider().Unregister();
  return result;
}
