// vlq07USBHelper ("vlq07USBHelper.exe" at the medium's root): a windowless program whose exit
// code tells whether the machine has more printers of the driver than its command line expects.
#include "UsbHelper.h"
#include "trace/Trace.h"
#include "winmain/WinMainA.h"

VLQ07_TRACE_PROVIDER("vlq07USBHelper", {0x95B69E78, 0xFC70, 0x45D8, {0x9B, 0x57, 0xAE, 0xA9, 0xF4, 0x6F, 0x65, 0xAF}})

int WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
  trace::ModuleProvider().Register();
  const int code = RunUsbHelper(lpCmdLine);
  trace::ModuleProvider().Unregister();
  return code;
}
