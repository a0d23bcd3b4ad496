// What a status poller and a person looking at the output learn of a job, and when: a job that
// ended between two polls is news to the next poll of every client that was not told of it, and
// each side of a finished card gets its preview once, before the summary that says it is finished.
#include <png.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CardPreview.h"
#include "PrinterModel.h"
#include "testsupport/TestRoot.h"

namespace {

using emulator::PrinterModel;
using emulator::StatusQuery;

// A status query that follows the job list only (no conditions, supplies or other lists).
StatusQuery JobsOnly(const std::string& client, int maxSeconds) {
  StatusQuery q;
  q.includeConditions = q.includeCounters = q.includeSupplies = q.includeSettings = false;
  q.includeNetworkAdapters = q.includeSensors = q.includeTunnels = q.includeCloud = q.includeWifi = false;
  q.matchConditionClient = client;
  q.maxSeconds = maxSeconds;
  return q;
}

int JobState(const emulator::StatusSnapshot& s, std::uint32_t id) {
  for (const emulator::JobRecord& j : s.jobs)
    if (j.id == id) return j.state;
  return -1;
}

// Waits (through the model's job changes, ten seconds at most) until the job has the state.
bool WaitForJobState(PrinterModel& model, std::uint32_t id, int state) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    const std::uint64_t seen = model.JobChangeCount();
    if (JobState(model.WaitForStatus(JobsOnly("observer", 0)), id) == state) return true;
    model.WaitForJobChange(seen, 100);
  }
  return false;
}

std::string PanelPng(unsigned width, unsigned height) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3, 0x80);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string bytes(size, '\0');
  png_image_write_to_memory(&png, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
  bytes.resize(size);
  return bytes;
}

// One card with a colour panel on each of the given pages, ejected, and the job ended.
void PrintCard(PrinterModel& model, std::uint32_t jobId, const std::vector<std::string>& pages) {
  ASSERT_EQ(model.StartJob("host", jobId, "", false, -1).kind, emulator::StartAnswer::Started);
  std::uint32_t action = 1;
  ASSERT_TRUE(model.SubmitAction("host", jobId, action++, "Pick", {}));
  for (const std::string& page : pages) {
    ASSERT_TRUE(model.SubmitAction("host", jobId, action, "Color", {{"PageNumber", page}}));
    ASSERT_TRUE(model.SubmitData("host", jobId, action, 1, "image/png", PanelPng(40, 25)));
    ++action;
  }
  ASSERT_TRUE(model.SubmitAction("host", jobId, action, "Eject", {}));
  ASSERT_TRUE(model.EndJob("host", jobId));
}

TEST(StatusNews, AJobThatEndedBetweenTwoPollsIsNewsToTheNextPoll) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.actionMilliseconds = 5;
  PrinterModel model(scenario, testsupport::MakeTempFolder("cards"));
  model.Start();
  // Both clients are told the empty job list; then a job runs to its end while neither polls.
  EXPECT_EQ(model.WaitForStatus(JobsOnly("host", 0)).jobs.size(), 0u);
  EXPECT_EQ(model.WaitForStatus(JobsOnly("tracker", 0)).jobs.size(), 0u);
  PrintCard(model, 7, {"1"});
  ASSERT_TRUE(WaitForJobState(model, 7, emulator::kJobSucceeded));

  // The host's next long poll answers at once, triggered, with the job's end (it would have
  // waited its 30 s for a change after its arrival before).
  const emulator::StatusSnapshot host = model.WaitForStatus(JobsOnly("host", 30));
  EXPECT_EQ(host.trigger, 1);
  EXPECT_EQ(JobState(host, 7), emulator::kJobSucceeded);
  // Told now: nothing is new to the host, while the tracker has not been told yet.
  EXPECT_EQ(model.WaitForStatus(JobsOnly("host", 0)).trigger, 0);
  const emulator::StatusSnapshot tracker = model.WaitForStatus(JobsOnly("tracker", 0));
  EXPECT_EQ(tracker.trigger, 1);
  EXPECT_EQ(JobState(tracker, 7), emulator::kJobSucceeded);
  // A client that was never told anything follows the changes from its request on.
  EXPECT_EQ(model.WaitForStatus(JobsOnly("newcomer", 0)).trigger, 0);
}

// The card's sides are composed once each, though both the eject and the job's end finish the
// card; the summary that says "finished" is there with the previews by the time the job is
// reported succeeded.
TEST(CardPreviews, EachSideOfAFinishedCardIsComposedOnce) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.actionMilliseconds = 5;
  const std::string folder = testsupport::MakeTempFolder("cards");
  PrinterModel model(scenario, folder);
  model.Start();
  PrintCard(model, 8, {"1", "2"});
  ASSERT_TRUE(WaitForJobState(model, 8, emulator::kJobSucceeded));
  EXPECT_EQ(model.PreviewsComposed(), 2u);
  const std::filesystem::path card = std::filesystem::path(folder) / "card-0001";
  EXPECT_TRUE(std::filesystem::exists(card / "front" / emulator::kPreviewFileName));
  EXPECT_TRUE(std::filesystem::exists(card / "back" / emulator::kPreviewFileName));
  std::ifstream in(card / "summary.json");
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json summary = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << text.str();
  EXPECT_TRUE(summary.value("finished", false));
  EXPECT_TRUE(summary.value("ejected", false));

  // A second card of another job: its one side, once.
  PrintCard(model, 9, {"1"});
  ASSERT_TRUE(WaitForJobState(model, 9, emulator::kJobSucceeded));
  EXPECT_EQ(model.PreviewsComposed(), 3u);
}

// A model that runs no thread of its own (a program that drives it directly) composes the
// previews of a cancelled card at once.
TEST(CardPreviews, AModelWithoutItsThreadComposesAtOnce) {
  const std::string folder = testsupport::MakeTempFolder("cards");
  PrinterModel model(emulator::DefaultScenario(), folder);
  ASSERT_EQ(model.StartJob("host", 3, "", false, -1).kind, emulator::StartAnswer::Started);
  ASSERT_TRUE(model.SubmitAction("host", 3, 1, "Pick", {}));
  ASSERT_TRUE(model.SubmitAction("host", 3, 2, "Color", {{"PageNumber", "1"}}));
  ASSERT_TRUE(model.SubmitData("host", 3, 2, 1, "image/png", PanelPng(30, 20)));
  ASSERT_TRUE(model.CancelJob("host", 3));
  EXPECT_EQ(model.PreviewsComposed(), 1u);
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(folder) / "card-0001" / "front" / emulator::kPreviewFileName));
}

}  // namespace
