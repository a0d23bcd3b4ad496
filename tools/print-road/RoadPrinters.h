// The printers the road can print on, by the name `./run print --printer` takes: the direct-to-card
// printer with a YMCKT ribbon ("direct-to-card", the default) and the retransfer printer with its
// film, a CMYKP ribbon and a laminator with stations L1 and L2 ("retransfer").
#pragma once

#include <string>

#include "Scenario.h"

namespace printroad {

// The scenario of a printer name; false for another name.
bool PrinterScenarioOf(const std::string& name, emulator::Scenario& scenario);

// The names PrinterScenarioOf takes, for a usage text: "direct-to-card|retransfer".
const char* PrinterNames();

}  // namespace printroad
