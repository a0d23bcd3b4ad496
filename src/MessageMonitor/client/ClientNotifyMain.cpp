// vlq07ClientNotify: shows the driver's printer messages in the user's session.
#include "ClientNotify.h"
#include "trace/Trace.h"

VLQ07_TRACE_PROVIDER("ClientNotify", {0xE1762E90, 0xD98A, 0x4480, {0xB4, 0x8E, 0x79, 0x93, 0x02, 0xAA, 0x71, 0x05}})

int main() {
  trace::ModuleProvider().Register();
  RunClientNotify();
  trace::ModuleProvider().Unregister();
  return 0;
}
