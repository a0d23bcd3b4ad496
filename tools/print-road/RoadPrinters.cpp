/*
 * Maps an exact printer name to its emulator scenario; an unknown name returns false and leaves
 * the caller's scenario untouched.
 */
#include "RoadPrinters.h"

#include "PrintRoad.h"
#include "RetransferScenario.h"

namespace printroad {

bool PrinterScenarioOf(const std::string& name, emulator::Scenario& scenario) {
  if (name == "direct-to-card") {
    scenario = DirectToCardScenario();
    return true;
  }
  if (name == "retransfer") {
    scenario = emulator::RetransferScenario();
    return true;
  }
  return false;
}

const char* PrinterNames() { return "direct-to-card|retransfer"; }

}  // namespace printroad
