// A printer scenario: who the printer is, what is loaded in it, how long its actions take, and
// the events it plays (timed from start-up, or tied to the card number being picked). Loaded from
// JSON (ScenarioLoader.h); the defaults make a healthy network printer whose actions are quick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PrinterState.h"

namespace emulator {

struct ScenarioEvent {
  // When: at a time after start-up, or when card number `card` (1, 2, ...) is picked.
  int atMilliseconds = -1;
  int card = 0;
  // What: raise a condition, resolve one by code, change a supply.
  std::optional<ConditionRecord> raise;
  std::optional<std::uint32_t> resolveCode;
  int supplyIndex = -1;
  std::uint32_t supplyPercentRemain = 0;
  // A card event that holds the card (its job blocked) until the client resumes the job.
  bool untilResume = false;
};

struct Scenario {
  PrinterIdentity identity;
  std::vector<SupplyRecord> supplies;
  std::vector<SettingRecord> settings;
  // The hash of each settings group (computed from its settings when not given) and of the
  // settings a job runs with (computed when not given).
  std::vector<std::pair<std::string, std::uint32_t>> settingsGroupHashes;
  std::optional<std::uint32_t> settingsHash;
  std::vector<NetworkAdapterRecord> adapters;
  std::vector<SensorRecord> sensors;
  std::vector<TunnelRecord> tunnels;
  std::vector<CloudConnectionRecord> cloud;
  std::vector<WifiRecord> wifi;
  int hoppers = 6;
  int actionMilliseconds = 20;
  int powerState = 0;
  int jobQueueState = 0;
  int lockState = 0;
  int printerState = 0;
  // The printer reports completion as Notice events: 4 with the action id when an action
  // completes (6 for a park, 11 for a dispense), 0, 1 and 2 when a job succeeded, failed or
  // was cancelled.
  bool completionEvents = false;
  std::vector<ScenarioEvent> events;
};

// The scenario of a printer started without a scenario file.
Scenario DefaultScenario();

// Appends the card hoppers of a layout to the scenario's supplies, as a printer reports them: a
// supply entry whose module names the hopper ("Output" in the name for an output hopper), its
// level in percentRemain. Layouts: "ExceptionSlot" (one exception hopper), "SixInputHoppers"
// ("InputHopper1" to "InputHopper6") and "ThreeInThreeOut" ("OutputHopper1" to "OutputHopper3"
// at 100, 0 and 37, then "InputHopper4" to "InputHopper6" at 0, 5 and 5). False, with nothing
// added, for another name.
bool AddHopperLayout(Scenario& scenario, std::string_view layout);

}  // namespace emulator
