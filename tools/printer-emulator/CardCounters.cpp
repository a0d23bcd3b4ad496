/*
 * Turns printer actions into changes of named counters held by the caller in a vector of records.
 * CardCounterNames gives the names to create, CountCardAction applies one action as it completes,
 * and CountLostCards settles a job that ended early. These functions add only to records already
 * in the vector, so the vector has to be filled with the names before counting starts. The one
 * shared state is two constant name lists, built on first use.
 */
#include "CardCounters.h"

#include <algorithm>

namespace emulator {

namespace {

// The card counts that have a resettable twin.
const std::vector<std::string>& CardCounts() {
  // The base names alone; the twins are derived by putting "r" in front. A name added here gets
  // its twin in CardCounterNames and is covered by the reset in CountCardAction.
  static const std::vector<std::string> names = {"CardsPickedInputHopper1",
                                                 "CardsPickedInputHopper2",
                                                 "CardsPickedInputHopper3",
                                                 "CardsPickedInputHopper4",
                                                 "CardsPickedInputHopper5",
                                                 "CardsPickedInputHopper6",
                                                 "GoodCards",
                                                 "CardsExitedMainHopper",
                                                 "CardsExitedOutputHopper1",
                                                 "CardsExitedOutputHopper2",
                                                 "CardsExitedOutputHopper3",
                                                 "LostCards",
                                                 "SameCardSecondSidePicks",
                                                 "CardsPickedInputHopperException",
                                                 "CardsPickedRear"};
  return names;
}

// A name without a record is ignored, with no error and no new record.
void Add(std::vector<CounterRecord>& counters, const std::string& name, std::uint32_t amount = 1) {
  for (CounterRecord& c : counters)
    if (c.name == name) c.value += amount;
}

// A card count and its resettable twin.
void AddCard(std::vector<CounterRecord>& counters, const std::string& name, std::uint32_t amount = 1) {
  Add(counters, name, amount);
  Add(counters, "r" + name, amount);
}

// The first entry with the name wins. A missing parameter gives an empty string, which callers
// can't tell from one sent empty.
std::string Parameter(const NameValueList& parameters, const std::string& name) {
  for (const auto& [n, v] : parameters)
    if (n == name) return v;
  return {};
}

}  // namespace

// The 15 card counts come first, then their 15 twins, then two cleaning counters without a twin,
// 32 names in all.
const std::vector<std::string>& CardCounterNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = CardCounts();
    for (const std::string& n : CardCounts()) all.push_back("r" + n);
    all.push_back("CardsPickedSinceCleaningCard");
    all.push_back("CleaningCardsRun");
    return all;
  }();
  return names;
}

// The action's state isn't looked at here, so the caller must pass completed actions only, and
// each of them once. Types not named below change nothing.
void CountCardAction(std::vector<CounterRecord>& counters, const ActionRecord& action) {
  const std::string& type = action.type;
  if (type == "Pick") {
    // "3" counts for hopper 3 and "Exception" or "0" for the exception hopper. Anything else, such
    // as "7", "10" or no parameter, counts for hopper 1.
    const std::string hopper = Parameter(action.parameters, "InputHopperNumber");
    if (hopper == "Exception" || hopper == "0")
      AddCard(counters, "CardsPickedInputHopperException");
    else if (hopper.size() == 1 && hopper[0] >= '1' && hopper[0] <= '6')
      AddCard(counters, "CardsPickedInputHopper" + hopper);
    else
      AddCard(counters, "CardsPickedInputHopper1");
    Add(counters, "CardsPickedSinceCleaningCard");
  } else if (type == "RearPick") {
    AddCard(counters, "CardsPickedRear");
    Add(counters, "CardsPickedSinceCleaningCard");
  } else if (type == "Eject" || type == "LaminatorEject" || type == "DynamicEject") {
    // Only "1" to "3" name an output hopper; a missing or other value counts for the main hopper.
    // Either way the card is a good one.
    const std::string hopper = Parameter(action.parameters, "OutputHopperNumber");
    if (hopper.size() == 1 && hopper[0] >= '1' && hopper[0] <= '3')
      AddCard(counters, "CardsExitedOutputHopper" + hopper);
    else
      AddCard(counters, "CardsExitedMainHopper");
    AddCard(counters, "GoodCards");
  } else if (type == "CleaningCard" || type == "CleaningCardProcess") {
    Add(counters, "CleaningCardsRun");
    for (CounterRecord& c : counters)
      if (c.name == "CardsPickedSinceCleaningCard") c.value = 0;
  } else if (type == "ResetCardCounts") {
    // Only names that are "r" plus a known card count are cleared, so another counter that happens
    // to begin with "r" keeps its value, as do the lifetime counts.
    for (CounterRecord& c : counters)
      if (c.name.size() > 1 && c.name[0] == 'r' &&
          std::find(CardCounts().begin(), CardCounts().end(), c.name.substr(1)) != CardCounts().end())
        c.value = 0;
  }
}

// Takes all the actions of one job and skips those that did not complete. Two completed picks and
// one eject give one lost card.
void CountLostCards(std::vector<CounterRecord>& counters, const std::vector<ActionRecord>& actions) {
  int picked = 0;
  int ejected = 0;
  for (const ActionRecord& a : actions) {
    if (a.state != kActionCompleted) continue;
    if (a.type == "Pick" || a.type == "RearPick")
      ++picked;
    else if (a.type == "Eject" || a.type == "LaminatorEject" || a.type == "DynamicEject")
      ++ejected;
  }
  // Comparing first keeps the difference positive; a negative one would become a huge number in
  // the cast.
  if (picked > ejected) AddCard(counters, "LostCards", static_cast<std::uint32_t>(picked - ejected));
}

}  // namespace emulator
