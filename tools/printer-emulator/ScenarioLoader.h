// Reads a scenario (Scenario.h) from JSON text or a file. Members that are absent keep the
// defaults of DefaultScenario(); a malformed document or a member of the wrong type is an error
// with a message naming it.
#pragma once

#include <string>
#include <string_view>

#include "Scenario.h"

namespace emulator {

// Returns true and fills scenario, or false with a message in error.
bool ParseScenario(std::string_view json, Scenario& scenario, std::string& error);
bool LoadScenarioFile(const std::string& path, Scenario& scenario, std::string& error);

// Condition severities by name ("Emergency" ... "Debug") or number; -1 when unknown.
int SeverityFromText(std::string_view text);

}  // namespace emulator
