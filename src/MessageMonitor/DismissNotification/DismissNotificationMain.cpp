// vlq07DismissNotification: closes or looks for a printer message box by its caption.
#include "DismissNotification.h"
#include "trace/Trace.h"

VLQ07_TRACE_PROVIDER("DismissNotify", {0xAF7C82CF, 0x6E3E, 0x49D1, {0x98, 0xBE, 0x70, 0x09, 0xA8, 0xC3, 0x93, 0xE2}})

int main(int argc, char** argv) {
  trace::ModuleProvider().Register();
  const int code = RunDismissNotification(argc, argv, stdout);
  trace::ModuleProvider().Unregister();
  return code;
}
