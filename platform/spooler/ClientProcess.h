// Which process spools a job: its id and start time, so the spooler can tell that a client died
// in the middle of a document even when the system has reused its process id since.
#pragma once

#include <cstdint>

namespace spooler {

// The start time of the process (clock ticks since boot), or 0 when there is no such process.
std::int64_t ProcessStartTime(std::int64_t pid);
// Whether the process that had this start time still runs.
bool ProcessAlive(std::int64_t pid, std::int64_t startTime);

}  // namespace spooler
