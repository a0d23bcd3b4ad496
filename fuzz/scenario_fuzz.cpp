// The emulator's scenario files: any text gives a scenario or an error message, never both.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "ScenarioLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emulator::Scenario scenario;
  std::string error;
  const bool ok = emulator::ParseScenario(std::string_view(reinterpret_cast<const char*>(data), size), scenario, error);
  FUZZ_CHECK(ok == error.empty());
  return 0;
}
