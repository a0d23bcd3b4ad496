// The retransfer printer: the print engine that prints each side onto a film and transfers the
// film to the card ("PrintEngineType2"), with its film, a CMYK ribbon with a primer panel, and a
// laminator with its two stations L1 and L2 and their laminates.
#pragma once

#include "Scenario.h"

namespace emulator {

// The ribbon a retransfer printer of this scenario holds: "CMYKP" (colour, black and primer on
// the front; the same on the back).
inline constexpr std::uint32_t kRetransferRibbonCode = 0x09030001;

Scenario RetransferScenario();

}  // namespace emulator
