// The printer model on its own: a scenario's timed and per-card events, a job held by a
// condition until it is resumed, the card output, and the markers of a restart.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "PrinterModel.h"
#include "ScenarioLoader.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"

namespace {

using emulator::PrinterModel;
using emulator::StatusQuery;

// EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a value. A
// failed load therefore marks the test as failed with the loader's message, and the scenario is
// still returned.
emulator::Scenario Fixture() {
  emulator::Scenario sc;
  std::string error;
  EXPECT_TRUE(emulator::LoadScenarioFile(
      testsupport::SourceFolder() + "/tools/printer-emulator/testdata/ribbon-out-on-card-2.json", sc, error))
      << error;
  return sc;
}

// Waits (long-polling the model) until pred holds for a snapshot, up to about ten seconds.
template <class Pred>
emulator::StatusSnapshot WaitUntil(PrinterModel& model, Pred pred) {
  // Each query waits one second at most, so the loop gets to check its own deadline. When the
  // deadline passes, the last snapshot is returned although pred does not hold, so callers have to
  // check the state again.
  StatusQuery q;
  q.maxSeconds = 1;
  emulator::StatusSnapshot s = model.WaitForStatus(q);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred(s) && std::chrono::steady_clock::now() < until) {
    // Handing the markers back makes the next query wait for something newer instead of being
    // answered by the conditions and supplies already seen. The snapshot returned may therefore
    // lack earlier conditions; a test that needs them asks again with a fresh query.
    q.minConditionMarker = s.nextConditionMarker;
    q.minSupplyMarker = s.nextSupplyMarker;
    s = model.WaitForStatus(q);
  }
  return s;
}

// The pointer leads into the snapshot's own job list, so it is valid only while that snapshot
// lives and is not assigned anew. It is null when no job has the id; the client is not compared.
const emulator::JobRecord* Job(const emulator::StatusSnapshot& s, std::uint32_t id) {
  for (const emulator::JobRecord& j : s.jobs)
    if (j.id == id) return &j;
  return nullptr;
}

// Both the code and the resolved flag have to match, so a condition that has since been resolved
// is not found with false.
bool HasCondition(const emulator::StatusSnapshot& s, std::uint32_t code, bool resolved) {
  for (const emulator::ConditionRecord& c : s.conditions)
    if (c.code == code && c.resolved == resolved) return true;
  return false;
}

// A card takes three consecutive action ids: starting at 4, the pick is 4, the colour panel 5 and
// the eject 6. A failed ASSERT here leaves this helper only, and the calling test runs on.
void SubmitCard(PrinterModel& model, std::uint32_t firstActionId) {
  ASSERT_TRUE(model.SubmitAction("tester", 1, firstActionId, "Pick", {{"InputHopperNumber", "1"}}));
  ASSERT_TRUE(model.SubmitAction("tester", 1, firstActionId + 1, "Color", {{"PageNumber", "1"}}));
  // The bytes are no real picture; they carry the card's first action id ("PNG-1", "PNG-4"), so
  // that a file written to the wrong card's folder shows.
  ASSERT_TRUE(model.SubmitData("tester", 1, firstActionId + 1, 1, "image/png", "PNG-" + std::to_string(firstActionId)));
  ASSERT_TRUE(model.SubmitAction("tester", 1, firstActionId + 2, "Eject", {}));
}

TEST(PrinterModel, SecondCardIsHeldByTheScenariosConditionUntilResumed) {
  const std::string out = testsupport::MakeTempFolder("cards");
  PrinterModel model(Fixture(), out);
  model.Start();
  ASSERT_EQ(model.StartJob("tester", 1, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  SubmitCard(model, 1);
  SubmitCard(model, 4);
  ASSERT_TRUE(model.EndJob("tester", 1));

  // Card 2's pick raises the ribbon-out condition for this job and holds the job.
  emulator::StatusSnapshot s = WaitUntil(model, [](const auto& snap) {
    const auto* job = Job(snap, 1);
    return job != nullptr && job->state == emulator::kJobBlocked;
  });
  const emulator::JobRecord* job = Job(s, 1);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(job->state, emulator::kJobBlocked);
  // The list counts from 0 and the ids from 1: index 2 is action 3, the first card's eject, and
  // index 3 is action 4, the second card's pick.
  EXPECT_EQ(job->actions[2].state, emulator::kActionCompleted) << "card 1 went out";
  EXPECT_EQ(job->actions[3].state, emulator::kActionActivePaused);
  // The zero markers of a fresh query bring back conditions the wait may have passed over. This
  // assignment also replaces the list that job points into, so job must not be used below it.
  s = model.WaitForStatus(StatusQuery{});  // everything, at once
  EXPECT_TRUE(HasCondition(s, 12, false)) << "the timed event at start-up";
  ASSERT_TRUE(HasCondition(s, 503, false));
  for (const auto& c : s.conditions)
    if (c.code == 503) {
      EXPECT_EQ(c.client, "tester");
      EXPECT_EQ(c.jobId, 1u);
      EXPECT_EQ(c.actionId, 4u);
      EXPECT_TRUE(c.primary);
    }
  EXPECT_EQ(s.supplies[0].percentRemain, 0u) << "the card event empties the ribbon";

  ASSERT_TRUE(model.ResumeJob("tester", 1));
  s = WaitUntil(model, [](const auto& snap) {
    const auto* j = Job(snap, 1);
    return j != nullptr && j->state == emulator::kJobSucceeded;
  });
  ASSERT_NE(Job(s, 1), nullptr);
  EXPECT_EQ(Job(s, 1)->state, emulator::kJobSucceeded);
  StatusQuery all;
  EXPECT_TRUE(HasCondition(model.WaitForStatus(all), 503, true)) << "resuming resolves the condition";

  for (int card : {1, 2}) {
    const auto folder = std::filesystem::path(out) / ("card-000" + std::to_string(card));
    // The second card's actions began at id 4, so card-0002 must hold "PNG-4".
    EXPECT_EQ(testsupport::ReadFileBytes((folder / "front" / "Color.png").string()),
              "PNG-" + std::to_string(card == 1 ? 1 : 4));
    std::ifstream summary(folder / "summary.json");
    const auto j = nlohmann::json::parse(summary, nullptr, false);
    EXPECT_EQ(j["finished"], true) << folder;
    // Pick, Color and Eject; the pick that was held and then resumed is counted once.
    EXPECT_EQ(j["actions"].size(), 3u);
  }
  model.Stop();
}

// The held card's cause put right (a new ribbon): the job restarted prints without being held
// again.
TEST(PrinterModel, ARestartAfterTheCauseIsPutRightIsNotHeldAgain) {
  PrinterModel model(Fixture(), testsupport::MakeTempFolder("cards"));
  model.Start();
  ASSERT_EQ(model.StartJob("tester", 1, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  SubmitCard(model, 1);
  SubmitCard(model, 4);
  ASSERT_TRUE(model.EndJob("tester", 1));
  // Only the waiting matters here, so the snapshot is dropped. The cause is put right after the
  // job is held, because the condition has to have been raised first.
  WaitUntil(model, [](const auto& snap) {
    const auto* job = Job(snap, 1);
    return job != nullptr && job->state == emulator::kJobBlocked;
  });
  EXPECT_FALSE(model.PutRight(999)) << "no event raises it";
  ASSERT_TRUE(model.PutRight(503));
  EXPECT_FALSE(model.PutRight(503)) << "put right once";
  ASSERT_TRUE(model.RestartJob("tester", 1));
  // Blocked ends the wait as well, so a job held a second time fails the state check below at once
  // instead of after ten seconds.
  const emulator::StatusSnapshot s = WaitUntil(model, [](const auto& snap) {
    const auto* job = Job(snap, 1);
    return job != nullptr && (job->state == emulator::kJobSucceeded || job->state == emulator::kJobBlocked);
  });
  ASSERT_NE(Job(s, 1), nullptr);
  EXPECT_EQ(Job(s, 1)->state, emulator::kJobSucceeded);
  model.Stop();
}

TEST(PrinterModel, CancellingAHeldJobAbortsWhatIsLeft) {
  PrinterModel model(Fixture(), testsupport::MakeTempFolder("cards"));
  model.Start();
  ASSERT_EQ(model.StartJob("tester", 1, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  SubmitCard(model, 1);
  SubmitCard(model, 4);
  WaitUntil(model, [](const auto& snap) {
    const auto* job = Job(snap, 1);
    return job != nullptr && job->state == emulator::kJobBlocked;
  });
  ASSERT_TRUE(model.CancelJob("", 0));  // every job
  StatusQuery all;
  const emulator::StatusSnapshot s = model.WaitForStatus(all);
  ASSERT_NE(Job(s, 1), nullptr);
  EXPECT_EQ(Job(s, 1)->state, emulator::kJobCancelled);
  // Index 5 is action 6, the second card's eject. The job was held at action 4, so this one was
  // still waiting its turn when the cancel came.
  EXPECT_EQ(Job(s, 1)->actions[5].state, emulator::kActionAborted);
  // Cancelling resolves the condition that held the job, just as resuming does.
  EXPECT_TRUE(HasCondition(s, 503, true));
  model.Stop();
}

TEST(PrinterModel, ExpectedStateThatDiffersAnswersAtOnce) {
  PrinterModel model(emulator::DefaultScenario(), testsupport::MakeTempFolder("cards"));
  model.Start();
  StatusQuery q;
  q.maxSeconds = 5;
  // High markers and the job queue left out keep conditions, supplies and jobs from answering the
  // query, so the lock state is what triggers it. A trigger of 0 would mean that the five seconds
  // ran out.
  q.minConditionMarker = 1000;
  q.minSupplyMarker = 1000;
  q.includeJobQueue = false;
  q.expectedLockState = 1;  // the printer is locked (0)
  const emulator::StatusSnapshot s = model.WaitForStatus(q);
  EXPECT_EQ(s.trigger, 1);
  EXPECT_EQ(s.lockState, 0);
  model.Stop();
}

}  // namespace

// The colour and the black image of a CMYK action arrive as two data items (moreData true, then
// false); each is a whole picture of its own and is written as its own file.
TEST(PrinterModel, EachDataItemOfAnActionIsItsOwnFile) {
  const std::string out = testsupport::MakeTempFolder("cards");
  PrinterModel model(emulator::DefaultScenario(), out);
  model.Start();
  ASSERT_EQ(model.StartJob("tester", 1, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  ASSERT_TRUE(model.SubmitAction("tester", 1, 1, "Pick", {{"InputHopperNumber", "1"}}));
  ASSERT_TRUE(model.SubmitAction("tester", 1, 2, "CMYK", {{"PageNumber", "1"}}));
  ASSERT_TRUE(model.SubmitData("tester", 1, 2, 1, "image/png", "colour"));
  ASSERT_TRUE(model.SubmitData("tester", 1, 2, 2, "image/png", "black"));
  // The card is neither ejected nor its job ended, so both files have to be there without the card
  // being finished.
  model.Stop();

  const auto side = std::filesystem::path(out) / "card-0001" / "front";
  auto read = [](const std::filesystem::path& p) { return testsupport::ReadFileBytes(p.string()); };
  // The first item takes the action's plain name; the second, with data id 2, gets "-2" added, so
  // it does not overwrite the first.
  EXPECT_EQ(read(side / "CMYK.png"), "colour");
  EXPECT_EQ(read(side / "CMYK-2.png"), "black");
}
