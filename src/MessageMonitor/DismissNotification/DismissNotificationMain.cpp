// vlq07DismissNotification: closes or looks for a printer message box by its caption.
#include <cstdio>
#include <cstring>

#include "DismissNotification.h"
#include "trace/Trace.h"

VLQ07_TRACE_PROVIDER("DismissNotify", {0xAF7C82CF, 0x6E3E, 0x49D1, {0x98, 0xBE, 0x70, 0x09, 0xA8, 0xC3, 0x93, 0xE2}})

int main(int argc, char** argv) {
  // Only a lone --help shows the usage; with another argument after it, it is taken as a caption
  // to look for.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: vlq07DismissNotification CAPTION [ANY]\n"
        "  CAPTION      close the printer message box of that caption\n"
        "  CAPTION ANY  only look whether that box is shown\n"
        "  exit status 5 when the box is (still) there, 6 when it is gone, 0 without a caption\n");
    return 0;
  }
  // Registered first because RunDismissNotification traces its arguments at once, and unregistered
  // only after its last trace.
  trace::ModuleProvider().Register();
  const int code = RunDismissNotification(argc, argv, stdout);
  trace::ModuleProvider().Unregister();
  return code;
}
