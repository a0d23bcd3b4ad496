// A printer scenario: who the printer is, what is loaded in it, how long its actions take, and
// the events it plays (timed from start-up, or tied to the card number being picked). Loaded from
// JSON (ScenarioLoader.h); the defaults make a healthy network printer whose actions are quick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
    std::vector<ScenarioEvent> events;
};

// The scenario of a printer started without a scenario file.
Scenario DefaultScenario();

}  // namespace emulator
