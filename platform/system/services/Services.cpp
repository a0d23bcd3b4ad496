// The machine root's services at once:
//   services          lists every service with its start type and state
//   services start    starts the automatic services as the machine's start does
//   services stop     stops every running service
// Ends with 0, or 1 when a service could not be started or stopped (each failure is printed).
#include <cstdio>
#include <cstring>
#include <string>

#include "system/MachineServices.h"
#include "system/winsvc.h"
#include "win32/WideText.h"

namespace {

const char* StartName(DWORD start) {
  switch (start) {
    case SERVICE_AUTO_START: return "auto";
    case SERVICE_DEMAND_START: return "demand";
    case SERVICE_DISABLED: return "disabled";
    default: return "system";
  }
}

int Report(const std::vector<sys::ServiceOutcome>& outcomes, const char* done) {
  int code = 0;
  for (const sys::ServiceOutcome& o : outcomes) {
    if (o.error) {
      std::printf("%s: failed with %lu\n", win32::Utf16ToUtf8(o.name).c_str(), static_cast<unsigned long>(o.error));
      code = 1;
    } else {
      std::printf("%s: %s\n", win32::Utf16ToUtf8(o.name).c_str(), done);
    }
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    for (const sys::ServiceSummary& s : sys::ListServices())
      std::printf("%-32s %-8s %s\n", win32::Utf16ToUtf8(s.name).c_str(), StartName(s.startType),
                  s.state == SERVICE_STOPPED ? "stopped" : (s.state == SERVICE_RUNNING ? "running" : "pending"));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: services [start|stop]\n");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "start") == 0) return Report(sys::StartAutomaticServices(), "started");
  if (argc == 2 && std::strcmp(argv[1], "stop") == 0) return Report(sys::StopRunningServices(), "stopped");
  std::fprintf(stderr, "usage: services [start|stop]\n");
  return 2;
}
