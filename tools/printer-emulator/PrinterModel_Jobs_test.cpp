// The printer model's job rules that keep cards from being lost or printed twice: an action id
// used twice is refused, an action promised more data waits for it, a job idle past its limit is
// ended so that later jobs go on, data items appear in their action's status, and a printer
// started again on an output folder numbers its cards after those already there.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "PrinterModel.h"
#include "testsupport/TestRoot.h"

namespace {

using emulator::PrinterModel;
using emulator::StatusQuery;

emulator::StatusSnapshot Snapshot(PrinterModel& model) {
  StatusQuery q;
  q.maxSeconds = 0;
  return model.WaitForStatus(q);
}

const emulator::JobRecord* JobOf(const emulator::StatusSnapshot& s, std::uint32_t id) {
  const emulator::JobRecord* found = nullptr;
  for (const emulator::JobRecord& j : s.jobs)
    if (j.id == id) found = &j;
  return found;
}

// Polls the model until pred holds (about ten seconds at most).
template <class Pred>
emulator::StatusSnapshot PollUntil(PrinterModel& model, Pred pred, int seconds = 10) {
  emulator::StatusSnapshot s = Snapshot(model);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred(s) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s = Snapshot(model);
  }
  return s;
}

TEST(PrinterModelJobs, AnActionIdUsedTwiceIsRefusedWithAFault) {
  PrinterModel model(emulator::DefaultScenario(), testsupport::MakeTempFolder("cards"));
  model.Start();
  ASSERT_EQ(model.StartJob("tester", 1, "", false, -1).kind, emulator::StartAnswer::Started);
  std::string fault;
  ASSERT_TRUE(model.SubmitAction("tester", 1, 1, "Pick", {}, &fault));
  EXPECT_TRUE(fault.empty());
  EXPECT_FALSE(model.SubmitAction("tester", 1, 1, "Pick", {}, &fault));
  EXPECT_EQ(fault, "Action ID already in use");
  EXPECT_EQ(model.CardsStarted(), 1);
  // Another job may use the same id.
  ASSERT_EQ(model.StartJob("tester", 2, "", false, -1).kind, emulator::StartAnswer::Started);
  fault.clear();
  EXPECT_TRUE(model.SubmitAction("tester", 2, 1, "Pick", {}, &fault));
  EXPECT_TRUE(fault.empty());
}

// An action whose data came with moreData does not finish before the next item; then both items
// are listed in its status with their ids, types, parameters and states.
TEST(PrinterModelJobs, AnActionPromisedMoreDataWaitsAndListsItsItems) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.actionMilliseconds = 5;
  PrinterModel model(scenario, testsupport::MakeTempFolder("cards"));
  model.Start();
  ASSERT_EQ(model.StartJob("tester", 1, "", false, -1).kind, emulator::StartAnswer::Started);
  ASSERT_TRUE(model.SubmitAction("tester", 1, 1, "Pick", {}));
  ASSERT_TRUE(model.SubmitAction("tester", 1, 2, "CMYK", {{"PageNumber", "1"}}));
  ASSERT_TRUE(model.SubmitData("tester", 1, 2, 1, "image/png", "colour", {{"Panel", "YMC"}}, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  emulator::StatusSnapshot s = Snapshot(model);
  ASSERT_NE(JobOf(s, 1), nullptr);
  ASSERT_EQ(JobOf(s, 1)->actions.size(), 2u);
  EXPECT_NE(JobOf(s, 1)->actions[1].state, emulator::kActionCompleted) << "waits for the promised item";

  ASSERT_TRUE(model.SubmitData("tester", 1, 2, 2, "image/png", "black", {{"Panel", "K"}}, false));
  s = PollUntil(model, [](const emulator::StatusSnapshot& st) {
    const emulator::JobRecord* j = JobOf(st, 1);
    return j != nullptr && j->actions.size() == 2 && j->actions[1].state == emulator::kActionCompleted;
  });
  const emulator::ActionRecord& cmyk = JobOf(s, 1)->actions[1];
  ASSERT_EQ(cmyk.state, emulator::kActionCompleted);
  ASSERT_EQ(cmyk.data.size(), 2u);
  EXPECT_EQ(cmyk.data[0].id, 1u);
  EXPECT_EQ(cmyk.data[0].type, "image/png");
  EXPECT_EQ(cmyk.data[0].parameters, (emulator::NameValueList{{"Panel", "YMC"}}));
  EXPECT_EQ(cmyk.data[1].id, 2u);
  EXPECT_EQ(cmyk.data[1].parameters, (emulator::NameValueList{{"Panel", "K"}}));
}

// A job its client left open is ended once it has waited past its idle limit: it fails with the
// idle condition, its card is not ejected, and the job behind it runs.
TEST(PrinterModelJobs, AJobIdlePastItsLimitFailsAndTheQueueMovesOn) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.actionMilliseconds = 5;
  const std::string out = testsupport::MakeTempFolder("cards");
  PrinterModel model(scenario, out);
  model.Start();
  ASSERT_EQ(model.StartJob("gone", 1, "", false, -1, 1).kind, emulator::StartAnswer::Started);
  ASSERT_TRUE(model.SubmitAction("gone", 1, 1, "Pick", {}));
  ASSERT_EQ(model.StartJob("next", 2, "", false, -1, 600).kind, emulator::StartAnswer::Started);
  ASSERT_TRUE(model.SubmitAction("next", 2, 1, "Pick", {}));
  ASSERT_TRUE(model.SubmitAction("next", 2, 2, "Eject", {}));
  ASSERT_TRUE(model.EndJob("next", 2));

  const emulator::StatusSnapshot s = PollUntil(model, [](const emulator::StatusSnapshot& st) {
    const emulator::JobRecord* j = JobOf(st, 2);
    return j != nullptr && j->state == emulator::kJobSucceeded;
  });
  ASSERT_NE(JobOf(s, 1), nullptr);
  EXPECT_EQ(JobOf(s, 1)->state, emulator::kJobFailed);
  EXPECT_FALSE(JobOf(s, 1)->takingActions);
  ASSERT_NE(JobOf(s, 2), nullptr);
  EXPECT_EQ(JobOf(s, 2)->state, emulator::kJobSucceeded);
  bool raised = false;
  for (const emulator::ConditionRecord& c : s.conditions)
    if (c.code == emulator::kJobIdleConditionCode && c.client == "gone" && c.jobId == 1) {
      raised = true;
      EXPECT_EQ(c.severity, 4);
      EXPECT_FALSE(c.primary);
    }
  EXPECT_TRUE(raised);
  // Later requests for the ended job are refused.
  EXPECT_FALSE(model.SubmitAction("gone", 1, 2, "Eject", {}));
  // The condition is over once its client starts a job again.
  ASSERT_EQ(model.StartJob("gone", 3, "", false, -1).kind, emulator::StartAnswer::Started);
  bool open = false;
  for (const emulator::ConditionRecord& c : Snapshot(model).conditions)
    open = open || (c.code == emulator::kJobIdleConditionCode && !c.resolved);
  EXPECT_FALSE(open);
  model.Stop();
}

// A job that is busy (its actions still run) or waits for the printer is not idle.
TEST(PrinterModelJobs, AJobWaitingOnThePrinterIsNotIdle) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.actionMilliseconds = 700;
  PrinterModel model(scenario, testsupport::MakeTempFolder("cards"));
  model.Start();
  ASSERT_EQ(model.StartJob("tester", 1, "", false, -1, 1).kind, emulator::StartAnswer::Started);
  for (std::uint32_t id = 1; id <= 3; ++id)
    ASSERT_TRUE(model.SubmitAction("tester", 1, id, id == 1 ? "Pick" : id == 3 ? "Eject" : "Color", {}));
  ASSERT_TRUE(model.EndJob("tester", 1));
  const emulator::StatusSnapshot s = PollUntil(model, [](const emulator::StatusSnapshot& st) {
    const emulator::JobRecord* j = JobOf(st, 1);
    return j != nullptr && (j->state == emulator::kJobSucceeded || j->state == emulator::kJobFailed);
  });
  ASSERT_NE(JobOf(s, 1), nullptr);
  EXPECT_EQ(JobOf(s, 1)->state, emulator::kJobSucceeded);
}

// Starts and ends a job without actions; a start refused while the printer's job queue is full
// is asked again once a job has changed.
void StartAndEnd(PrinterModel& model, const std::string& client, std::uint32_t id) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint64_t seen = model.JobChangeCount();
    const emulator::StartAnswer answer = model.StartJob(client, id, "", false, -1);
    if (answer.kind == emulator::StartAnswer::Started) {
      ASSERT_TRUE(model.EndJob(client, id));
      return;
    }
    ASSERT_EQ(answer.kind, emulator::StartAnswer::Refused);
    model.WaitForJobChange(seen, 1000);
  }
  FAIL() << "job " << id << " of " << client << " was never started";
}

std::size_t FinishedJobsOf(const emulator::StatusSnapshot& s, const std::string& client) {
  std::size_t n = 0;
  for (const emulator::JobRecord& j : s.jobs) n += j.client == client && emulator::IsFinishedJobState(j.state);
  return n;
}

// Jobs that end in a burst between two polls of their client (more than the printer's history of
// finished jobs) are each listed finished in that client's next answer: a job dropped from the
// list unseen is one its host never sees end. Once told, they leave the list down to the history;
// a client that never asks again keeps at most a bounded number listed.
TEST(PrinterModelJobs, JobsEndingBetweenTwoPollsAreListedToTheirClientBeforeTheyLeave) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.actionMilliseconds = 0;
  PrinterModel model(scenario, testsupport::MakeTempFolder("cards"));
  model.Start();
  StatusQuery host;
  host.matchConditionClient = "host";
  model.WaitForStatus(host);
  for (std::uint32_t id = 1; id <= 30; ++id) StartAndEnd(model, "host", id);
  // Another caller's looks (the dashboard's, a test's) tell the host nothing.
  EXPECT_EQ(FinishedJobsOf(PollUntil(model, [](const auto& st) { return FinishedJobsOf(st, "host") >= 30; }), "host"),
            30u);
  EXPECT_EQ(FinishedJobsOf(model.WaitForStatus(host), "host"), 30u);

  // Told: the next job's end takes them down to the history of 20.
  StartAndEnd(model, "host", 31);
  const emulator::StatusSnapshot after =
      PollUntil(model, [](const auto& st) { return FinishedJobsOf(st, "host") <= 20 && JobOf(st, 31) != nullptr; });
  EXPECT_EQ(FinishedJobsOf(after, "host"), 20u);
  ASSERT_NE(JobOf(after, 31), nullptr);
  EXPECT_EQ(JobOf(after, 31)->state, emulator::kJobSucceeded);

  // A client that went away: its finished jobs stay listed up to a bound, not without end.
  for (std::uint32_t id = 1; id <= 1100; ++id) StartAndEnd(model, "gone", id);
  const emulator::StatusSnapshot bounded = PollUntil(
      model, [](const auto& st) { return JobOf(st, 1100) && JobOf(st, 1100)->state == emulator::kJobSucceeded; });
  EXPECT_EQ(FinishedJobsOf(bounded, "gone") + FinishedJobsOf(bounded, "host"), 1000u);
  model.Stop();
}

// The printer holds a bounded number of jobs that have not ended: a host that sends cards faster
// than they are printed is told to wait (busy, with the time to wait), and a start goes through
// once a job has ended.
TEST(PrinterModelJobs, AFullJobQueueRefusesAStartAsBusyUntilAJobEnds) {
  PrinterModel model(emulator::DefaultScenario(), testsupport::MakeTempFolder("cards"));
  model.Start();
  std::uint32_t id = 0;
  emulator::StartAnswer answer;
  while ((answer = model.StartJob("host", ++id, "", false, -1)).kind == emulator::StartAnswer::Started)
    ASSERT_LT(id, 1000u) << "the queue takes jobs without bound";
  EXPECT_EQ(answer.kind, emulator::StartAnswer::Refused);
  EXPECT_GT(answer.millisecondsToWait, 0u);
  EXPECT_GE(id - 1, 8u) << "a queue of a few jobs at least";
  const std::uint32_t refused = id;
  ASSERT_TRUE(model.EndJob("host", 1));
  PollUntil(model, [](const auto& st) { return JobOf(st, 1) && JobOf(st, 1)->state == emulator::kJobSucceeded; });
  EXPECT_EQ(model.StartJob("host", refused, "", false, -1).kind, emulator::StartAnswer::Started);
  EXPECT_EQ(model.StartJob("host", refused + 1, "", false, -1).kind, emulator::StartAnswer::Refused);
  model.Stop();
}

TEST(PrinterModelJobs, ARestartedPrinterNumbersItsCardsAfterThoseInTheOutputFolder) {
  const std::string out = testsupport::MakeTempFolder("cards");
  for (int run = 1; run <= 2; ++run) {
    PrinterModel model(emulator::DefaultScenario(), out);
    model.Start();
    ASSERT_EQ(model.StartJob("tester", 1, "", false, -1).kind, emulator::StartAnswer::Started);
    ASSERT_TRUE(model.SubmitAction("tester", 1, 1, "Pick", {}));
    ASSERT_TRUE(model.SubmitAction("tester", 1, 2, "Color", {{"PageNumber", "1"}}));
    ASSERT_TRUE(model.SubmitData("tester", 1, 2, 1, "image/png", "run " + std::to_string(run)));
    EXPECT_EQ(model.CardsStarted(), 1);
    model.Stop();
  }
  const auto folder = std::filesystem::path(out);
  EXPECT_TRUE(std::filesystem::exists(folder / "card-0001" / "front" / "Color.png"));
  EXPECT_FALSE(std::filesystem::exists(folder / "card-0001" / "front" / "Color-2.png"));
  EXPECT_TRUE(std::filesystem::exists(folder / "card-0002" / "front" / "Color.png"));
}

}  // namespace
