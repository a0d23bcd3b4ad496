// The machine's services as a whole: what the machine's start does (the root's automatic
// services are started as at boot), the list `./run services` prints, and their stop.
#pragma once

#include <string>
#include <vector>

#include "win32/WinTypes.h"

namespace sys {

struct ServiceSummary {
  std::u16string name;
  DWORD startType = 0;
  DWORD state = 0;  // SERVICE_STOPPED, SERVICE_RUNNING, ...
};

// Every service of the machine root with its start type and current state, in registry order.
std::vector<ServiceSummary> ListServices();

struct ServiceOutcome {
  std::u16string name;
  DWORD error = 0;  // ERROR_SUCCESS, or why StartServiceW or the stop failed
};

// The machine's start: applies the deletions left for it (win32::ApplyPendingFileRenameOperations;
// one that fails is journalled as "pending deletion not applied <path>"), then starts every
// SERVICE_AUTO_START service of the root that is not running.
std::vector<ServiceOutcome> StartAutomaticServices();
// Stops every running service: SERVICE_CONTROL_STOP, then (when it has not stopped within 30 s,
// or does not accept the stop) its process ends.
std::vector<ServiceOutcome> StopRunningServices();

}  // namespace sys
