// vlq07ClientNotify: shows the driver's printer messages in the user's session.
#include <cstdio>
#include <cstring>

#include "ClientNotify.h"
#include "trace/Trace.h"

VLQ07_TRACE_PROVIDER("ClientNotify", {0xE1762E90, 0xD98A, 0x4480, {0xB4, 0x8E, 0x79, 0x93, 0x02, 0xAA, 0x71, 0x05}})

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: vlq07ClientNotify\n  shows the printer messages of the driver's queues in this session until the "
        "driver asks it to end\n");
    return 0;
  }
  trace::ModuleProvider().Register();
  // Returns only when told to end or when registering or waiting fails. It reports no result, so
  // the exit code is 0 in those cases too, which the tests rely on.
  RunClientNotify();
  trace::ModuleProvider().Unregister();
  return 0;
}
