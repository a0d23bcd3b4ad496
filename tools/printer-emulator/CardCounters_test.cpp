// The printer's card counters, its completion events, scripted retrieved data and the cap on
// how long a status request is held, through the printer model.
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "PrinterModel.h"
#include "testsupport/TestRoot.h"

namespace {

using emulator::PrinterModel;
using emulator::StatusQuery;

// Waits (long-polling the model) until the job has ended, up to about ten seconds.
emulator::StatusSnapshot WaitForJobEnd(PrinterModel& model, std::uint32_t jobId) {
  // Each round asks the model to hold the request for at most a second. The deadline is checked
  // after a poll, and when it has passed the last snapshot is returned, so a stuck job shows up as
  // failed expectations in the test rather than as a hang.
  StatusQuery q;
  q.maxSeconds = 1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    emulator::StatusSnapshot s = model.WaitForStatus(q);
    for (const emulator::JobRecord& j : s.jobs)
      if (j.id == jobId && (j.state == emulator::kJobSucceeded || j.state == emulator::kJobCancelled)) return s;
    if (std::chrono::steady_clock::now() > until) return s;
    // Handing back the marker moves the next poll past the conditions already seen, so the
    // snapshot returned in the end may not hold the earlier ones.
    q.minConditionMarker = s.nextConditionMarker;
  }
}

// Keyed by name for easy lookup. Reading a name the snapshot lacks through operator[] gives 0.
std::map<std::string, std::uint32_t> Counters(const emulator::StatusSnapshot& s) {
  std::map<std::string, std::uint32_t> out;
  for (const emulator::CounterRecord& c : s.counters) out[c.name] = c.value;
  return out;
}

// One millisecond an action keeps the tests short; the flag decides whether finished actions and
// jobs raise conditions.
emulator::Scenario QuickScenario(bool events) {
  emulator::Scenario sc = emulator::DefaultScenario();
  sc.actionMilliseconds = 1;
  sc.completionEvents = events;
  return sc;
}

// Job 1 ejects all it picks, job 2 is cancelled with a card inside, and job 3 resets the twins and
// runs a cleaning card. The counters carry over from job to job, so the later expectations build
// on the earlier ones.
TEST(CardCounters, PicksAndEjectsCountByHopperAndTheResetClearsOnlyTheResettableSet) {
  PrinterModel model(QuickScenario(false), testsupport::MakeTempFolder("cards"));
  model.Start();
  ASSERT_EQ(model.StartJob("c", 1, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  model.SubmitAction("c", 1, 1, "Pick", {{"InputHopperNumber", "3"}});
  model.SubmitAction("c", 1, 2, "Eject", {{"OutputHopperNumber", "2"}});
  model.SubmitAction("c", 1, 3, "Pick", {{"InputHopperNumber", "Exception"}});
  model.SubmitAction("c", 1, 4, "Eject", {});
  model.SubmitAction("c", 1, 5, "RearPick", {});
  model.SubmitAction("c", 1, 6, "Eject", {});
  model.EndJob("c", 1);
  std::map<std::string, std::uint32_t> n = Counters(WaitForJobEnd(model, 1));
  EXPECT_EQ(n["CardsPickedInputHopper3"], 1u);
  EXPECT_EQ(n["CardsPickedInputHopperException"], 1u);
  EXPECT_EQ(n["CardsPickedRear"], 1u);
  EXPECT_EQ(n["CardsExitedOutputHopper2"], 1u);
  // Actions 4 and 6 name no output hopper, so both cards count for the main one.
  EXPECT_EQ(n["CardsExitedMainHopper"], 2u);
  EXPECT_EQ(n["GoodCards"], 3u);
  EXPECT_EQ(n["rGoodCards"], 3u);
  // Two picks and a rear pick; all three add to the count since cleaning.
  EXPECT_EQ(n["CardsPickedSinceCleaningCard"], 3u);

  // A job cancelled after its pick loses the card; a reset clears the "r" counts only.
  ASSERT_EQ(model.StartJob("c", 2, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  // Without a hopper parameter the pick counts for input hopper 1, which the loop below watches.
  model.SubmitAction("c", 2, 1, "Pick", {});
  model.SubmitAction("c", 2, 2, "Park", {});
  StatusQuery q;
  // The pick must have been counted before the job is cancelled. Cancelled sooner, the job might
  // have no completed pick and so no lost card.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Counters(model.WaitForStatus(q))["CardsPickedInputHopper1"] != 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  model.CancelJob("c", 2);
  ASSERT_EQ(model.StartJob("c", 3, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  // The reset runs after job 2 lost its card, so the lifetime count stays 1 while its twin goes
  // back to 0.
  model.SubmitAction("c", 3, 1, "ResetCardCounts", {});
  model.SubmitAction("c", 3, 2, "CleaningCard", {});
  model.EndJob("c", 3);
  n = Counters(WaitForJobEnd(model, 3));
  EXPECT_EQ(n["LostCards"], 1u);
  EXPECT_EQ(n["rLostCards"], 0u);
  EXPECT_EQ(n["GoodCards"], 3u);
  EXPECT_EQ(n["rGoodCards"], 0u);
  EXPECT_EQ(n["CleaningCardsRun"], 1u);
  // The count had reached 4, three from job 1 and one from job 2, before the cleaning card cleared
  // it.
  EXPECT_EQ(n["CardsPickedSinceCleaningCard"], 0u);
}

TEST(CardCounters, CompletionEventsNameTheJobAndTheAction) {
  PrinterModel model(QuickScenario(true), testsupport::MakeTempFolder("cards"));
  model.Start();
  ASSERT_EQ(model.StartJob("c", 7, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  model.SubmitAction("c", 7, 1, "Pick", {});
  model.SubmitAction("c", 7, 2, "Park", {});
  model.SubmitAction("c", 7, 3, "Dispense", {});
  model.EndJob("c", 7);
  // A separate query whose marker is never moved, so that it lists the conditions from the start;
  // the snapshot from WaitForJobEnd could lack the early ones.
  StatusQuery all;
  all.maxSeconds = 0;
  WaitForJobEnd(model, 7);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> events;  // code, action
  for (const emulator::ConditionRecord& c : model.WaitForStatus(all).conditions) {
    EXPECT_EQ(c.severity, 5);
    EXPECT_EQ(c.jobId, 7u);
    EXPECT_EQ(c.client, "c");
    events.emplace_back(c.code, c.actionId);
  }
  // The order matters as well as the content: Pick as action 1 gives {4, 1}, Park {6, 2}, Dispense
  // {11, 3}, and last comes a pair with action 0 that still carries job 7.
  EXPECT_EQ(events, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 1}, {6, 2}, {11, 3}, {0, 0}}));

  // Without them the printer raises nothing.
  PrinterModel quiet(QuickScenario(false), testsupport::MakeTempFolder("cards"));
  // The same kind of job on a second model with the events turned off; the wait makes sure that
  // the job had its chance to raise some.
  quiet.Start();
  quiet.StartJob("c", 8, "Group01", false, -1);
  quiet.SubmitAction("c", 8, 1, "Pick", {});
  quiet.EndJob("c", 8);
  WaitForJobEnd(quiet, 8);
  EXPECT_TRUE(quiet.WaitForStatus(all).conditions.empty());
}

TEST(CardCounters, ScriptedRetrieveDataAnswersForItsActionType) {
  PrinterModel model(QuickScenario(false), testsupport::MakeTempFolder("cards"));
  model.Start();
  const std::string barcode(150, 'B');
  // The script is tied to the action type, not to a job or an action number, and is set before the
  // job starts.
  model.ScriptRetrieveData("LaminatorReadBarCode", barcode);
  model.StartJob("c", 9, "Group01", false, -1);
  model.SubmitAction("c", 9, 1, "LaminatorReadBarCode", {});
  model.SubmitAction("c", 9, 2, "MagStripeRead", {});
  EXPECT_EQ(model.RetrieveData("c", 9, 1).data, barcode);
  // The second action has another type, so the scripted text must not leak into its answer.
  EXPECT_NE(model.RetrieveData("c", 9, 2).data, barcode);
}

TEST(CardCounters, TheHoldCapEndsALongPollEarly) {
  PrinterModel model(QuickScenario(false), testsupport::MakeTempFolder("cards"));
  model.Start();
  StatusQuery q;
  // This first request does not wait; it only fetches the current markers. With them handed back
  // below, nothing is new and the next request would be held.
  q.maxSeconds = 0;
  emulator::StatusSnapshot first = model.WaitForStatus(q);
  q.minConditionMarker = first.nextConditionMarker;
  q.minSupplyMarker = first.nextSupplyMarker;
  q.maxSeconds = 30;
  // The request asks for 30 seconds but the cap of 0 overrides it. The limit of 5 seconds leaves
  // room for a slow machine and is still far below 30.
  model.SetHoldCap(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(model.WaitForStatus(q).trigger, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
