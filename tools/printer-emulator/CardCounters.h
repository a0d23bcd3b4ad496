// The card counters a printer keeps beside the emulator's own: cards picked by input hopper,
// cards that left by output hopper, good and lost cards, cleaning cards. Each has a lifetime
// counter and, for the card counts, a resettable twin whose name begins with "r" (the action
// "ResetCardCounts" sets the twins back to 0).
#pragma once

#include <string>
#include <vector>

#include "PrinterState.h"

namespace emulator {

const std::vector<std::string>& CardCounterNames();

// Counts what a completed action did to the cards.
void CountCardAction(std::vector<CounterRecord>& counters, const ActionRecord& action);

// A job ended unfinished: the cards it picked and did not eject are lost.
void CountLostCards(std::vector<CounterRecord>& counters, const std::vector<ActionRecord>& actions);

}  // namespace emulator
