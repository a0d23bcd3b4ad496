// The printer's status as the printer channel hands it to the printer object and, through it, to
// the monitor's state tracker: counters, conditions, supplies, the job queue and the printer's
// states. The caller owns the record; a status query clears it and fills it from the printer's
// reply. Enumerated fields hold the protocol's numbers unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PrinterCounterEntry {
  std::string name;
  std::uint32_t value = 0;
};

struct PrinterConditionEntry {
  std::uint32_t code = 0;
  std::uint32_t severity = 0;  // Emergency 0 ... Debug 7
  std::uint32_t state = 0;     // Unresolved 0, Resolved 1
  std::string module;
  std::string client;
  std::uint32_t jobId = 0;
  std::uint32_t actionId = 0;
  std::uint32_t dataId = 0;
  bool primary = false;
  bool notification = false;  // always false from a first-generation printer
};

struct PrinterSupplyEntry {
  bool installed = false;
  bool supported = false;
  std::uint32_t supplyCode = 0;
  std::uint32_t productCode = 0;
  std::uint32_t specialCode = 0;
  std::uint32_t regionCode = 0;
  std::uint32_t mfgCode = 0;
  std::string module;
  std::uint32_t percentRemain = 0;
  std::uint32_t percentReady = 0;
  std::uint32_t maxLength = 0;
  std::uint32_t partNumber = 0;
  std::string lotCode;
  std::string serialNumber;
};

// A card hopper as the printer reports it: a supply entry whose module text names a hopper
// ("ExceptionHopper", "InputHopper", "Hopper1" to "Hopper6", also inside a longer text such as
// "OutputHopper2"). An output hopper has "Output" in its name; the level is the entry's percent
// remaining.
struct PrinterHopperEntry {
  std::string name;
  std::uint32_t output = 0;  // not 0: an output hopper
  std::uint32_t level = 0;
};

// True when a supply entry's module text names a card hopper.
inline bool IsHopperModuleName(const std::string& module) {
  if (module.find("ExceptionHopper") != std::string::npos || module.find("InputHopper") != std::string::npos)
    return true;
  for (char n = '1'; n <= '6'; ++n)
    if (module.find(std::string("Hopper") + n) != std::string::npos) return true;
  return false;
}

struct PrinterActionEntry {
  std::uint32_t id = 0;
  std::string type;
  std::string module;
  std::int32_t queuePosition = 0;
  std::uint32_t state = 0;  // the action state number of the printer's protocol
};

struct PrinterJobEntry {
  std::vector<PrinterActionEntry> actions;
  std::string client;  // the client identifier under which the job was sent
  std::uint32_t id = 0;
  std::uint32_t state = 0;  // the job state number of the printer's protocol
  std::uint32_t type = 0;   // Print 0, Exception 1
  std::int32_t queuePosition = 0;
  std::uint32_t restartCount = 0;
  bool takingActions = false;
};

struct PrinterStatusData {
  std::vector<PrinterCounterEntry> counters;
  std::vector<PrinterConditionEntry> conditions;
  // The supplies proper: hopper entries are not among them.
  std::vector<PrinterSupplyEntry> supplies;
  std::vector<PrinterJobEntry> jobs;
  std::vector<PrinterHopperEntry> hoppers;
  std::uint32_t mode = 0;           // Factory 0, Production 1
  std::uint32_t state = 0;          // Idle 0, Busy 1, Suspended 2, Paused 3, Initialize 4, Shutdown 5
  std::uint32_t powerState = 0;     // 0 from a first-generation printer
  std::uint32_t jobQueueState = 0;  // 0 from a first-generation printer
  std::uint32_t lockState = 0;      // 0 from a first-generation printer
  std::uint32_t secondsOn = 0;
  std::uint32_t optionsHash = 0;
};

// Empties the five lists and zeroes every state but the mode, which keeps its value.
inline void ClearStatusData(PrinterStatusData* status) {
  if (status == nullptr) return;
  status->counters.clear();
  status->conditions.clear();
  status->supplies.clear();
  status->jobs.clear();
  status->hoppers.clear();
  status->state = 0;
  status->powerState = 0;
  status->jobQueueState = 0;
  status->lockState = 0;
  status->secondsOn = 0;
  status->optionsHash = 0;
}
